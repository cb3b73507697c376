#include "methods/Import.h"

#include "methods/MethodsCommon.h"
#include "platform/Ini.h"
#include "platform/NumFmt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

QString Fold(const QString &s)
{
    return s.trimmed().toCaseFolded();
}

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
    if (fi.size() > kExchangeFileMax)
        return fail(QStringLiteral("файл больше 1 МБ"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("файл не читается"));
    QByteArray b = f.read(kExchangeFileMax + 1);
    if (b.size() > kExchangeFileMax)
        return fail(QStringLiteral("файл больше 1 МБ"));
    return b;
}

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

const QString kMethod = QStringLiteral("method");

// Entries of a folder of the set, in name order, links left out.
QFileInfoList Entries(const QString &folder, QDir::Filters kind, const QStringList &patterns = {})
{
    QDir d(folder);
    d.setNameFilters(patterns);
    QFileInfoList out;
    for (const QFileInfo &fi : d.entryInfoList(kind | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name | QDir::IgnoreCase))
        if (!fi.isSymLink())
            out << fi;
    return out;
}

QFileInfoList IniFiles(const QString &folder)
{
    return Entries(folder, QDir::Files, {QStringLiteral("*.ini")});
}

QString MethodNameOf(const QString &path)
{
    const auto ini = ReadExchangeIni(path);
    return ini ? ini->Value(kMethod, QStringLiteral("MethodName")) : QString();
}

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
std::optional<int64_t> FreeMethodRow(db::Connection &c, db::Status &s)
{
    return FirstId(c, QStringLiteral("select * from methods where (length(Name) = 0) or (Name is NULL)"), {}, s);
}

int64_t UniversalModelId(db::Connection &c, db::Status &s)
{
    return FirstId(c, QStringLiteral("select id from akbmodeles where pos = :pos"), {{"pos", 0}}, s).value_or(0);
}

// Files of one import already told as skipped, so a file is told once.
using TToldFiles = QSet<QString>;

void TellSkipped(const TExchangeAsk &ask, TToldFiles &told, const QString &path, const QString &error)
{
    if (!told.contains(path))
        ask.Ok(QStringLiteral("Файл пропущен: ") + error);
    told.insert(path);
}

// Reads one method file into the target row as one unit. A file that
// cannot be taken is told and skipped; only a refused statement fails.
db::Status ImportFile(db::Connection &c, const QString &path, int64_t modelId, int64_t target,
                      const TExchangeAsk &ask, TToldFiles &told)
{
    QString error;
    auto m = ReadMethodFile(path, static_cast<int32_t>(modelId), static_cast<int32_t>(target), &error);
    if (!m) {
        TellSkipped(ask, told, path, error);
        return db::Status::Ok();
    }
    return StoreImportedMethod(c, *m);
}

// Why the link rewrite skips a method file: a file the reader refuses, or a
// link value (read as the rewrite reads it) outside its range. Empty when
// the file is taken.
QString LinkSkipReason(const QString &path, const TExchangeIni &ini)
{
    QString error;
    if (!ReadMethodFile(path, 0, 0, &error))
        return error;
    for (TMethodValue v : {TMethodValue::CycleCount, TMethodValue::Duration})
        if (QString e = RangeError(v, TruncKey(ini, kMethod, KeyOf(v).toLatin1().constData())); !e.isEmpty())
            return QFileInfo(path).fileName() + QStringLiteral(": ") + e;
    return {};
}

