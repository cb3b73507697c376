/*
 * Holds the list of library methods a module may receive, and runs the write and erase exchanges
 * with one module. Fill builds Rows from the methods database and the alias section of the ini
 * file; Toggle, SetNo and SetAlias then edit those rows. WriteToDevice walks a copy of the ticked
 * rows, sending each header and each stage and waiting for its memory reply through the
 * replaceable Wait. After every failure, Ask decides whether to go on. The busy flag shuts out a
 * second write or erase while the event loop runs during the waits.
 */
#include "methods/WriteMethods.h"

#include "modules/ZRMRegistry.h"
#include "platform/Ini.h"
#include "platform/Prompter.h"
#include "platform/Pump.h"
#include "shell/Clock.h"
#include "shell/Settings.h"


#include <algorithm>

namespace {

QString AliasKey(int32_t methodId)
{
    return QStringLiteral("id_") + QString::number(methodId);
}

TMethodHeaderFields HeaderOf(const TMethodAKB &m)
{
    return {m.MethodName, m.Currency, m.Voltage, m.Hour, m.Min, m.Sec, m.CycleCount, m.StagesCount()};
}

}  // namespace

TWriteMethods::TWriteMethods(db::Connection &methods) : methods_(methods)
{
    ConfigPath = ConfigIniPath();
    Find = FindModuleExact;
    // The remaining time is taken from the deadline; a deadline already past waits 0 ms instead of
    // wrapping the unsigned difference.
    Wait = [](TZRMModule &m, uint64_t deadline) {
        const uint64_t now = MsSinceStart();
        PumpUntil([&m] { return m.GotMemoryReply.load(); }, deadline > now ? int64_t(deadline - now) : 0);
    };
    Ask = ProgramExchangeAsk();
    State = [](const QString &) {};
    Load = [this](int32_t id, TMethodAKB &m) { return LoadMethod(methods_, id, -1, m); };
}

db::Status TWriteMethods::Fill()
{
    auto rows = db::query(methods_,
                          QStringLiteral("select m.id, m.name from akbmethods am left outer join methods m on m.id = "
                                         "am.id_methods left outer join akbmodeles a on a.id = am.id_akbmodel where "
                                         "(a.pos = 0) and (am.used > 0) order by m.pos"));
    if (!rows)
        return rows.status();
    // Rows is cleared only after the query succeeds, so a failed Fill leaves the previous list in
    // place.
    const IniFile ini(ConfigPath);
    Rows.clear();
    for (size_t i = 0; i < rows->size(); ++i) {
        TWriteRow r;
        r.MethodId = static_cast<int32_t>(db::AsInt(rows->at(i, "id")));
        r.No = static_cast<int>(i) + 1;
        r.Name = db::AsString(rows->at(i, "name")).left(kListNameMax);
        // The default alias is the name's first 12 characters, and a stored alias longer than 12
        // is cut too, so a 15-character entry shows only its first 12.
        r.ShortName = ini.ReadString(kAliasSection, AliasKey(r.MethodId), r.Name.left(kAliasMax)).left(kAliasMax);
        Rows.push_back(std::move(r));
    }
    return db::Status::Ok();
}

void TWriteMethods::Toggle(size_t row)
{
    if (row < Rows.size())
        Rows[row].Select = !Rows[row].Select;
}

void TWriteMethods::Sort()
{
    std::stable_sort(Rows.begin(), Rows.end(), [](const TWriteRow &a, const TWriteRow &b) { return a.No < b.No; });
}

size_t TWriteMethods::SetNo(size_t row, int no)
{
    if (row >= Rows.size())
        return row;
    TWriteRow moved = Rows[row];
    moved.No = no;
    Rows.erase(Rows.begin() + static_cast<std::ptrdiff_t>(row));
    // Before the first row of a greater number, so it leads its equals' ends.
    auto at = std::find_if(Rows.begin(), Rows.end(), [no](const TWriteRow &r) { return r.No > no; });
    at = Rows.insert(at, moved);
    // Example: with numbers 1,2,3,4, setting the row at index 3 to 2 first gives 1,2,3 after the
    // erase. The first number above 2 sits at index 2, so the list becomes 1,2,2,3 and the call
    // returns 2.
    return static_cast<size_t>(at - Rows.begin());
}

bool TWriteMethods::SetAlias(size_t row, const QString &typed, QString *why)
{
    if (row >= Rows.size())
        return false;
    const int32_t id = Rows[row].MethodId;
    // Shown only once kept: the grid never shows an alias the file refused.
    if (!IniFile::Modify(
            ConfigPath, [&](IniFile &ini) { ini.WriteString(kAliasSection, AliasKey(id), typed); }, why))
        return false;
    // The file keeps the full typed text; only the alias shown and sent is cut to 12 characters.
    Rows[row].ShortName = typed.left(kAliasMax);
    return true;
}

std::optional<uint8_t> TWriteMethods::Address(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    // The range is checked on the int before the cast, so 300 is refused instead of becoming 44 as
    // a uint8_t.
    if (!ok || v < 0 || v > proto::kMaxAddress)
        return std::nullopt;
    return static_cast<uint8_t>(v);
}

