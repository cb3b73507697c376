/*
 * Insert and Scalar run SQL on a db::Connection and report failures through non-fatal googletest
 * expectations that name the failing statement, so a test carries on after a bad row. Each row
 * struct holds defaults that make a valid row. Its Add function binds every field to a named
 * parameter and returns the new row id, which later builders take as a foreign key. DataTest makes
 * a fresh data module in its own temporary folder for each test and hands out its two connections.
 */
#pragma once
// Builders for the data tests: a temporary program folder with a data
// module, and rows inserted with only the columns a test cares about.
#include "data/dModule.h"
#include "platform/Db.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>

// Googletest finds these printers by argument-dependent lookup, so a failed comparison of QString
// or QVariant values shows their text rather than a raw byte dump.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }
// A null variant prints as NULL, so a missing value reads differently from an empty one.
inline void PrintTo(const QVariant &v, std::ostream *os)
{
    *os << (v.isNull() ? std::string("NULL") : v.toString().toStdString());
}

namespace fixture {

inline int64_t Insert(db::Connection &c, const QString &sql, const db::Params &p)
{
    // A failed statement marks the test failed but does not stop it; lastRowId is returned either
    // way.
    auto s = c.exec(sql, p);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message.toStdString()) << " in " << sql.toStdString();
    return c.lastRowId();
}

inline QVariant Scalar(db::Connection &c, const QString &sql, const db::Params &p = {})
{
    // Returns the first column of the first row. A failed query or an empty result gives a null
    // QVariant, which toInt and toString turn into 0 and an empty string.
    auto r = db::query(c, sql, p);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message.toStdString()) << " in " << sql.toStdString();
    if (!r.ok() || r->empty())
        return {};
    return r->rows[0][0];
}

// The defaults give a visible group (used 1); pos orders the groups.
struct Group {
    QString Name = QStringLiteral("group");
    int pos = 1;
    int used = 1;
};
inline int64_t AddGroup(db::Connection &c, const Group &g)
{
    return Insert(c, QStringLiteral("insert into modeltypes (used, pos, Name) values (:u, :p, :n)"),
                  {{"u", g.used}, {"p", g.pos}, {"n", g.Name}});
}

struct Model {
    QString Name = QStringLiteral("model");
    // The tests give group 0 to a model that is listed under every group.
    int64_t group = 0;
    int pos = 1;
    int used = 1;
    double Voltage = 12;
    double Capacity = 60;
};
inline int64_t AddModel(db::Connection &c, const Model &m)
{
    // Ids go in as qlonglong so the bound QVariant holds a 64-bit integer whatever type int64_t is
    // on the platform.
    return Insert(c,
                  QStringLiteral("insert into akbmodeles (id_modeltypes, used, pos, Name, Voltage, Capacity) "
                                 "values (:g, :u, :p, :n, :v, :c)"),
                  {{"g", qlonglong(m.group)}, {"u", m.used}, {"p", m.pos}, {"n", m.Name}, {"v", m.Voltage},
                   {"c", m.Capacity}});
}

struct Method {
    QString Name = QStringLiteral("method");
    int pos = 1;
    double Currency = 1;
    double Voltage = 2;
    double Capacity = 10;
    double CapacityProcent = 20;
    int CycleCount = 1;
    // In seconds: 36000 is 10 hours.
    double Duration = 36000;
};
inline int64_t AddMethod(db::Connection &c, const Method &m)
{
    return Insert(c,
                  QStringLiteral("insert into methods (pos, Name, Currency, Voltage, Capacity, CapacityProcent, "
                                 "CycleCount, Duration) values (:p, :n, :i, :v, :c, :pc, :cc, :d)"),
                  {{"p", m.pos}, {"n", m.Name}, {"i", m.Currency}, {"v", m.Voltage}, {"c", m.Capacity},
                   {"pc", m.CapacityProcent}, {"cc", m.CycleCount}, {"d", m.Duration}});
}

struct Link {
    int64_t model = 0;
    int64_t method = 0;
    int used = 1;
    double CapacityProcent = 10;
    double Currency = 99;  // never shown: the current follows capacity x percentage
};
inline int64_t AddLink(db::Connection &c, const Link &l)
{
    return Insert(c,
                  QStringLiteral("insert into akbmethods (id_akbmodel, id_methods, used, Currency, CapacityProcent) "
                                 "values (:a, :m, :u, :i, :pc)"),
                  {{"a", qlonglong(l.model)}, {"m", qlonglong(l.method)}, {"u", l.used}, {"i", l.Currency},
                   {"pc", l.CapacityProcent}});
}

// Charge, discharge and end values are fractions of the method row's current, voltage or capacity;
// EndTemperature is used as it stands.
struct Stage {
    int64_t method = 0;
    int pos = 1;
    int StageType = 0;
    double CurrencyCharge = 1;
    double VoltageCharge = 1;
    double CurrencyDischarge = 0.5;
    double VoltageDischarge = 0.8;
    int ChargeTime = 0;
    int DischargeTime = 0;
    int EndType = 1;
    double EndCurrency = 0.1;
    double EndVoltage = 1.2;
    double EndDeltaVoltage = 0.01;
    double EndTemperature = 45;
    double EndCapacity = 1.1;
    double EndDuration = 3600;
};
inline int64_t AddStage(db::Connection &c, const Stage &s)
{
    return Insert(c,
                  QStringLiteral(
                      "insert into stages (pos, idMethod, StageType, CurrencyCharge, VoltageCharge, "
                      "CurrencyDischarge, VoltageDischarge, ChargeTime, DischargeTime, EndType, EndCurrency, "
                      "EndVoltage, EndDeltaVoltage, EndTemperature, EndCapacity, EndDuration) values "
                      "(:p, :m, :t, :ic, :vc, :id, :vd, :ct, :dt, :et, :ei, :ev, :edv, :etp, :ec, :ed)"),
                  {{"p", s.pos}, {"m", qlonglong(s.method)}, {"t", s.StageType}, {"ic", s.CurrencyCharge},
                   {"vc", s.VoltageCharge}, {"id", s.CurrencyDischarge}, {"vd", s.VoltageDischarge},
                   {"ct", s.ChargeTime}, {"dt", s.DischargeTime}, {"et", s.EndType}, {"ei", s.EndCurrency},
                   {"ev", s.EndVoltage}, {"edv", s.EndDeltaVoltage}, {"etp", s.EndTemperature},
                   {"ec", s.EndCapacity}, {"ed", s.EndDuration}});
}

// A program folder with a data module on fresh files.
class DataTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body.
        ASSERT_TRUE(dir.isValid());
        auto r = TDM::Create(dir.path());
        ASSERT_TRUE(r.ok()) << r.error().message.toStdString();
        dm = std::move(r.value());
    }
    db::Connection &M() { return *dm->Connection; }
    db::Connection &A() { return *dm->AKBConnection; }
    // The universal entry is the model row with pos 0. A fresh module already holds it; the tests
    // never insert one.
    int64_t UniversalId() { return db::AsInt(Scalar(M(), "select id from akbmodeles where pos = 0")); }

    // Declared before dm, so dm is destroyed first and its database files close before the folder
    // is removed.
    QTemporaryDir dir;
    std::unique_ptr<TDM> dm;
};

}  // namespace fixture