// The links of a model rewritten from its folder's method files.
db::Status FillModel(db::Connection &c, int64_t model, const QString &folder, const TExchangeAsk &ask,
                     TToldFiles &told)
{
    if (auto s = c.exec(QStringLiteral("update akbmethods set used=0 where (id_akbmodel = :id_akbmodel)"),
                        {{"id_akbmodel", qlonglong(model)}});
        !s)
        return s;
    for (const QFileInfo &fi : IniFiles(folder)) {
        const auto ini = ReadExchangeIni(fi.filePath());
        if (!ini)
            continue;
        const QString name = ini->Value(kMethod, QStringLiteral("MethodName"));
        if (name.isEmpty())
            continue;
        db::Status s;
        const auto m = MethodRowNamed(c, name, s);
        if (!s)
            return s;
        if (!m)
            continue;
        if (const QString why = LinkSkipReason(fi.filePath(), *ini); !why.isEmpty()) {
            TellSkipped(ask, told, fi.filePath(), why);
            continue;
        }
        if (s = c.exec(QStringLiteral("update akbmodeles set used=1, Voltage = :Voltage, Capacity = :Capacity "
                                      "where id = :id"),
                       {{"Voltage", RealKey(*ini, kMethod, "Voltage")},
                        {"Capacity", RealKey(*ini, kMethod, "Capacity")},
                        {"id", qlonglong(model)}});
            !s)
            return s;
        if (s = c.exec(QStringLiteral("update akbmethods set used=1, Currency = :Currency, CapacityProcent = "
                                      ":CapacityProcent, CycleCount = :CycleCount, Duration = :Duration where "
                                      "(id_akbmodel = :id_akbmodel) and (id_methods = :id_methods)"),
                       {{"Currency", RealKey(*ini, kMethod, "Currency")},
                        {"CapacityProcent", RealKey(*ini, kMethod, "CapacityProcent")},
                        {"CycleCount", TruncKey(*ini, kMethod, "CycleCount")},
                        {"Duration", TruncKey(*ini, kMethod, "Duration")},
                        {"id_akbmodel", qlonglong(model)},
                        {"id_methods", qlonglong(*m)}});
            !s)
            return s;
    }
    return db::Status::Ok();
}

// A new model after every other one, in its group, linked (hidden) to every
// library method. Its id through `model`.
db::Status CreateModel(db::Connection &c, const QString &name, int64_t group, int64_t &model)
{
    auto maxPos = db::query(c, QStringLiteral("select max(pos) as max_pos from akbmodeles"));
    if (!maxPos)
        return maxPos.status();
    const int64_t pos = db::AsInt(maxPos->at(0, "max_pos")) + 1;
    if (auto s = c.exec(QStringLiteral("INSERT INTO akbmodeles (id_modeltypes, used, pos, name) VALUES "
                                       "(:id_modeltypes, 1, :pos, :name)"),
                        {{"id_modeltypes", qlonglong(group)}, {"pos", qlonglong(pos)}, {"name", name}});
        !s)
        return s;
    auto maxId = db::query(c, QStringLiteral("select max(id) as max_id from akbmodeles"));
    if (!maxId)
        return maxId.status();
    model = db::AsInt(maxId->at(0, "max_id"));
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
    const QString text = DecodeUtf8OrCp1251(*bytes);
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = Fold(line.mid(1, line.size() - 2).toString());
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        auto &keys = ini.Sections[section];
        const QString key = Fold(line.left(eq).toString());
        if (!keys.contains(key))  // the first of repeated keys counts
            keys.insert(key, line.mid(eq + 1).trimmed().toString());
    }
    return ini;
}

QStringList ReadDescLines(const QString &path)
{
    const auto bytes = ReadSmallFile(path, nullptr);
    if (!bytes)
        return {};
    QString text = DecodeUtf8OrCp1251(*bytes);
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
    const int count = IntKey(*ini, kMethod, "StagesCount");
    if (count > kExchangeStagesMax) {
        if (error)
            *error = QFileInfo(path).fileName() + QStringLiteral(": число этапов ") + QString::number(count) +
                     QStringLiteral(" больше ") + QString::number(kExchangeStagesMax);
        return std::nullopt;
    }
    TMethodAKB m;
    m.GroupName = ini->Value(kMethod, QStringLiteral("GroupName"), QStringLiteral("Группа"));
    m.ModelName = ini->Value(kMethod, QStringLiteral("ModelName"), QStringLiteral("Все модели"));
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
        modeles.push_back({lines.first(), ModelExists(methods, lines.first()) ? 0 : 1, dir.filePath()});
    }
}

bool ModelExists(db::Connection &methods, const QString &name)
{
    auto r = db::query(methods, QStringLiteral("select count(*) as cnt from akbmodeles where Name = :ModelName"),
                       {{"ModelName", CleanName(name)}});
    return r && db::AsInt(r->at(0, "cnt")) > 0;
}

