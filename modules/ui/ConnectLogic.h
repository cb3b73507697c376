#pragma once
// What the connection set-up computes, without widgets: the connection
// table (address, connection string, colour per row), its entry rules, the
// free addresses of new rows, and applying it to the module list.
// Main thread only.
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class IniFile;

namespace conn {

constexpr int kMinAddress = 1;
constexpr int kMaxAddress = 16;
constexpr int kColorRows = 255;               // entry 0 belongs to the header row
constexpr int kMaxModules = kColorRows - 1;   // rows the colour table can describe
constexpr int kMaxPort = 65535;

// The plot colour of table row i, 0x00BBGGRR.
uint32_t PaletteColor(int i);

// The devices of each link kind; tests give their own.
struct TDeviceLister {
    std::function<QStringList()> ComPorts;      // serial port names
    std::function<QStringList()> FtdiDevices;   // FTDI serial numbers
};
TDeviceLister SystemDevices();

// The table: row 0 is the header row, rows 1.. describe one module each.
class TConnectTable {
public:
    struct TRow {
        QString Address;     // decimal text as shown
        QString Connection;  // "KIND:ADDRESS"
    };

    TConnectTable();

    int RowCount() const { return static_cast<int>(rows_.size()); }  // header included
    void SetRowCount(int n);  // at least 1; new rows are empty
    const TRow &Row(int r) const { return rows_.at(static_cast<std::size_t>(r)); }
    TRow &Row(int r) { return rows_.at(static_cast<std::size_t>(r)); }
    std::array<uint32_t, kColorRows> RowColors{};

    // The address a row's cell parses to; 0 (no address) when it does not.
    int AddressAt(int r) const;
    // The first row >= 1 with the address; 0 when none.
    int FindRowByAddress(int address) const;
    // The smallest address 1..16 no row has; 0 when all are taken.
    int FreeAddress() const;

    // The count entry: a count that does not parse, or is 0 or less, is 1;
    // above what the colour table holds it is clamped. The table follows,
    // and empty rows get the lowest free addresses in row order. Returns the
    // count written back.
    int SetModuleCount(const QString &text);
    // An address typed into row r: 1..16 and not used by another row (an
    // address is the station's, whatever the link). Nothing changes on a
    // refusal; the text names the row that has it.
    QString EnterAddress(int r, const QString &text);
    // Every row's connection: "LAN:host:port" with the trimmed texts.
    void SetAllLan(const QString &host, const QString &port);
    // Every row must name an address 1..16 that no other row has; the first
    // offence as a message naming its rows, empty when the table can be
    // applied.
    QString Check() const;
    // Rows in ascending address order: the order the modules are rebuilt in.
    std::vector<int> ApplyOrder() const;

private:
    std::vector<TRow> rows_;
};

// The port entry: a text that does not parse is 1, negative 0, past 65535 65535.
QString PortEntry(const QString &text);

// What the main window keeps and does around an apply.
struct TApplyHooks {
    // ModulesCount, SearchHost and SearchPort of the main window, once the
    // table is in the settings file.
    std::function<void(int count, const QString &host, const QString &port)> StoreCommon;
    // The main window's [Common] keys with the new values, written with the
    // module sections in the same write.
    std::function<void(IniFile &ini, int count, const QString &host, const QString &port)> WriteCommon;
    // Rebuilds every module from the settings file, each with its run control
    // and its panel (default: RebuildModules).
    std::function<void(int count)> CreateModules;
    // The new panels need colouring (PaletteApplied cleared).
    std::function<void()> PaletteChanged;
};

// The settings file refused the table, `why` being the reason.
QString TableNotSavedText(const QString &why);

// Applies a checked table: [Common] and each module's connection and colour
// sections (the rows in address order) go into config.ini in one write, then
// the modules are rebuilt from the file and the links resumed. A table that
// fails Check, or a settings file that cannot be written, changes nothing
// (Applied false, the message says why; the dialog stays open).
struct TApplyResult {
    bool Applied = false;
    QString Message;  // why it was refused
};
TApplyResult ApplyTable(const TConnectTable &table, int count, const QString &host, const QString &port,
                   const TApplyHooks &hooks);
// Why the table cannot be applied while a device may still be going: its
// module's stop is owed (or its run open), and the first `count` rows keep no
// module on its link and at its address, which the stop must go on reaching.
// Empty when every such module is kept.
QString StopsTheTableWouldDrop(const TConnectTable &table, int count);
// Frees every module and builds `count` modules from config.ini, unconnected,
// each with its run control.
void RebuildModules(int count);

}  // namespace conn
