/*
 * Reads an exchange set from disk and writes it into the methods database. ReadSmallFile guards
 * size and links, ReadExchangeIni parses a file into sections with folded names, and
 * ReadMethodFile builds a TMethodAKB from one and refuses it when a range is broken.
 * ListExchangeFolder turns a set folder into the dialog's two entry lists: folders whose names
 * start with '!' give common methods, other folders with a desc.txt give models. ImportMethods
 * walks the entries whose ImageIndex is 1, common methods first and then models, storing method
 * files through ImportFile and rewriting model links through FillModel, each write as its own
 * unit. It polls the stop between steps and gathers what could not be stored into one
 * TImportReport.
 */
#include "methods/Import.h"

#include "methods/MethodsCommon.h"
#include "platform/Ini.h"
#include "platform/NumFmt.h"
#include "shell/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// Section and key names are folded both when a file is read and when it is looked up, so
// "[Method]" and "method" match.
QString Fold(const QString &s)
{
    return s.trimmed().toCaseFolded();
}

// The file's bytes, or nothing with `error` (when given) set to "name: reason". Links are refused
// before the type check because isFile follows a link to its target.
std::optional<QByteArray> ReadSmallFile(const QString &path, QString *error)
{
    const QFileInfo fi(path);
    auto fail = [&](const QString &why) -> std::optional<QByteArray> {
        if (error)
            *error = fi.fileName() + QStringLiteral(": ") + why;
        return std::nullopt;
    };
    if (fi.isSymLink())
        return fail(QStringLiteral("ссылка пропущена"));
    if (!fi.isFile())
        return fail(QStringLiteral("файл не найден"));
    // The size from the directory entry is checked first, so a large file is never opened.
    if (fi.size() > kExchangeFileMax)
        return fail(QStringLiteral("файл больше 1 МБ"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("файл не читается"));
    // Reading one byte past the limit catches a file that grew after the size check, without
    // reading all of it.
    QByteArray b = f.read(kExchangeFileMax + 1);
    if (b.size() > kExchangeFileMax)
        return fail(QStringLiteral("файл больше 1 МБ"));
    return b;
}

// A missing or unreadable value reads as 0; RealKey below does the same for reals.
int IntKey(const TExchangeIni &ini, const QString &section, const char *key)
{
    return StrToIntDef(ini.Value(section, QLatin1String(key)), 0);
}
double RealKey(const TExchangeIni &ini, const QString &section, const char *key)
{
    return StrToFloatDef(ini.Value(section, QLatin1String(key)), 0);
}
// A real cut toward zero, for the link values.
int32_t TruncKey(const TExchangeIni &ini, const QString &section, const char *key)
{
    return TruncToInt32(RealKey(ini, section, key));
}

// The section that holds a method file's own values; lookups fold it, so its case in the file does
// not matter.
const QString kMethod = QStringLiteral("method");

// Entries of a folder of the set, in name order, links left out.
QFileInfoList Entries(const QString &folder, QDir::Filters kind, const QStringList &patterns = {})
{
    // Hidden entries are listed too, and the case-blind name order fixes which file FillModel
    // reads last.
    QDir d(folder);
    d.setNameFilters(patterns);
    QFileInfoList out;
    // Links are left out here as well as in ReadSmallFile, so a link to a folder outside the set
    // is never walked into.
    for (const QFileInfo &fi : d.entryInfoList(kind | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase))
        if (!fi.isSymLink())
            out << fi;
    return out;
}

QFileInfoList IniFiles(const QString &folder)
{
    return Entries(folder, QDir::Files, {QStringLiteral("*.ini")});
}

// Empty when the file cannot be read or has no MethodName; every caller skips such a file.
QString MethodNameOf(const QString &path)
{
    const auto ini = ReadExchangeIni(path);
    return ini ? ini->Value(kMethod, QStringLiteral("MethodName")) : QString();
}

// Three outcomes: nothing with `s` set means the query failed, nothing with `s` left as it was
// means no row or a NULL id, and a value is the first row's id. `s` is written only on failure, so
// it must be OK on entry for the check afterwards to speak of this call.
std::optional<int64_t> FirstId(db::Connection &c, const QString &sql, const db::Params &p, db::Status &s)
{
    auto r = db::query(c, sql, p);
    if (!r) {
        s = r.status();
        return std::nullopt;
    }
    if (r->empty() || r->at(0, "id").isNull())
        return std::nullopt;
    return db::AsInt(r->at(0, "id"));
}

// Names are looked up in the form they are stored in (CleanName), so a set
// imported twice finds what its first import stored.
std::optional<int64_t> MethodRowNamed(db::Connection &c, const QString &name, db::Status &s)
{
    return FirstId(c, QStringLiteral("select * from methods where Name = :Name"), {{"Name", CleanName(name)}}, s);
}
std::optional<int64_t> ModelNamed(db::Connection &c, const QString &name, db::Status &s)
{
    return FirstId(c, QStringLiteral("select * from akbmodeles where Name = :Name"), {{"Name", CleanName(name)}}, s);
}
// The import never inserts method rows; a new method takes a row whose Name is empty or NULL, and
// with none left it goes into NoRoom.
std::optional<int64_t> FreeMethodRow(db::Connection &c, db::Status &s)
{
    return FirstId(c, QStringLiteral("select * from methods where (length(Name) = 0) or (Name is NULL)"), {}, s);
}

// The model at pos 0 is the one common methods are stored against; 0 when no such row is found or
// the query fails (with `s` set).
int64_t UniversalModelId(db::Connection &c, db::Status &s)
{
    return FirstId(c, QStringLiteral("select id from akbmodeles where pos = :pos"), {{"pos", 0}}, s).value_or(0);
}

// What one import could not store; a file is reported once although both
// the store and the link rewrite read it.
struct TImportRun {
    TImportReport Report;
    QSet<QString> SkippedPaths;

    // The report's name is "folder/file", the folder telling which model the file belongs to. Only
    // the first reason given for a path is reported.
    void Skip(const QString &path, const QString &why)
    {
        const QFileInfo fi(path);
        if (!SkippedPaths.contains(path))
            Report.Skipped.push_back({fi.dir().dirName() + QLatin1Char('/') + fi.fileName(), why});
        SkippedPaths.insert(path);
    }
    // FillModel uses it to leave unlinked any file whose store was refused.
    bool WasSkipped(const QString &path) const { return SkippedPaths.contains(path); }
};

// The first range the method breaks as the library now holds it for the
// model, loaded as a bind loads it (the current from the model's capacity
// and the link's percentage, the model's voltage); empty when it keeps them
// all or is not shown there.
db::Result<QString> StoredRangeError(db::Connection &c, int64_t method, int64_t model)
{
    TMethodAKB m;
    // LoadMethod's value is false when the method is not shown for the model, which gives an empty
    // reason.
    auto found = LoadMethod(c, static_cast<int32_t>(method), static_cast<int32_t>(model), m);
    if (!found)
        return found.error();
    return *found ? MethodRangeError(m) : QString();
}

// `write` as one unit, kept only when the method it wrote, as stored for the
// model, keeps every range; otherwise rolled back with `why` set.
db::Status WriteChecked(db::Connection &c, int64_t method, int64_t model, const std::function<db::Status()> &write,
                        QString &why)
{
    // Cleared first so a reason left from an earlier call is never taken for this one.
    why.clear();
    // The range check runs inside the unit so it sees the rows just written; a broken range is
    // returned as an error only to make AsOneUnit roll the write back.
    const db::Status s = AsOneUnit(c, [&]() -> db::Status {
        if (auto w = write(); !w)
            return w;
        auto bad = StoredRangeError(c, method, model);
        if (!bad)
            return bad.status();
        why = *bad;
        return why.isEmpty() ? db::Status::Ok() : db::Status(db::Error{0, why, {}});
    });
    // After a rollback caused by a range, the caller gets Ok and reads `why`; any other failure
    // comes back as the unit's status.
    return why.isEmpty() ? s : db::Status::Ok();
}

// Reads one method file into the target row as one unit. A file that
// cannot be taken is reported and skipped; only a refused statement fails.
db::Status ImportFile(db::Connection &c, const QString &path, int64_t modelId, int64_t target, TImportRun &run)
{
    QString error;
    // The model id and the target row go in as the method's ModelId and MethodId, so the store
    // updates row `target` and its link to that model.
    auto m = ReadMethodFile(path, static_cast<int32_t>(modelId), static_cast<int32_t>(target), &error);
    if (!m) {
        run.Skip(path, error);
        return db::Status::Ok();
    }
    QString why;
    const db::Status s = WriteChecked(c, target, modelId, [&] { return StoreImportedMethod(c, *m); }, why);
    if (!why.isEmpty())
        run.Skip(path, QFileInfo(path).fileName() + QStringLiteral(": ") + why);
    return s;
}

// Why the link rewrite skips a method file: a file the reader refuses, or a
// link value (read as the rewrite reads it) outside its range. Empty when
// the file is taken.
QString LinkSkipReason(const QString &path, const TExchangeIni &ini)
{
    QString error;
    // Read with ids 0 only for its checks; the method itself is thrown away.
    if (!ReadMethodFile(path, 0, 0, &error))
        return error;
    // CycleCount and Duration are checked again because the link update writes them cut from reals
    // (TruncKey), while ReadMethodFile read them as integers, so the two readings can differ.
    for (TMethodValue v : {TMethodValue::CycleCount, TMethodValue::Duration})
        if (QString e = RangeError(v, TruncKey(ini, kMethod, KeyOf(v).toLatin1().constData())); !e.isEmpty())
            return QFileInfo(path).fileName() + QStringLiteral(": ") + e;
    return {};
}

// The links of a model rewritten from its folder's method files. The model
// takes the voltage and capacity of the file read last, and each link is
// kept only when its method, with them, keeps every range: files that are
// each within range can still make a current no field carries (one file's
// percentage times another's capacity).
db::Status FillModel(db::Connection &c, int64_t model, const QString &folder, TImportRun &run)
{
    // Every link of the model is hidden first; only links passing below are shown again, so a
    // method absent from the folder ends up hidden for it.
    if (auto s = c.exec(QStringLiteral("update akbmethods set used=0 where (id_akbmodel = :id_akbmodel)"),
                        {{"id_akbmodel", qlonglong(model)}});
        !s)
        return s;
    struct TLinkFile {
        QString Path;
        TExchangeIni Ini;
        int64_t Method = 0;
    };
    std::vector<TLinkFile> links;
    for (const QFileInfo &fi : IniFiles(folder)) {
        if (run.WasSkipped(fi.filePath()))
            continue;  // neither stored nor linked
        auto ini = ReadExchangeIni(fi.filePath());
        if (!ini)
            continue;
        const QString name = ini->Value(kMethod, QStringLiteral("MethodName"));
        if (name.isEmpty())
            continue;
        db::Status s;
        const auto m = MethodRowNamed(c, name, s);
        if (!s)
            return s;
        // A method name with no library row (for instance one that found no room) is not linked.
        if (!m)
            continue;
        if (const QString why = LinkSkipReason(fi.filePath(), *ini); !why.isEmpty()) {
            run.Skip(fi.filePath(), why);
            continue;
        }
        links.push_back({fi.filePath(), std::move(*ini), *m});
    }
    // With no usable file, the model keeps its old voltage and capacity and all its links stay
    // hidden.
    if (links.empty())
        return db::Status::Ok();
    // The last file in case-blind name order supplies the model's voltage and capacity.
    const TExchangeIni &last = links.back().Ini;
    if (auto s = c.exec(QStringLiteral("update akbmodeles set used=1, Voltage = :Voltage, Capacity = :Capacity "
                                       "where id = :id"),
                        {{"Voltage", RealKey(last, kMethod, "Voltage")},
                         {"Capacity", RealKey(last, kMethod, "Capacity")},
                         {"id", qlonglong(model)}});
        !s)
        return s;
    // Each link is checked on its own: a broken range rolls back only that link and reports its
    // file, the links before it stay, and any other failure ends the rewrite.
    for (const TLinkFile &l : links) {
        QString why;
        const db::Status s = WriteChecked(c, l.Method, model, [&] {
            return c.exec(QStringLiteral("update akbmethods set used=1, Currency = :Currency, CapacityProcent = "
                                         ":CapacityProcent, CycleCount = :CycleCount, Duration = :Duration where "
                                         "(id_akbmodel = :id_akbmodel) and (id_methods = :id_methods)"),
                          {{"Currency", RealKey(l.Ini, kMethod, "Currency")},
                           {"CapacityProcent", RealKey(l.Ini, kMethod, "CapacityProcent")},
                           {"CycleCount", TruncKey(l.Ini, kMethod, "CycleCount")},
                           {"Duration", TruncKey(l.Ini, kMethod, "Duration")},
                           {"id_akbmodel", qlonglong(model)},
                           {"id_methods", qlonglong(l.Method)}});
        }, why);
        if (!why.isEmpty())
            run.Skip(l.Path, QFileInfo(l.Path).fileName() + QStringLiteral(": ") + why);
        else if (!s)
            return s;
    }
    return db::Status::Ok();
}

// A new model after every other one, in its group, linked (hidden) to every
// library method. Its id through `model`.
db::Status CreateModel(db::Connection &c, const QString &name, int64_t group, int64_t &model)
{
    // pos is one past the largest over all models, whatever their group, so the new model sorts
    // last.
    auto maxPos = db::query(c, QStringLiteral("select max(pos) as max_pos from akbmodeles"));
    if (!maxPos)
        return maxPos.status();
    const int64_t pos = db::AsInt(maxPos->at(0, "max_pos")) + 1;
    if (auto s = c.exec(QStringLiteral("INSERT INTO akbmodeles (id_modeltypes, used, pos, name) VALUES "
                                       "(:id_modeltypes, 1, :pos, :name)"),
                        {{"id_modeltypes", qlonglong(group)}, {"pos", qlonglong(pos)}, {"name", name}});
        !s)
        return s;
    // The new row's id is taken as the largest id in the table.
    auto maxId = db::query(c, QStringLiteral("select max(id) as max_id from akbmodeles"));
    if (!maxId)
        return maxId.status();
    model = db::AsInt(maxId->at(0, "max_id"));
    // One link for every library method row, with all other columns left to the table's defaults;
    // FillModel then shows the ones the folder holds.
    auto all = db::query(c, QStringLiteral("select * from methods"));
    if (!all)
        return all.status();
    for (size_t i = 0; i < all->size(); ++i)
        if (auto s = c.exec(QStringLiteral("INSERT INTO akbmethods (id_akbmodel, id_methods) VALUES "
                                           "(:id_akbmodel, :id_methods)"),
                            {{"id_akbmodel", qlonglong(model)}, {"id_methods", all->at(i, "id")}});
            !s)
            return s;
    return db::Status::Ok();
}

}  // namespace

