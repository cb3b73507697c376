/*
 * Seeds a library of groups, models, methods and model-method links on the DataTest module, then
 * refreshes qModelTypes and moves to its first row. Tests position the model and method lists with
 * Goto, read stored values back through Scalar with Get and MethodValue, and compare two Snapshot
 * maps with Changed to see which cells an action wrote. ScriptedKeyboard hands out a TKeyboard
 * callback that answers each run from a queue and records what it was asked. The callback captures
 * the keyboard by pointer, so the keyboard must outlive whoever holds the callback.
 */
#pragma once
// A small method library on a fresh data module, with the lists positioned
// as the methods form finds them, and a keyboard that types for the
// operator.
#include "data/DataFixture.h"
#include "methods/MethodsCommon.h"

#include <deque>
#include <map>
#include <optional>

namespace fixture {

// Answers keyboard runs in order: a text is typed and accepted, nullopt
// cancels. Records the preset and mode of each run.
struct ScriptedKeyboard {
    // Answers are taken front first; a nullopt entry ends that run with false and leaves the
    // caller's text unchanged.
    std::deque<std::optional<QString>> answers;
    struct Seen {
        QString preset;
        int mode;
    };
    // Each preset is recorded as passed in, before an answer overwrites it.
    std::vector<Seen> seen;

    TKeyboard Fn()
    {
        // The run is pushed to seen before the queue is checked, so even an unexpected run is
        // recorded.
        return [this](QString &text, int mode) {
            seen.push_back({text, mode});
            if (answers.empty()) {
                // An empty queue is a non-fatal gtest failure, and the run is reported as
                // cancelled.
                ADD_FAILURE() << "unexpected keyboard run, preset " << text.toStdString();
                return false;
            }
            auto a = answers.front();
            answers.pop_front();
            if (!a)
                return false;
            text = *a;
            return true;
        };
    }
};

// Two groups (one hidden), models under them, three methods on the library.
class LibraryTest : public DataTest {
protected:
    void SetUp() override
    {
        DataTest::SetUp();
        // Links to this model get CapacityProcent 0, unlike the per-model overrides below.
        universal = UniversalId();
        g1 = AddGroup(M(), {.Name = "Свинец", .pos = 1});
        g2 = AddGroup(M(), {.Name = "Литий", .pos = 2});
        // used = 0 makes this the hidden group, and h1 under it gets no links.
        gHidden = AddGroup(M(), {.Name = "Скрытая", .pos = 3, .used = 0});
        a1 = AddModel(M(), {.Name = "A1", .group = g1, .pos = 1, .Voltage = 12, .Capacity = 60});
        // a2 is unused and, like h1, gets no links.
        a2 = AddModel(M(), {.Name = "A2", .group = g1, .pos = 2, .used = 0, .Voltage = 6, .Capacity = 4});
        a3 = AddModel(M(), {.Name = "A3", .group = g1, .pos = 3, .Voltage = 24, .Capacity = 100});
        b1 = AddModel(M(), {.Name = "B1", .group = g2, .pos = 1, .Voltage = 3.6, .Capacity = 2});
        h1 = AddModel(M(), {.Name = "H1", .group = gHidden, .pos = 1, .Voltage = 2, .Capacity = 1});
        m1 = AddMethod(M(), {.Name = "Заряд", .pos = 1, .Voltage = 2, .Capacity = 10, .CapacityProcent = 20});
        m2 = AddMethod(M(), {.Name = "Разряд", .pos = 2, .Voltage = 2, .Capacity = 10, .CapacityProcent = 30});
        m3 = AddMethod(M(), {.Name = "Импульс", .pos = 3, .Voltage = 2, .Capacity = 10, .CapacityProcent = 40});
        // Four links per method make 12 in all, and a1's link to m2 alone has used = 0, so a1 has
        // two used links while a3 and b1 have three each.
        for (int64_t m : {m1, m2, m3}) {
            AddLink(M(), {.model = universal, .method = m, .used = 1, .CapacityProcent = 0});
            AddLink(M(), {.model = a1, .method = m, .used = m == m2 ? 0 : 1, .CapacityProcent = 10});
            AddLink(M(), {.model = a3, .method = m, .used = 1, .CapacityProcent = 5});
            AddLink(M(), {.model = b1, .method = m, .used = 1, .CapacityProcent = 50});
        }
        // Runs after all inserts so the lists see the seeded rows.
        Reopen();
    }

    // The lists re-read from the first group, as at start-up.
    void Reopen()
    {
        // A fatal assertion here only leaves this helper, so the calling test goes on unless it
        // checks HasFatalFailure.
        ASSERT_TRUE(dm->qModelTypes.refresh().ok());
        ASSERT_TRUE(dm->qModelTypes.first().ok());
    }

    void Goto(int64_t model, int64_t method)
    {
        // The model is located before the method, and each locate must report a found row.
        ASSERT_TRUE(dm->qModeles.locate("id", qlonglong(model)).value());
        ASSERT_TRUE(dm->qMethodsAKB.locate("id", qlonglong(method)).value());
    }

    QVariant Get(const QString &sql, const db::Params &p = {}) { return Scalar(M(), sql, p); }
    // col is spliced into the SQL text and only the id is bound, so col must be a real column
    // name.
    double MethodValue(int64_t id, const char *col)
    {
        return Get(QStringLiteral("select %1 from methods where id = :id").arg(QLatin1String(col)),
                   {{"id", qlonglong(id)}})
            .toDouble();
    }

    // Every value a cell action may write, keyed "table.column".
    std::map<QString, QString> Snapshot(int64_t model, int64_t method)
    {
        std::map<QString, QString> v;
        const db::Params mm{{"m", qlonglong(method)}, {"a", qlonglong(model)}};
        const db::Params m{{"m", qlonglong(method)}}, a{{"a", qlonglong(model)}};
        for (const char *c : {"Currency", "CapacityProcent", "Voltage", "Capacity"})
            v[QStringLiteral("method.") + c] =
                Get(QStringLiteral("select %1 from methods where id = :m").arg(c), m).toString();
        for (const char *c : {"Currency", "CapacityProcent", "used"})
            v[QStringLiteral("link.") + c] =
                Get(QStringLiteral("select %1 from akbmethods where id_akbmodel = :a and id_methods = :m").arg(c), mm)
                    .toString();
        for (const char *c : {"Voltage", "Capacity"})
            v[QStringLiteral("model.") + c] =
                Get(QStringLiteral("select %1 from akbmodeles where id = :a").arg(c), a).toString();
        v["otherLinks.Currency"] =
            Get("select group_concat(Currency) from akbmethods where id_akbmodel = :a and id_methods <> :m", mm)
                .toString();
        return v;
    }
    // Walks a's keys and reads b with at(), which throws on a missing key, so both maps should
    // come from Snapshot; names come out in the map's sorted key order.
    static QStringList Changed(const std::map<QString, QString> &a, const std::map<QString, QString> &b)
    {
        QStringList out;
        for (const auto &[k, v] : a)
            if (b.at(k) != v)
                out << k;
        return out;
    }


public:
    // These ids are set in SetUp and stay 0 until then.
    int64_t universal = 0, g1 = 0, g2 = 0, gHidden = 0, a1 = 0, a2 = 0, a3 = 0, b1 = 0, h1 = 0;
    int64_t m1 = 0, m2 = 0, m3 = 0;

protected:
    // Tests install this through kbd.Fn() where a TKeyboard is taken.
    ScriptedKeyboard kbd;
};

}  // namespace fixture