db::Result<int64_t> FindOrAddModelType(db::Connection &methods, const QString &typed)
{
    const QString name = CleanName(typed);
    db::Status s;
    const QString find = QStringLiteral("select * from modeltypes where Name = :Name");
    if (auto id = FirstId(methods, find, {{"Name", name}}, s))
        return *id;
    if (!s)
        return s.error();
    auto maxPos = db::query(methods, QStringLiteral("select max(pos) as max_pos from modeltypes"));
    if (!maxPos)
        return maxPos.error();
    const QVariant mp = maxPos->at(0, "max_pos");
    const int64_t pos = mp.isNull() ? 1 : db::AsInt(mp) + 1;
    if (auto i = methods.exec(QStringLiteral("INSERT INTO modeltypes (used, pos, name) VALUES (1, :pos, :name)"),
                              {{"pos", qlonglong(pos)}, {"name", name}});
        !i)
        return i.error();
    auto id = FirstId(methods, find, {{"Name", name}}, s);
    if (!s)
        return s.error();
    return id.value_or(-1);
}

db::Status StoreImportedMethod(db::Connection &methods, const TMethodAKB &m)
{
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
        if (auto s = methods.exec(QStringLiteral("update akbmethods set used = 1 where (id_akbmodel = :idModel) and "
                                                 "(id_methods = :idMethod)"),
                                  {{"idModel", m.ModelId}, {"idMethod", m.MethodId}});
            !s)
            return s;
        if (auto s = methods.exec(QStringLiteral("delete from stages where idMethod = :idMethod"),
                                  {{"idMethod", m.MethodId}});
            !s)
            return s;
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

void ImportMethods(db::Connection &methods, const TExchangeList &modeles, const TExchangeList &commonMethods,
                   const TExchangeAsk &ask)
{
    auto stop = [&](const db::Status &s, const QString &what) {
        ask.Error(QStringLiteral("Импорт остановлен (") + what + QStringLiteral("): ") + s.error().message);
    };
    db::Status s;
    TToldFiles told;
    const int64_t universal = UniversalModelId(methods, s);
    if (!s)
        return stop(s, QStringLiteral("модель \"Все модели\""));

    for (const TExchangeEntry &e : commonMethods) {
        if (e.ImageIndex != 1)
            continue;
        std::optional<int64_t> target = MethodRowNamed(methods, e.Caption, s);
        if (!s)
            return stop(s, e.Caption);
        if (target) {
            if (!ask.YesNo(QStringLiteral("Метод ") + e.Caption + QStringLiteral(" присутствует, заменить?")))
                continue;
        } else {
            target = FreeMethodRow(methods, s);
            if (!s)
                return stop(s, e.Caption);
            if (!target) {
                ask.Ok(QStringLiteral("Нет места для записи метода ") + e.Caption);
                continue;
            }
        }
        if (s = ImportFile(methods, e.Hint, universal, *target, ask, told); !s)
            return stop(s, e.Caption);
    }

    for (const TExchangeEntry &e : modeles) {
        if (e.ImageIndex != 1)
            continue;
        const QString folder = e.Hint;
        auto existing = ModelNamed(methods, e.Caption, s);
        if (!s)
            return stop(s, e.Caption);
        if (existing) {
            if (!ask.YesNo(QStringLiteral("Модель ") + e.Caption + QStringLiteral(" присутствует, заменить?")))
                continue;
            if (s = AsOneUnit(methods, [&] { return FillModel(methods, *existing, folder, ask, told); }); !s)
                return stop(s, e.Caption);
            continue;
        }
        for (const QFileInfo &fi : IniFiles(folder)) {
            const QString name = MethodNameOf(fi.filePath());
            if (name.isEmpty())
                continue;
            auto target = MethodRowNamed(methods, name, s);
            if (s && !target)
                target = FreeMethodRow(methods, s);
            if (!s)
                return stop(s, name);
            if (!target) {
                ask.Ok(QStringLiteral("Нет места для записи метода ") + name);
                continue;
            }
            if (s = ImportFile(methods, fi.filePath(), universal, *target, ask, told); !s)
                return stop(s, name);
        }
        // A model without a group line goes into the reader's default group,
        // so that the tree shows it.
        const QStringList desc = ReadDescLines(folder + QStringLiteral("/desc.txt"));
        const QString groupName = desc.size() >= 2 && !desc.at(1).trimmed().isEmpty() ? desc.at(1)
                                                                                       : QStringLiteral("Группа");
        s = AsOneUnit(methods, [&]() -> db::Status {
            auto group = FindOrAddModelType(methods, groupName);
            if (!group)
                return group.status();
            int64_t model = 0;
            if (auto c = CreateModel(methods, CleanName(e.Caption), *group, model); !c)
                return c;
            return FillModel(methods, model, folder, ask, told);
        });
        if (!s)
            return stop(s, e.Caption);
    }
}