bool TExchangeIni::Has(const QString &section, const QString &key) const
{
    const auto s = Sections.constFind(Fold(section));
    return s != Sections.cend() && s->contains(Fold(key));
}

// `def` only when the section or key is missing; a key present with an empty value gives an empty
// string.
QString TExchangeIni::Value(const QString &section, const QString &key, const QString &def) const
{
    const auto s = Sections.constFind(Fold(section));
    if (s == Sections.cend())
        return def;
    const auto v = s->constFind(Fold(key));
    return v == s->cend() ? def : *v;
}

std::optional<TExchangeIni> ReadExchangeIni(const QString &path, QString *error)
{
    const auto bytes = ReadSmallFile(path, error);
    if (!bytes)
        return std::nullopt;
    TExchangeIni ini;
    QString section;
    // The bytes are taken as UTF-8 or, failing that, as CP1251, per DecodeUtf8OrCp1251.
    const QString text = DecodeUtf8OrCp1251(*bytes);
    // Splitting on '\n' alone is enough for CRLF files, since trimming removes the '\r'.
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Keys before any section line go under the empty section name.
            section = Fold(line.mid(1, line.size() - 2).toString());
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Lines without '=' and lines starting with '=' (an empty key) are ignored; the value is
        // everything after the first '=', so it may contain more of them.
        if (eq <= 0)
            continue;
        // A section is created only by its first key, so a section with no keys reads as absent.
        auto &keys = ini.Sections[section];
        const QString key = Fold(line.left(eq).toString());
        if (!keys.contains(key))  // the first of repeated keys counts
            keys.insert(key, line.mid(eq + 1).trimmed().toString());
    }
    return ini;
}

