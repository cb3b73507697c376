// Modules that share a reason are named in one sentence, their numbers run
// together into ranges.
#include "app/CommandTexts.h"

#include <gtest/gtest.h>

namespace {

// Each row gives numbers and the exact text ModuleNumbersText must make: sorted, repeats dropped,
// runs of three or more joined by an en dash, pairs kept apart; e.g. {12, 3, 1, 2, 3, 9, 8, 7}
// sorts to 1, 2, 3, 7, 8, 9, 12 and gives the three groups shown.
TEST(CommandTexts, ModuleNumbersRunTogetherIntoRanges)
{
    const struct {
        const char *name;
        std::vector<int> numbers;
        const char *text;
    } rows[] = {
        {"none", {}, ""},
        {"one", {4}, "№4"},
        {"two_in_a_row_stay_apart", {1, 2}, "№1, №2"},
        {"three_in_a_row_are_a_range", {1, 2, 3}, "№1–№3"},
        {"range_and_a_stray", {1, 2, 3, 4, 5, 6, 7, 8, 9, 12}, "№1–№9, №12"},
        {"unsorted_with_repeats", {12, 3, 1, 2, 3, 9, 8, 7}, "№1–№3, №7–№9, №12"},
        {"all_sixteen", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "№1–№16"},
        {"gaps_everywhere", {2, 4, 6, 7, 16}, "№2, №4, №6, №7, №16"},
    };
    // SCOPED_TRACE names the failing row, since every row goes through the one EXPECT below.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ModuleNumbersText(r.numbers).toStdString(), r.text);
    }
}

// ReasonsByModulesText puts one line per distinct reason, in the order each reason first appears,
// with its modules' numbers run together as ModuleNumbersText does; no pairs give an empty string.
TEST(CommandTexts, OneLinePerReasonInTheOrderReasonsFirstCome)
{
    const QString noMethod = QStringLiteral("не указан метод");
    const QString silent = QStringLiteral("модуль не отвечает");
    const QString noCal = QStringLiteral("нет калибровки модуля");
    using Pairs = std::vector<std::pair<int, QString>>;
    const struct {
        const char *name;
        Pairs reasons;
        QString text;
    } rows[] = {
        {"none", {}, QString()},
        {"one_module", {{5, silent}}, QStringLiteral("№5: модуль не отвечает")},
        {"shared_reason_in_one_sentence",
         {{1, noMethod}, {2, noMethod}, {3, noMethod}, {4, noMethod}, {5, noMethod}, {6, noMethod}, {7, noMethod},
          {8, noMethod}, {9, noMethod}, {12, noMethod}},
         QStringLiteral("№1–№9, №12: не указан метод")},
        {"reasons_keep_their_first_order",
         {{2, silent}, {1, noMethod}, {3, silent}, {4, silent}, {16, noCal}, {5, noMethod}},
         QStringLiteral("№2–№4: модуль не отвечает\n№1, №5: не указан метод\n№16: нет калибровки модуля")},
        {"sixteen_modules_three_reasons",
         [&] {
             // Modules 1 to 8 are silent; from 9 on, odd numbers lack a method and even ones a
             // calibration, so the lines run silent, no method (first at 9), then no calibration
             // (first at 10).
             Pairs p;
             for (int n = 1; n <= 16; ++n)
                 p.push_back({n, n <= 8 ? silent : n % 2 ? noMethod : noCal});
             return p;
         }(),
         QStringLiteral("№1–№8: модуль не отвечает\n№9, №11, №13, №15: не указан метод\n"
                        "№10, №12, №14, №16: нет калибровки модуля")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(ReasonsByModulesText(r.reasons).toStdString(), r.text.toStdString());
    }
}

// What a wait for stops waits for: one sentence for each kind of module,
// in the number the modules take, and nothing when none waits.
TEST(CommandTexts, AWaitForStopsNamesEachKindOfModuleInItsOwnSentence)
{
    // By the rows, TStopsHeld holds modules going on despite the stop, modules whose stop is
    // unconfirmed, and silent modules; each non-empty list gets its own sentence, worded for one
    // module or several, and the silent one leaves out `what`.
    const QString what = QStringLiteral("Выход из программы");
    const struct {
        const char *name;
        TStopsHeld held;
        QString text;
    } rows[] = {
        {"none", {}, QString()},
        {"one going", {{3}, {}, {}},
         QStringLiteral("Выход из программы ждёт останова модуля №3: модуль отвечает и продолжает работу, "
                        "останов посылается снова.")},
        {"one not confirmed yet", {{}, {5}, {}}, QStringLiteral("Выход из программы ждёт подтверждения останова модуля №5.")},
        {"sixteen of every kind",
         {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {13, 14}, {15, 16}},
         QStringLiteral("Выход из программы ждёт останова модулей №1–№12: модули отвечают и продолжают работу, "
                        "останов посылается снова.\n"
                        "Выход из программы ждёт подтверждения останова модулей №13, №14.\n"
                        "Модули №15, №16 не отвечают: их останов не подтверждён.")},
        {"one silent", {{}, {}, {7}}, QStringLiteral("Модуль №7 не отвечает: его останов не подтверждён.")},
    };
    // Compared as std::string so that a mismatch prints both texts.
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(StopsWaitText(what, r.held).toStdString(), r.text.toStdString());
    }
}

}  // namespace
