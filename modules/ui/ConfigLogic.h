#pragma once
// What the module configuration dialog computes, without widgets: the K1/D
// calculation, the checked composition of the record to send, the modified
// test, the flag labels from text.ini, and the confirmed send.
// Main thread only.
#include "modules/ZRMModule.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace cfg {

// The four calibrated channels in the dialog's order.
enum TChannel : int { chIc = 0, chId = 1, chU = 2, chAdd = 3 };
constexpr int kChannels = 4;
// The three coefficients of a channel.
enum TCoef : int { cfK1 = 0, cfB = 1, cfD = 2 };

constexpr uint32_t kMaxWord = 65535;  // K1 and B
constexpr uint32_t kMaxByte = 255;    // D
constexpr int kMinAddress = 1;
constexpr int kMaxAddress = 16;

// The received value of one coefficient.
uint32_t CoefOf(const TUserConfig &c, TChannel ch, TCoef k);
void SetCoef(TUserConfig &c, TChannel ch, TCoef k, uint32_t v);
// The largest value a coefficient holds.
inline uint32_t CoefMax(TCoef k) { return k == cfD ? kMaxByte : kMaxWord; }

// The edited texts of the dialog: [channel][coefficient] and the new address.
struct TEdits {
    std::array<std::array<QString, 3>, kChannels> Coef;
    QString Address;
};

// The texts the dialog loads for a module: its received values, decimal.
TEdits EditsOf(const TUserConfig &received, int address);
// "0x" and 4 (K1, B) or 2 (D) upper-case hex digits.
QString HexText(uint32_t v, TCoef k);

// K1 from a reference value: the channel's raw reading, the edited B and D.
// The new K1 and D, or nothing when no K1 inside (0, 65535) with D > 0 comes
// out (raw <= B, a negative reference, no room to scale).
struct TK1Result {
    uint32_t K1;
    uint32_t D;
};
std::optional<TK1Result> CalcK1(double ref, double raw, double b, int d);

// An address another module of the station has, and that module's number.
struct TAddressUse {
    int Address;
    int Module;  // 1-based, as its tab shows it
};

// The record to send, composed from the edits: a field that does not parse
// takes the received value; a value too large for its field, or an address
// outside 1..16 or used by another module (on any link: an address is the
// station's), refuses the whole record with a message naming the field or
// the module.
// While the module's run is under way (`runUnderWay`) its address stays:
// the run log keys the open run by address, and a module moved meanwhile
// would log the run's end where no run is open. The rest of the record
// still goes out, with AddressKept set and the reason in AddressNote; when
// the address was all there was to send, nothing is (Error holds the reason).
struct TCompose {
    std::optional<TUserConfig> Config;
    QString Error;
    bool AddressKept = false;
    QString AddressNote;
};
inline const QString kAddressKeptText =
    QStringLiteral("Адрес не изменён: у модуля идёт процесс. Остановите процесс, затем смените адрес.");
TCompose ComposePending(const TEdits &edits, const TUserConfig &received, int moduleAddress,
                        bool eeprom, const std::vector<TAddressUse> &addressesInUse,
                        bool runUnderWay = false);
// The module's run is running or paused: its run-log record is open.
bool RunUnderWay(const TZRMModule &m);
// The addresses of the other listed modules.
std::vector<TAddressUse> AddressesInUse(const TZRMModule &m);

// Any edit that differs, as text, from the received values or the address.
bool IsModified(const TEdits &edits, const TUserConfig &received, int address);

// One item of a flag check list: its label and the bit it shows.
struct TFlagItem {
    QString Label;
    int Bit;
};
std::vector<TFlagItem> DefaultSysCommandItems();  // bits 2..7
std::vector<TFlagItem> DefaultScuItems();         // bits 0..7
// The items of a text.ini section: a key that is an integer >= 0 with a
// non-empty value gives an item; other lines are skipped (the count of
// skipped lines goes to *skipped). A file without the section, or a section
// without keys, keeps the defaults.
std::vector<TFlagItem> FlagItems(const QString &textIniPath, const QString &section,
                                 std::vector<TFlagItem> defaults, int *skipped = nullptr);

// The outcome of a send. NotQueued: the link was closed; NotSent: the
// request was still waiting in the queue when the wait ended and was taken
// back, so the module never got it; NoReply: it went out and no echo came
// (the module may or may not have taken it); OtherValues: the module
// answered with a calibration other than the one sent.
enum class TSendResult { Confirmed, NotQueued, NotSent, NoReply, OtherValues };
QString SendResultText(TSendResult r);

// Sends the record through command 2 and waits, with the event loop running,
// for the module's command-2 reply echoing the address and coefficients sent;
// the wait ends early when the link closes or the end of the program has been
// asked for (ShuttingDown). Only a confirmed record is stored
// in config.ini (coefficients and the new address at once); a refused or
// unanswered one stores nothing. After NoReply the module's calibration is
// read again by its poll (and by every reconnect), so the dialog shows what
// the module really holds.
TSendResult SendConfirmed(TZRMModule &m, const TUserConfig &record, int timeoutMs);

// The default wait for the echo: the user-configuration time-out and the
// poll turns before the request leaves the queue.
int ConfirmTimeoutMs();

}  // namespace cfg
