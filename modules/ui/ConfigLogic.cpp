/*
 * Holds the dialog's non-widget logic: mapping (channel, coefficient) pairs to TUserConfig fields,
 * turning typed texts into a record to send, and computing K1 from a reference value. It also
 * reads flag labels from text.ini and sends a record, then waits for the module's echo. kFields is
 * the one table that CoefOf and SetCoef use, and the other functions reach coefficients only
 * through those two. ComposePending validates the edits into a TCompose whose record SendConfirmed
 * then queues, and SendResultText turns the result into the operator's message.
 */
#include "modules/ui/ConfigLogic.h"

#include "modules/Values.h"
#include "modules/ZRMRegistry.h"
#include "platform/Ini.h"
#include "platform/Pump.h"
#include "shell/Clock.h"
#include "shell/Settings.h"

#include <QFileInfo>

#include <cmath>

namespace cfg {

namespace {

// Each entry sets exactly one of the two member pointers: Word for K1 and B, Byte for D.
struct TField {
    uint16_t TUserConfig::*Word;
    uint8_t TUserConfig::*Byte;
};

// [channel][coefficient]; D is a byte, K1 and B words.
const TField kFields[kChannels][3] = {
    {{&TUserConfig::K1Ic, nullptr}, {&TUserConfig::BIc, nullptr}, {nullptr, &TUserConfig::DIc}},
    {{&TUserConfig::K1Id, nullptr}, {&TUserConfig::BId, nullptr}, {nullptr, &TUserConfig::DId}},
    {{&TUserConfig::K1U, nullptr}, {&TUserConfig::BU, nullptr}, {nullptr, &TUserConfig::DU}},
    {{&TUserConfig::K1Add, nullptr}, {&TUserConfig::BAdd, nullptr}, {nullptr, &TUserConfig::DAdd}},
};

const char *const kCoefNames[3] = {"K1", "B", "D"};
const char *const kChannelNames[kChannels] = {"Ic", "Id", "U", "Add"};

// A whole number typed in an unsigned field; nothing when it is not one.
std::optional<uint64_t> ParseUnsigned(const QString &text)
{
    bool ok = false;
    // Surrounding spaces are ignored; an empty or non-numeric text gives nothing.
    const qulonglong v = text.trimmed().toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

// Compares whole records except Flags, so Address counts.
bool SameCalibration(const TUserConfig &a, const TUserConfig &b)
{
    TUserConfig x = a, y = b;
    x.Flags = y.Flags = 0;  // the reply's flags are the module's own
    return x == y;
}

}  // namespace

uint32_t CoefOf(const TUserConfig &c, TChannel ch, TCoef k)
{
    const TField &f = kFields[ch][k];
    // D comes back widened from its byte.
    return f.Word ? c.*f.Word : c.*f.Byte;
}

void SetCoef(TUserConfig &c, TChannel ch, TCoef k, uint32_t v)
{
    const TField &f = kFields[ch][k];
    // The cast truncates, so callers range-check first, as ComposePending does with CoefMax.
    if (f.Word)
        c.*f.Word = static_cast<uint16_t>(v);
    else
        c.*f.Byte = static_cast<uint8_t>(v);
}

// The text form used to load the fields and by IsModified: every coefficient in decimal, plus the
// address.
TEdits EditsOf(const TUserConfig &received, int address)
{
    TEdits e;
    for (int ch = 0; ch < kChannels; ++ch)
        for (int k = 0; k < 3; ++k)
            e.Coef[ch][k] = QString::number(CoefOf(received, TChannel(ch), TCoef(k)));
    e.Address = QString::number(address);
    return e;
}

QString HexText(uint32_t v, TCoef k)
{
    // K1 and B are padded to four hex digits and D to two: 10 as K1 shows as 0x000A, and 255 as D
    // as 0xFF.
    return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(k == cfD ? 2 : 4, u'0');
}

std::optional<TK1Result> CalcK1(double ref, double raw, double b, int d)
{
    if (!std::isfinite(ref))
        return std::nullopt;
    // When raw is not above b there is no slope, so K1 is 0 and no result is returned.
    double k1 = raw > b ? ref * Pow10(d) / (raw - b) : 0.0;
    if (k1 > 0) {
        // Moves K1 into 6000..65535 by trading decimal places with D: a start of 100000 with D 7
        // becomes 10000 with D 6.
        while (k1 > 65535 && d > 0) {
            k1 *= 0.1;
            --d;
        }
        // Bounded: a tiny K1 would otherwise push D past any byte.
        while (k1 < 6000 && d < 255) {
            k1 *= 10;
            ++d;
        }
    }
    // A result needs K1 strictly below 65535 and D in 1..255; if D reaches 0 while K1 is still
    // above 65535, nothing is returned.
    if (k1 > 0 && k1 < 65535 && d > 0 && d <= 255)
        return TK1Result{static_cast<uint32_t>(k1), static_cast<uint32_t>(d)};
    return std::nullopt;
}

TCompose ComposePending(const TEdits &edits, const TUserConfig &received, int moduleAddress,
                        bool eeprom, const std::vector<TAddressUse> &addressesInUse, bool runUnderWay)
{
    TCompose out;
    // Starts from the received record, so any field left empty or non-numeric keeps the module's
    // value.
    TUserConfig c = received;
    for (int ch = 0; ch < kChannels; ++ch)
        for (int k = 0; k < 3; ++k) {
            const auto v = ParseUnsigned(edits.Coef[ch][k]);
            if (!v)
                continue;  // keeps the received value
            // The first coefficient over its limit stops composition with an error that names it,
            // e.g. "K1Ic".
            if (*v > CoefMax(TCoef(k))) {
                out.Error = QStringLiteral("%1%2: значение %3 больше %4.")
                                .arg(QLatin1String(kCoefNames[k]), QLatin1String(kChannelNames[ch]))
                                .arg(*v)
                                .arg(CoefMax(TCoef(k)));
                return out;
            }
            SetCoef(c, TChannel(ch), TCoef(k), static_cast<uint32_t>(*v));
        }
    int address = moduleAddress;
    const auto typed = ParseUnsigned(edits.Address);
    // While a run is under way, a differing typed address is not sent: the module's own address
    // goes in, and AddressKept tells the form to restore the field.
    if (runUnderWay && typed && *typed != static_cast<uint64_t>(moduleAddress)) {
        out.AddressKept = true;
        c.Address = static_cast<uint8_t>(moduleAddress);
        c.Flags = static_cast<uint8_t>(eeprom ? 1 : 0);
        TUserConfig coefficients = c;
        coefficients.Address = received.Address;
        // The coefficients are compared with the received record under the received address, so
        // only a real calibration change or an EEPROM write is worth sending.
        if (!eeprom && SameCalibration(coefficients, received)) {
            out.Error = kAddressKeptText;  // nothing else to send
            return out;
        }
        out.AddressNote = kAddressKeptText;
        out.Config = c;
        return out;
    }
    if (const auto a = typed) {
        // An out-of-range address fails before the in-use check.
        if (*a < kMinAddress || *a > kMaxAddress) {
            out.Error = QStringLiteral("Адрес %1 вне диапазона 1..16.").arg(*a);
            return out;
        }
        address = static_cast<int>(*a);
    }
    // Keeping the module's own address never collides; a new address must not belong to another
    // module, which the error names by its 1-based number.
    if (address != moduleAddress)
        for (const TAddressUse &used : addressesInUse)
            if (used.Address == address) {
                out.Error = QStringLiteral("Адрес %1 уже у модуля №%2.").arg(address).arg(used.Module);
                return out;
            }
    c.Address = static_cast<uint8_t>(address);
    // Bit 0 asks for EEPROM storage and bit 1 marks an address change: EEPROM plus moving from 3
    // to 5 gives 3.
    c.Flags = static_cast<uint8_t>((eeprom ? 1 : 0) | (address != moduleAddress ? 2 : 0));
    out.Config = c;
    return out;
}

bool RunUnderWay(const TZRMModule &m)
{
    // A run counts as under way while running or paused, or once RunStarted is set.
    return m.RunState == rsRunning || m.RunState == rsPaused || m.RunStarted;
}

std::vector<TAddressUse> AddressesInUse(const TZRMModule &m)
{
    std::vector<TAddressUse> used;
    for (int i = 0; i < ZRMModules.Count(); ++i) {
        const ModulePtr other = ZRMModules.At(i);
        // Skips the module itself and null entries; modules are numbered from 1 to match the tab
        // names.
        if (other && other.get() != &m)
            used.push_back({other->Address.load(), i + 1});
    }
    return used;
}

bool IsModified(const TEdits &edits, const TUserConfig &received, int address)
{
    const TEdits r = EditsOf(received, address);
    // Compares texts: a field typed as "007" against a received 7 counts as modified.
    return edits.Coef != r.Coef || edits.Address != r.Address;
}

std::vector<TFlagItem> DefaultSysCommandItems()
{
    const char *labels[] = {"Получать данные кнопок", "Получать значение вн. охладителей",
                            "Получать значение внешних ДТ", "Разрешить управление охладителями с ПК",
                            "Расширенная диагностика", "Контроль обрыва нагрузки постоянно"};
    std::vector<TFlagItem> items;
    // The SysCommand defaults start at bit 2, the CSU defaults at bit 0.
    int bit = 2;
    for (const char *l : labels)
        items.push_back({QString::fromUtf8(l), bit++});
    return items;
}

std::vector<TFlagItem> DefaultScuItems()
{
    const char *labels[] = {"включить LCD",          "управление светодиодами",    "управление с ПК",
                            "режим отладки",         "не управлять током разряда", "внешний разрядный модуль",
                            "полярность вн. дат. темп.", "вкл. упр. внешним реле"};
    std::vector<TFlagItem> items;
    int bit = 0;
    for (const char *l : labels)
        items.push_back({QString::fromUtf8(l), bit++});
    return items;
}

std::vector<TFlagItem> FlagItems(const QString &textIniPath, const QString &section,
                                 std::vector<TFlagItem> defaults, int *skipped)
{
    // skipped is optional; it counts lines with an empty label or a key that is not a non-negative
    // integer.
    if (skipped)
        *skipped = 0;
    if (!QFileInfo::exists(textIniPath))
        return defaults;
    const IniFile ini(textIniPath);
    const QStringList keys = ini.ReadSection(section);
    // An empty or missing section keeps the defaults, but a section whose lines are all invalid
    // gives an empty list.
    if (keys.isEmpty())
        return defaults;
    std::vector<TFlagItem> items;
    for (const QString &key : keys) {
        const QString label = ini.ReadString(section, key, QString()).trimmed();
        bool ok = false;
        const int bit = key.trimmed().toInt(&ok);
        if (label.isEmpty() || !ok || bit < 0) {
            if (skipped)
                ++*skipped;
            continue;
        }
        items.push_back({label, bit});
    }
    return items;
}

QString SendResultText(TSendResult r)
{
    switch (r) {
    case TSendResult::Confirmed:
        return QStringLiteral("Данные переданы блоку");
    case TSendResult::NotQueued:
        return QStringLiteral("Блок не подключён: данные не переданы.");
    case TSendResult::NotSent:
        return QStringLiteral("Запрос не ушёл в блок: данные не переданы.");
    case TSendResult::NoReply:
        return QStringLiteral("Ответ блока не получен: неизвестно, принял ли блок данные. "
                              "Параметры будут прочитаны из блока, когда он ответит.");
    case TSendResult::OtherValues:
        return QStringLiteral("Блок ответил другими значениями: данные не приняты.");
    }
    return {};
}

int ConfirmTimeoutMs()
{
    // Twice the configured user-config timeout plus one second: 500 there gives 2000 ms.
    return 2 * TimeoutUserConfig.load() + 1000;
}

TSendResult SendConfirmed(TZRMModule &m, const TUserConfig &record, int timeoutMs)
{
    // Stored as pending before WriteUserConfig is called.
    m.PendingUserConfig = record;
    // The module's own hook would store the record in config.ini and reload it
    // as the active calibration before the module has taken it.
    auto hook = std::move(m.OnUserConfigQueued);
    m.OnUserConfigQueued = nullptr;
    // Cleared before queuing, so only a reply flagged after this point counts.
    m.GotUserConfig = false;
    const bool queued = m.WriteUserConfig();
    m.OnUserConfigQueued = std::move(hook);
    if (!queued)
        return TSendResult::NotQueued;

    const ModulePtr keep = m.weak_from_this().lock();  // a list rebuild during the wait frees nothing under us
    // A negative timeout counts as 0, so the loop ends at once and the write is withdrawn or
    // reported.
    const uint64_t deadline = MsSinceStart() + static_cast<uint64_t>(std::max(timeoutMs, 0));
    // Tells OtherValues, where replies came but none matched, from NoReply.
    bool answered = false;
    for (;;) {
        const uint64_t now = MsSinceStart();
        if (now >= deadline)
            break;
        // A closed link brings no echo any more, and the end of the program
        // does not wait for one.
        if (!PumpUntil([&] { return m.GotUserConfig.load() || !IsOpen(m) || ShuttingDown; },
                       static_cast<int64_t>(deadline - now)) ||
            !m.GotUserConfig)
            break;
        answered = true;
        // A reply that matches the sent record, flags aside, confirms it.
        if (SameCalibration(m.UserConfig, record)) {
            // Taken: store it now, address included, so a crash leaves the
            // settings pointing at the address the module has.
            SaveConfig(m, true);
            return TSendResult::Confirmed;
        }
        m.GotUserConfig = false;  // a read reply from before the write: wait for the next one
    }
    // Still queued: taken back, so it can never reach the module later.
    if (m.WithdrawUserConfigWrite())
        return TSendResult::NotSent;
    // GotUserConfig stays clear: the poll asks the module for its calibration.
    return answered ? TSendResult::OtherValues : TSendResult::NoReply;
}

}  // namespace cfg