ModulePtr TWriteMethods::FindTyped(const QString &addressText) const
{
    const auto a = Address(addressText);
    return a ? Find(*a) : nullptr;
}

int TWriteMethods::FreeSpace(const QString &addressText) const
{
    const ModulePtr m = FindTyped(addressText);
    return m ? m->FreeMemory : 0;
}

int TWriteMethods::Room(int freeMemory)
{
    // Example: free memory 100 bytes above the header record gives 100 / 31 = 3 stages.
    return (freeMemory - kMethodRecordSize) / 31;
}

bool TWriteMethods::Acknowledged(TZRMModule &m, int timeoutMs)
{
    Wait(m, MsSinceStart() + static_cast<uint64_t>(std::max(0, timeoutMs)) + kWriteGraceMs);
    // True only when a reply arrived by the deadline and its result is other than 1. The grace
    // period lets a reply that comes just after the time-out still count.
    return m.GotMemoryReply && m.MemoryResult != 1;
}

TWriteMethods::Outcome TWriteMethods::WriteToDevice(const QString &addressText)
{
    // Guards against re-entry: the waits pump events, so a second click could otherwise start
    // another walk on the same module.
    if (busy_)
        return Outcome::Busy;
    const ModulePtr module = FindTyped(addressText);  // held through the waits
    if (!module) {
        ThePrompter().Message(QStringLiteral("Блок с адресом ") + addressText + QStringLiteral(" не найден."));
        return Outcome::NotFound;
    }
    busy_ = true;
    bool stop = false;
    // The walk works on a copy: the list may be refilled while it waits.
    const std::vector<TWriteRow> rows = Rows;
    for (size_t i = 0; i < rows.size() && !stop; ++i) {
        // Pending events are handled between steps, and this is where a shut-down request becomes
        // visible.
        PumpPending();
        // The program is ending: the walk stops at its next step.
        if (ShuttingDown) {
            stop = true;
            break;
        }
        const TWriteRow &row = rows[i];
        if (!row.Select)
            continue;
        TMethodAKB m;
        if (auto l = Load(row.MethodId, m); !l) {
            Ask.Error(l.error().message);
            // A method that cannot be loaded ends the walk without setting the stop flag, so the
            // outcome is Done.
            break;
        }
        // Answering No to any failure question stops the whole walk; Yes skips this method and
        // goes on to the next ticked row.
        if (m.StagesCount() > Room(module->FreeMemory)) {
            if (!Ask.YesNo(QStringLiteral("Недостаточно места для записи метода ") + row.Name +
                           QStringLiteral(". Продолжить?")))
                stop = true;
            continue;
        }
        // A value its field cannot carry: nothing of the method is sent, so
        // the module never holds half of it.
        if (const QString bad = MethodRangeError(m); !bad.isEmpty()) {
            if (!Ask.YesNo(QStringLiteral("Ошибка записи метода ") + row.ShortName + QStringLiteral(": ") + bad +
                           QStringLiteral(". Продолжить?")))
                stop = true;
            continue;
        }
        State(QStringLiteral("Записываем метод ") + m.MethodName);
        // The progress text above uses the library name; from here the header carries the alias in
        // its place.
        m.MethodName = row.ShortName;
        if (!module->WriteMethodHeader(HeaderOf(m)) || !Acknowledged(*module, TimeoutMethodLoad)) {
            if (!Ask.YesNo(QStringLiteral("Ошибка записи метода ") + row.ShortName + QStringLiteral(". Продолжить?")))
                stop = true;
            continue;
        }
        for (size_t k = 0; k < m.Stages.size() && !stop; ++k) {
            PumpPending();
            if (ShuttingDown) {
                stop = true;
                break;
            }
            const TStage &st = m.Stages[k];
            State(QStringLiteral("Записываем этап ") + st.Name);
            // A failed stage asks the user; Yes goes on with the next stage of the same method.
            if (!(module->WriteStage(StageFieldsOf(st)) && Acknowledged(*module, TimeoutStageLoad)) &&
                !Ask.YesNo(QStringLiteral("Ошибка записи этапа ") + st.Name + QStringLiteral(". Продолжить?")))
                stop = true;
        }
    }
    State({});
    busy_ = false;
    return stop ? Outcome::Stopped : Outcome::Done;
}

TWriteMethods::Outcome TWriteMethods::Erase(const QString &addressText)
{
    if (busy_)
        return Outcome::Busy;
    const ModulePtr module = FindTyped(addressText);
    if (!module) {
        ThePrompter().Message(QStringLiteral("Блок с адресом ") + addressText + QStringLiteral(" не найден."));
        return Outcome::NotFound;
    }
    busy_ = true;
    module->EraseMethods();
    const bool ok = Acknowledged(*module, TimeoutMethodLoad);
    busy_ = false;
    // Done is returned whether or not the module confirmed; only the message tells the result.
    Ask.Ok(ok ? QStringLiteral("Очистки памяти произведена.") : QStringLiteral("Ошибка очистки памяти."));
    return Outcome::Done;
}
