/*
 * Holds the connection table that the set-up dialog edits and turns it into the module list.
 * TConnectTable keeps row 0 as a header and one row per module. SetModuleCount resizes the table
 * and fills in free addresses, EnterAddress and Check keep addresses unique within 1..16, and
 * ApplyOrder sorts rows by address. ApplyTable runs Check and refuses a table that would drop a
 * device whose stop is still owed. It then writes [Common] and the link sections in one
 * IniFile::Modify. Only after that write succeeds does it store the values, rebuild the modules
 * through the hooks or RebuildModules, and clear LinksSuspended.
 */
#include "modules/ui/ConnectLogic.h"

#include "modules/CommPort.h"
#include "modules/uFTD2XX.h"
#include "modules/RunControl.h"
#include "modules/ZRMRegistry.h"
#include "shell/Clock.h"
#include "platform/Ini.h"
#include "platform/FtdiApi.h"

#include <algorithm>

namespace conn {

namespace {

constexpr uint32_t Bgr(uint32_t r, uint32_t g, uint32_t b)
{
    // Red goes in the low byte and blue in bits 16..23, so Bgr(255, 0, 0) is 0x0000FF.
    return r | (g << 8) | (b << 16);
}

// yellow, green, teal, white, olive, fuchsia, purple, lime, red, cream, navy, money green
constexpr uint32_t kPalette[12] = {
    Bgr(255, 255, 0),   Bgr(0, 128, 0), Bgr(0, 128, 128), Bgr(255, 255, 255), Bgr(128, 128, 0), Bgr(255, 0, 255),
    Bgr(128, 0, 128),   Bgr(0, 255, 0), Bgr(255, 0, 0),   Bgr(255, 251, 240), Bgr(0, 0, 128),   Bgr(192, 220, 192),
};

// Blanks around the number are ignored; any text toLongLong rejects, an empty one included, gives
// nullopt.
std::optional<qlonglong> ParseInt(const QString &text)
{
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

}  // namespace

uint32_t PaletteColor(int i)
{
    // The double modulo keeps negative indices in range: i = -1 gives -1 % 12 = -1, then 11 % 12 =
    // 11; i = 13 gives 1.
    return kPalette[((i % 12) + 12) % 12];
}

TDeviceLister SystemDevices()
{
    TDeviceLister l;
    l.ComPorts = [] {
        QStringList list;
        EnumComPorts(list);
        return list;
    };
    l.FtdiDevices = [] {
        QStringList list;
        // The API is created once, on the first call, and shared by later calls; when it is null
        // the FTDI list comes back empty.
        static const std::shared_ptr<IFtdiApi> api = LibFtdiApi();
        if (api)
            EnumFtdiDevices(&list, *api);
        return list;
    };
    return l;
}

// Starts with the header row alone, and gives each of the 255 colour slots the palette colour of
// its index, so colours repeat every twelve rows.
TConnectTable::TConnectTable()
    : rows_(1)
{
    for (int i = 0; i < kColorRows; ++i)
        RowColors[static_cast<std::size_t>(i)] = PaletteColor(i);
}

void TConnectTable::SetRowCount(int n)
{
    // A request for 0 rows still keeps the header row, and more than 255 is cut to 255; shrinking
    // drops the trailing rows with their texts.
    rows_.resize(static_cast<std::size_t>(std::clamp(n, 1, kColorRows)));
}

int TConnectTable::AddressAt(int r) const
{
    if (r < 1 || r >= RowCount())
        return 0;
    const auto v = ParseInt(Row(r).Address);
    // Accepts 1..255, which is wider than the 1..16 that EnterAddress and Check demand, so such an
    // address still counts in duplicate lookups.
    return v && *v > 0 && *v <= 255 ? static_cast<int>(*v) : 0;
}

int TConnectTable::FindRowByAddress(int address) const
{
    for (int r = 1; r < RowCount(); ++r)
        if (AddressAt(r) == address)
            return r;
    return 0;
}

int TConnectTable::FreeAddress() const
{
    for (int a = kMinAddress; a <= kMaxAddress; ++a)
        if (FindRowByAddress(a) == 0)
            return a;
    return 0;
}

int TConnectTable::SetModuleCount(const QString &text)
{
    const auto v = ParseInt(text);
    // For example, "0" or "x" gives 1 and "300" gives kMaxModules (254); the row count becomes n +
    // 1 for the header.
    const int n = !v || *v <= 0 ? 1 : static_cast<int>(std::min<qlonglong>(*v, kMaxModules));
    SetRowCount(n + 1);
    for (int r = 1; r <= n; ++r)
        if (AddressAt(r) == 0) {
            const int a = FreeAddress();
            // With all sixteen taken the row stays empty; Check names it.
            Row(r).Address = a ? QString::number(a) : QString();
        }
    return n;
}

QString TConnectTable::EnterAddress(int r, const QString &text)
{
    if (r < 1 || r >= RowCount())
        return {};
    const auto v = ParseInt(text);
    if (!v || *v < kMinAddress || *v > kMaxAddress)
        return QStringLiteral("Адрес должен быть числом от 1 до 16.");
    // The scan skips row r itself, so retyping a row's own address is accepted.
    for (int o = 1; o < RowCount(); ++o)
        if (o != r && AddressAt(o) == *v)
            return QStringLiteral("Адрес %1 уже есть в строке %2.").arg(*v).arg(o);
    // The parsed number is stored, so " 07" is kept as "7".
    Row(r).Address = QString::number(*v);
    return {};
}

void TConnectTable::SetAllLan(const QString &host, const QString &port)
{
    // For example, host " h " and port "5000 " give "LAN:h:5000".
    const QString c = QStringLiteral("LAN:") + host.trimmed() + u':' + port.trimmed();
    for (int r = 1; r < RowCount(); ++r)
        Row(r).Connection = c;
}

QString TConnectTable::Check() const
{
    for (int r = 1; r < RowCount(); ++r) {
        const auto v = ParseInt(Row(r).Address);
        if (!v || *v < kMinAddress || *v > kMaxAddress)
            return QStringLiteral("Строка %1: адрес должен быть числом от 1 до 16.").arg(r);
        // FindRowByAddress returns the first row with the address, which is r itself unless an
        // earlier row has it too: with rows 1 and 3 both at 3, r = 3 finds 1 and the message names
        // rows 1 and 3.
        if (const int o = FindRowByAddress(static_cast<int>(*v)); o < r)
            return QStringLiteral("Строки %1 и %2: адрес %3 дважды.").arg(o).arg(r).arg(*v);
    }
    return {};
}

std::vector<int> TConnectTable::ApplyOrder() const
{
    std::vector<int> order;
    for (int r = 1; r < RowCount(); ++r)
        order.push_back(r);
    // Equal addresses keep their row order. For example, addresses 5, 2, 9 in rows 1..3 give the
    // order 2, 1, 3.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) { return AddressAt(a) < AddressAt(b); });
    return order;
}

QString PortEntry(const QString &text)
{
    const auto v = ParseInt(text);
    // For example, "abc" gives "1", "-5" gives "0" and "70000" gives "65535".
    const qlonglong p = !v ? 1 : std::clamp<qlonglong>(*v, 0, kMaxPort);
    return QString::number(p);
}

void RebuildModules(int count)
{
    // Owed stops are read before Clear frees the modules, and are handed to CarryOwedStops with
    // the time since start once the new modules exist.
    const std::vector<TOwedStop> owed = OwedStops();
    ZRMModules.Clear(TStopReason::SetUp);
    for (int i = 0; i < count; ++i) {
        auto m = std::make_shared<TZRMModule>();
        ZRMModules.Add(m);
        AttachRunControl(m);
        LoadConfig(*m);
    }
    CarryOwedStops(owed, MsSinceStart());
}

QString StopsTheTableWouldDrop(const TConnectTable &table, int count)
{
    QStringList dropped;
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        const ModulePtr m = ZRMModules.At(i);
        // A device that may be going: its stop is owed, its run open, or it
        // last reported a mode other than a stop.
        if (!m || !(StopOwed(*m) || m->RunState != rsStopped || m->RunStarted || !DeviceStopped(m->Status.DeviceMode)))
            continue;
        bool kept = false;
        // A module counts as kept only if one of the first count rows has both its address and a
        // connection that SameLink matches to its own; rows past count are not applied.
        for (int r = 1; r <= count && r < table.RowCount() && !kept; ++r)
            kept = table.AddressAt(r) == m->Address.load() && SameLink(table.Row(r).Connection, m->ConnectString);
        if (!kept)
            dropped << QStringLiteral("№%1 (адрес %2)").arg(i + 1).arg(m->Address.load());
    }
    if (dropped.isEmpty())
        return {};
    return (dropped.size() == 1 ? QStringLiteral("Модуль %1 не подтвердил останов")
                                : QStringLiteral("Модули %1 не подтвердили останов"))
               .arg(dropped.join(QStringLiteral(", "))) +
           QStringLiteral(": пока устройство не остановлено, его строка должна остаться с той же линией и тем же "
                          "адресом, чтобы останов посылался дальше. Таблица не применена.");
}

QString TableNotSavedText(const QString &why)
{
    return QStringLiteral("Не удалось записать файл настроек (%1): таблица не применена, модули остались прежними.")
        .arg(why);
}

TApplyResult ApplyTable(const TConnectTable &table, int count, const QString &host, const QString &port,
                        const TApplyHooks &hooks)
{
    if (const QString error = table.Check(); !error.isEmpty())
        return {false, error};
    if (table.RowCount() < 2)
        return {false, QStringLiteral("Таблица пуста: задайте количество блоков.")};
    // With three module rows, a count of 5 becomes 3 and a count of 0 becomes 1.
    count = std::clamp(count, 1, std::min(kMaxModules, table.RowCount() - 1));
    // A stop still owed goes on to the device on its link and at its
    // address: the rebuild carries it to the module that takes them over.
    if (const QString why = StopsTheTableWouldDrop(table, count); !why.isEmpty())
        return {false, why};
    // The whole table goes into the file in one write before any module
    // changes: a file that cannot be written leaves the station as it was,
    // and a rebuild never mixes old and new sections.
    QString why;
    const bool written = IniFile::Modify(ConfigIniPath(), [&](IniFile &ini) {
        if (hooks.WriteCommon)
            hooks.WriteCommon(ini, count, host, port);
        int n = 0;
        // Sections are numbered from 1 in address order over rows up to count, and each keeps its
        // own row's colour: rows at 5, 2, 9 with count 2 write row 2 as section 1 and row 1 as
        // section 2.
        for (int r : table.ApplyOrder())
            if (r <= count)
                WriteLinkSections(ini, ++n, table.Row(r).Connection, static_cast<uint8_t>(table.AddressAt(r)),
                                  table.RowColors[static_cast<std::size_t>(r)]);
    }, &why);
    if (!written)
        return {false, TableNotSavedText(why)};
    if (hooks.StoreCommon)
        hooks.StoreCommon(count, host, port);
    if (hooks.PaletteChanged)
        hooks.PaletteChanged();
    // An empty hook is skipped, except CreateModules, which falls back to RebuildModules.
    if (hooks.CreateModules)
        hooks.CreateModules(count);
    else
        RebuildModules(count);
    // Reached only on success; every refusal above returns before links resume.
    LinksSuspended = false;
    return {true, {}};
}

}  // namespace conn