// An unreadable file gives an empty list. A file that is empty or holds only "\n" also gives none:
// its split is one empty line, which is then dropped.
QStringList ReadDescLines(const QString &path)
{
    const auto bytes = ReadSmallFile(path, nullptr);
    if (!bytes)
        return {};
    QString text = DecodeUtf8OrCp1251(*bytes);
    // Removing '\r' lets CRLF and LF files give the same lines, and dropping one trailing empty
    // line keeps a final newline from adding a blank one.
    text.remove(QLatin1Char('\r'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

std::optional<TMethodAKB> ReadMethodFile(const QString &path, int32_t modelId, int32_t methodId, QString *error)
{
    const auto ini = ReadExchangeIni(path, error);
    if (!ini)
        return std::nullopt;
    // A missing, unreadable or negative StagesCount gives no stages, since the loop below does not
    // run.
    const int count = IntKey(*ini, kMethod, "StagesCount");
    // Refused before any stage is read, so a huge count costs no work.
    if (count > kExchangeStagesMax) {
        if (error)
            *error = QFileInfo(path).fileName() + QStringLiteral(": число этапов ") + QString::number(count) +
                     QStringLiteral(" больше ") + QString::number(kExchangeStagesMax);
        return std::nullopt;
    }
    TMethodAKB m;
    m.GroupName = ini->Value(kMethod, QStringLiteral("GroupName"), QStringLiteral("Группа"));
    m.ModelName = ini->Value(kMethod, QStringLiteral("ModelName"), QStringLiteral("Все модели"));
    // The default name carries the target row, for example "Метод 7" for row 7.
    m.MethodName =
        ini->Value(kMethod, QStringLiteral("MethodName"), QStringLiteral("Метод ") + QString::number(methodId));
    m.GroupId = -1;
    m.ModelId = modelId;
    m.MethodId = methodId;
    m.Currency = RealKey(*ini, kMethod, "Currency");
    m.Voltage = RealKey(*ini, kMethod, "Voltage");
    m.Capacity = RealKey(*ini, kMethod, "Capacity");
    m.CapacityProcent = RealKey(*ini, kMethod, "CapacityProcent");
    m.CycleCount = IntKey(*ini, kMethod, "CycleCount");
    m.Hour = IntKey(*ini, kMethod, "Hour");
    m.Min = IntKey(*ini, kMethod, "Min");
    m.Sec = IntKey(*ini, kMethod, "Sec");
    m.Duration = IntKey(*ini, kMethod, "Duration");
    for (int k = 1; k <= count; ++k) {
        // Stage sections are "Stage 1" to "Stage <count>"; a section missing from the file still
        // gives a stage, named "-" with zero values.
        const QString s = QStringLiteral("Stage ") + QString::number(k);
        TStage st;
        st.Name = ini->Value(s, QStringLiteral("Name"), QStringLiteral("-"));
        st.StageType = IntKey(*ini, s, "Type");
        st.CurrencyCharge = RealKey(*ini, s, "CurrencyCharge");
        st.VoltageCharge = RealKey(*ini, s, "VoltageCharge");
        st.CurrencyDischarge = RealKey(*ini, s, "CurrencyDischarge");
        st.VoltageDischarge = RealKey(*ini, s, "VoltageDischarge");
        st.ChargeTime = IntKey(*ini, s, "ChargeTime");
        st.DischargeTime = IntKey(*ini, s, "DischargeTime");
        st.EndType = IntKey(*ini, s, "EndType");
        st.EndCurrency = RealKey(*ini, s, "EndCurrency");
        st.EndVoltage = RealKey(*ini, s, "EndVoltage");
        st.EndDeltaVoltage = RealKey(*ini, s, "EndDeltaVoltage");
        st.EndTemperature = RealKey(*ini, s, "EndTemperature");
        st.EndCapacity = RealKey(*ini, s, "EndCapacity");
        st.EndDuration = RealKey(*ini, s, "EndDuration");
        st.Hour = IntKey(*ini, s, "Hour");
        st.Min = IntKey(*ini, s, "Min");
        st.Sec = IntKey(*ini, s, "Sec");
        st.StageTime = IntKey(*ini, s, "StageTime");
        st.StageCapacity = RealKey(*ini, s, "StageCapacity");
        m.Stages.push_back(std::move(st));
    }
    // A value the module's fields cannot carry never enters the library.
    if (const QString bad = MethodRangeError(m); !bad.isEmpty()) {
        if (error)
            *error = QFileInfo(path).fileName() + QStringLiteral(": ") + bad;
        return std::nullopt;
    }
    return m;
}

void ListExchangeFolder(db::Connection &methods, const QString &setFolder, TExchangeList &modeles,
                        TExchangeList &commonMethods)
{
    modeles.clear();
    commonMethods.clear();
    // Only the set's direct subfolders are walked, in name order, links left out.
    for (const QFileInfo &dir : Entries(setFolder, QDir::Dirs)) {
        if (dir.fileName().startsWith(QLatin1Char('!'))) {
            for (const QFileInfo &f : IniFiles(dir.filePath())) {
                const QString name = MethodNameOf(f.filePath());
                if (!name.isEmpty())
                    commonMethods.push_back({name, 0, f.filePath()});
            }
            continue;
        }
        const QStringList lines = ReadDescLines(dir.filePath() + QStringLiteral("/desc.txt"));
        if (lines.isEmpty())
            continue;
        // desc.txt's first line is the model's name; a folder without a readable, non-empty
        // desc.txt is not listed. A model already in the library enters with ImageIndex 0, a new
        // one with 1.
        modeles.push_back({lines.first(), ModelExists(methods, lines.first()) ? 0 : 1, dir.filePath()});
    }
}

QString NothingToImportNote(const QString &folder)
{
    const QString path = QDir::cleanPath(folder);
    const QFileInfo fi(path);
    const QString quoted = QStringLiteral("«") + path + QStringLiteral("»");
    // A file at the path is told apart from a missing path, as both fail isDir.
    if (fi.exists() && !fi.isDir())
        return quoted + QStringLiteral(" — файл, а не папка.");
    if (!fi.isDir())
        return QStringLiteral("Папки ") + quoted + QStringLiteral(" нет.");
    int sets = 0;
    for (const QFileInfo &d : Entries(path, QDir::Dirs))
        if (SetFolderDate(d.fileName()))
            ++sets;
    if (sets == 0)
        return QStringLiteral("В папке ") + quoted + QStringLiteral(" нет наборов методов — ни моделей, ни методов для импорта.");
    // The newest that is not dated after today, else the last of those.
    const TNewestSet newest = FindNewestSet(path);
    // QList::value gives an empty string rather than failing when Future is empty.
    const QString example = newest.Name.isEmpty() ? newest.Future.value(newest.Future.size() - 1) : newest.Name;
    return QStringLiteral("Папка %1 — не набор методов, а папка с наборами (в ней наборов: %2). Нажмите «Каталог» и "
                          "выберите один из них, например самый новый: «%3».")
        .arg(quoted, QString::number(sets), example);
}

bool ModelExists(db::Connection &methods, const QString &name)
{
    auto r = db::query(methods, QStringLiteral("select count(*) as cnt from akbmodeles where Name = :ModelName"),
                       {{"ModelName", CleanName(name)}});
    // A failed query counts as "not present", so that model is then offered as new.
    return r && db::AsInt(r->at(0, "cnt")) > 0;
}

db::Result<int64_t> FindOrAddModelType(db::Connection &methods, const QString &typed)
{
    const QString name = CleanName(typed);
    db::Status s;
    const QString find = QStringLiteral("select * from modeltypes where Name = :Name");
    if (auto id = FirstId(methods, find, {{"Name", name}}, s))
        return *id;
    // Nothing found with `s` set means the lookup failed; nothing with `s` OK means the group is
    // new.
    if (!s)
        return s.error();
    auto maxPos = db::query(methods, QStringLiteral("select max(pos) as max_pos from modeltypes"));
    if (!maxPos)
        return maxPos.error();
    const QVariant mp = maxPos->at(0, "max_pos");
    // With no groups yet, max(pos) is NULL and the new group gets pos 1; otherwise one past the
    // largest.
    const int64_t pos = mp.isNull() ? 1 : db::AsInt(mp) + 1;
    if (auto i = methods.exec(QStringLiteral("INSERT INTO modeltypes (used, pos, name) VALUES (1, :pos, :name)"),
                              {{"pos", qlonglong(pos)}, {"name", name}});
        !i)
        return i.error();
    // The new group's id is read back by its name; -1 when that lookup finds no row.
    auto id = FirstId(methods, find, {{"Name", name}}, s);
    if (!s)
        return s.error();
    return id.value_or(-1);
}

db::Status StoreImportedMethod(db::Connection &methods, const TMethodAKB &m)
{
    // One unit, so a failed stage insert leaves the row, its link and its old stages as they were.
    return AsOneUnit(methods, [&]() -> db::Status {
        if (auto s = methods.exec(
                QStringLiteral("update methods set  Name = :Name,  Currency = :Currency,  Voltage = :Voltage,  "
                               "Capacity = :Capacity,  CapacityProcent = :CapacityProcent,  CycleCount = "
                               ":CycleCount,  Duration = :Duration where id = :id"),
                {{"Name", CleanName(m.MethodName)},
                 {"Currency", m.Currency},
                 {"Voltage", m.Voltage},
                 {"Capacity", m.Capacity},
                 {"CapacityProcent", m.CapacityProcent},
                 {"CycleCount", m.CycleCount},
                 {"Duration", TruncToInt32(m.Duration)},
                 {"id", m.MethodId}});
            !s)
            return s;
        // Shows the method for the model it was read for; ImportMethods passes the pos-0 model
        // here.
        if (auto s = methods.exec(QStringLiteral("update akbmethods set used = 1 where (id_akbmodel = :idModel) and "
                                                 "(id_methods = :idMethod)"),
                                  {{"idModel", m.ModelId}, {"idMethod", m.MethodId}});
            !s)
            return s;
        // The stored stages are replaced, not merged: all are deleted, then the method's stages
        // are written again.
        if (auto s = methods.exec(QStringLiteral("delete from stages where idMethod = :idMethod"),
                                  {{"idMethod", m.MethodId}});
            !s)
            return s;
        // Stage positions start at 1, as the files' "Stage 1" does.
        int pos = 1;
        for (const TStage &st : m.Stages) {
            if (auto s = methods.exec(
                    QStringLiteral(
                        "insert into stages (  pos,  idMethod,  StageType,  CurrencyCharge,  VoltageCharge,  "
                        "CurrencyDischarge,  VoltageDischarge,  ChargeTime,  DischargeTime,  EndType,  EndCurrency,  "
                        "EndVoltage,  EndDeltaVoltage,  EndTemperature,  EndCapacity,  EndDuration ) values ( :pos,  "
                        ":idMethod,  :StageType,  :CurrencyCharge,  :VoltageCharge,  :CurrencyDischarge,  "
                        ":VoltageDischarge,  :ChargeTime,  :DischargeTime,  :EndType,  :EndCurrency,  :EndVoltage,  "
                        ":EndDeltaVoltage,  :EndTemperature,  :EndCapacity,  :EndDuration )"),
                    {{"pos", pos++},
                     {"idMethod", m.MethodId},
                     {"StageType", st.StageType},
                     {"CurrencyCharge", st.CurrencyCharge},
                     {"VoltageCharge", st.VoltageCharge},
                     {"CurrencyDischarge", st.CurrencyDischarge},
                     {"VoltageDischarge", st.VoltageDischarge},
                     {"ChargeTime", st.ChargeTime},
                     {"DischargeTime", st.DischargeTime},
                     {"EndType", st.EndType},
                     {"EndCurrency", st.EndCurrency},
                     {"EndVoltage", st.EndVoltage},
                     {"EndDeltaVoltage", st.EndDeltaVoltage},
                     {"EndTemperature", st.EndTemperature},
                     {"EndCapacity", st.EndCapacity},
                     {"EndDuration", st.EndDuration}});
                !s)
                return s;
        }
        return db::Status::Ok();
    });
}

namespace {

constexpr int kSummaryNames = 3;       // names a summary shows
constexpr int kSummaryNameChars = 40;  // of each

// A text from a set on one line: control characters as blanks.
QString OneLine(QString s)
{
    for (QChar &ch : s)
        if (ch.unicode() < 32 || ch.unicode() == 127 || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            ch = QLatin1Char(' ');
    return s;
}

// "a, b, c и ещё n": the first few names, each cut short.
QString FirstFew(const QStringList &names)
{
    QStringList shown;
    for (const QString &n : names.mid(0, kSummaryNames))
        shown << (n.size() > kSummaryNameChars ? n.left(kSummaryNameChars - 1) + QChar(0x2026) : n);
    QString text = shown.join(QStringLiteral(", "));
    if (names.size() > kSummaryNames)
        text += QStringLiteral(" и ещё ") + QString::number(names.size() - kSummaryNames);
    return text;
}

QString NoRoomLine(const QString &name)
{
    return QStringLiteral("Нет места для записи метода ") + name;
}
QString SkippedLine(const TSkippedFile &f)
{
    return QStringLiteral("Файл пропущен: ") + f.Why;
}

}  // namespace

// No-room lines first, then skipped files, then the error, one entry per line.
QStringList TImportReport::Lines() const
{
    QStringList out;
    for (const QString &n : NoRoom)
        out << OneLine(NoRoomLine(n));
    for (const TSkippedFile &f : Skipped)
        out << OneLine(SkippedLine(f));
    if (!Error.isEmpty())
        out << OneLine(Error);
    return out;
}

// One entry gets its full line; more get a count and the first few names. The error is left out;
// ImportMethods' stop adds it.
QString ImportSummary(const TImportReport &r)
{
    QStringList parts;
    if (r.NoRoom.size() == 1)
        parts << NoRoomLine(OneLine(r.NoRoom.first()));
    else if (r.NoRoom.size() > 1)
        parts << QStringLiteral("Нет места для записи методов: ") + QString::number(r.NoRoom.size()) +
                     QStringLiteral(" (") + OneLine(FirstFew(r.NoRoom)) + QLatin1Char(')');
    if (r.Skipped.size() == 1) {
        parts << SkippedLine(r.Skipped.front());
    } else if (r.Skipped.size() > 1) {
        QStringList files;
        for (const TSkippedFile &f : r.Skipped)
            files << f.Name;
        parts << QStringLiteral("Пропущено файлов: ") + QString::number(r.Skipped.size()) + QStringLiteral(" (") +
                     OneLine(FirstFew(files)) + QLatin1Char(')');
    }
    return parts.join(QLatin1Char('\n'));
}

TImportReport ImportMethods(db::Connection &methods, const TExchangeList &modeles, const TExchangeList &commonMethods,
                            const TExchangeAsk &ask)
{
    TImportRun run;
    TImportReport &report = run.Report;
    // Asked between steps, never inside a unit: what the events served
    // there run may touch the methods database.
    auto stopping = [&] {
        // Once Stopped is set, Stop is no longer asked; the end of the program counts as a stop
        // too.
        if (!report.Stopped && (ShuttingDown || (ask.Stop && ask.Stop())))
            report.Stopped = true;
        return report.Stopped || ShuttingDown;
    };
    // One message for all that could not be stored; none once the program ends.
    auto finish = [&]() -> TImportReport {
        // Shown only when something could not be stored, and never while the program ends.
        if (!report.Empty() && !ShuttingDown)
            ask.Ok(ImportSummary(report));
        return report;
    };
    auto stop = [&](const db::Status &s, const QString &what) -> TImportReport {
        // A refused statement ends the whole import; `what` names the entry it was working on.
        report.Error = QStringLiteral("Импорт остановлен (") + what + QStringLiteral("): ") + s.error().message;
        if (!ShuttingDown)
            ask.Error(report.Empty() ? report.Error : report.Error + QLatin1Char('\n') + ImportSummary(report));
        return report;
    };
    auto question = [&](const QString &text) {
        const bool yes = ask.YesNo(text);
        // A Yes is dropped when a stop came meanwhile, so nothing is replaced after "Прервать";
        // the next stopping() check then ends the loop.
        return yes && !stopping();
    };
    db::Status s;
    // Common methods are stored against this model; a failed lookup stops before anything is
    // written.
    const int64_t universal = UniversalModelId(methods, s);
    if (!s)
        return stop(s, QStringLiteral("модель \"Все модели\""));

    for (const TExchangeEntry &e : commonMethods) {
        if (e.ImageIndex != 1)
            continue;
        if (stopping())
            return finish();
        std::optional<int64_t> target = MethodRowNamed(methods, e.Caption, s);
        if (!s)
            return stop(s, e.Caption);
        // An existing method is replaced only after a Yes; a new one takes a free row or goes into
        // NoRoom under its stored name.
        if (target) {
            if (!question(QStringLiteral("Метод ") + e.Caption + QStringLiteral(" присутствует, заменить?")))
                continue;
        } else {
            target = FreeMethodRow(methods, s);
            if (!s)
                return stop(s, e.Caption);
            if (!target) {
                report.NoRoom << CleanName(e.Caption);
                continue;
            }
        }
        // Hint holds the method file's path, set by ListExchangeFolder.
        if (s = ImportFile(methods, e.Hint, universal, *target, run); !s)
            return stop(s, e.Caption);
    }

    for (const TExchangeEntry &e : modeles) {
        if (e.ImageIndex != 1)
            continue;
        if (stopping())
            return finish();
        const QString folder = e.Hint;
        auto existing = ModelNamed(methods, e.Caption, s);
        if (!s)
            return stop(s, e.Caption);
        // For a model already present only its links are rewritten from the folder; its method
        // files are not stored again, so they link to the library's methods as they stand.
        if (existing) {
            if (!question(QStringLiteral("Модель ") + e.Caption + QStringLiteral(" присутствует, заменить?")))
                continue;
            if (s = AsOneUnit(methods, [&] { return FillModel(methods, *existing, folder, run); }); !s)
                return stop(s, e.Caption);
            continue;
        }
        // For a new model every method file is stored first, replacing a method of the same name
        // without asking.
        for (const QFileInfo &fi : IniFiles(folder)) {
            // Each method is a unit of its own: a stop here leaves the
            // methods stored so far and makes no model.
            if (stopping())
                return finish();
            const QString name = MethodNameOf(fi.filePath());
            if (name.isEmpty())
                continue;
            auto target = MethodRowNamed(methods, name, s);
            // A free row is looked for only when the name lookup succeeded and found nothing.
            if (s && !target)
                target = FreeMethodRow(methods, s);
            if (!s)
                return stop(s, name);
            if (!target) {
                report.NoRoom << CleanName(name);
                continue;
            }
            // Stored against the pos-0 model, since the new model does not exist yet.
            if (s = ImportFile(methods, fi.filePath(), universal, *target, run); !s)
                return stop(s, name);
        }
        // A model without a group line goes into the reader's default group,
        // so that the tree shows it.
        const QStringList desc = ReadDescLines(folder + QStringLiteral("/desc.txt"));
        // The group is desc.txt's second line when it is not blank.
        const QString groupName = desc.size() >= 2 && !desc.at(1).trimmed().isEmpty() ? desc.at(1)
                                                                                       : QStringLiteral("Группа");
        // Group, model and links are made as one unit, so a failure leaves no half-made model; the
        // methods stored above stay.
        s = AsOneUnit(methods, [&]() -> db::Status {
            auto group = FindOrAddModelType(methods, groupName);
            if (!group)
                return group.status();
            int64_t model = 0;
            if (auto c = CreateModel(methods, CleanName(e.Caption), *group, model); !c)
                return c;
            return FillModel(methods, model, folder, run);
        });
        if (!s)
            return stop(s, e.Caption);
    }
    return finish();
}
