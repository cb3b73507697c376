/*
 * Pins down the on-screen keyboard's rules without any widgets. It covers which keys each input
 * mode lets through and what the line becomes, how Normalise tidies an entry, the grid cell rules,
 * the layout caption and switch, and where keys lie on the full keyboard and the pad. TypeKey
 * takes a KbdEdit (text, selection start and length, limit), a character and a mode. It returns
 * whether the key was taken, with the new text and caret. The sequence tests feed each taken
 * result back as the next edit with a bare caret.
 */
#include "shell/KbdLogic.h"

#include <gtest/gtest.h>
#include <QSet>
#include <set>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// One key pressed on one line in one mode, with the outcome TypeKey must give; the name goes to
// SCOPED_TRACE so a failing row can be told apart.
struct KeyRow {
    const char *name;
    int mode;
    const char16_t *text;
    // A selection length of 0 is a bare caret at selStart; a longer one is the range the key
    // replaces, so "12.5" with 2, 1 has the dot selected and a comma typed over it is taken.
    int selStart, selLength;
    char16_t key;
    bool accepted;
    const char16_t *after; // line after the key (unchanged when refused)
    int caret;             // caret after the key (only checked when accepted)
    int maxLength = 32767; // the line's limit
};

// One key on one line, for every mode.
const KeyRow kKeyRows[] = {
    // signed real
    {"real_digit_into_empty", kmReal, u"", 0, 0, u'7', true, u"7", 1},
    {"real_dot_after_digits", kmReal, u"12", 2, 0, u'.', true, u"12.", 3},
    {"real_comma_becomes_dot", kmReal, u"12", 2, 0, u',', true, u"12.", 3},
    {"real_second_dot_refused", kmReal, u"12.5", 4, 0, u'.', false, u"12.5", 0},
    // the key replaces the selection: the rules look at the line without it
    {"real_sep_replaces_whole_selection", kmReal, u"12.5", 0, 4, u',', true, u".", 1},
    {"real_sep_replaces_selected_separator", kmReal, u"12.5", 2, 1, u',', true, u"12.5", 3},
    {"real_sep_refused_when_separator_outside_selection", kmReal, u"12.5", 0, 2, u'.', false, u"12.5", 0},
    {"real_comma_counts_as_separator", kmReal, u"1,5", 3, 0, u'.', false, u"1,5", 0},
    {"real_minus_at_start", kmReal, u"5", 0, 0, u'-', true, u"-5", 1},
    {"real_minus_after_digit_refused", kmReal, u"5", 1, 0, u'-', false, u"5", 0},
    {"real_minus_replaces_whole_selection", kmReal, u"-5", 0, 2, u'-', true, u"-", 1},
    {"real_minus_over_selected_minus", kmReal, u"-5", 0, 1, u'-', true, u"-5", 1},
    {"real_minus_at_caret_before_minus_refused", kmReal, u"-5", 0, 0, u'-', false, u"-5", 0},
    {"real_minus_refused_when_rest_holds_one", kmReal, u"1-2", 0, 1, u'-', false, u"1-2", 0},
    {"real_minus_over_selection_not_at_start_refused", kmReal, u"12", 1, 1, u'-', false, u"12", 0},
    {"real_minus_replaces_selection_at_start", kmReal, u"5", 0, 1, u'-', true, u"-", 1},
    {"real_letter_refused", kmReal, u"1", 1, 0, u'e', false, u"1", 0},
    {"real_space_refused", kmReal, u"1", 1, 0, u' ', false, u"1", 0},
    // unsigned real
    {"ureal_comma_becomes_dot", kmUnsignedReal, u"1", 1, 0, u',', true, u"1.", 2},
    {"ureal_minus_refused", kmUnsignedReal, u"5", 0, 0, u'-', false, u"5", 0},
    {"ureal_second_sep_refused", kmUnsignedReal, u"0.5", 1, 0, u',', false, u"0.5", 0},
    {"ureal_dot_replaces_selected_value", kmUnsignedReal, u"6.0", 0, 3, u'.', true, u".", 1},
    {"ureal_sep_over_selected_tail", kmUnsignedReal, u"1,25", 1, 3, u'.', true, u"1.", 2},
    // signed integer
    {"int_minus_at_start", kmInteger, u"12", 0, 0, u'-', true, u"-12", 1},
    {"int_dot_refused", kmInteger, u"12", 2, 0, u'.', false, u"12", 0},
    {"int_comma_refused", kmInteger, u"12", 2, 0, u',', false, u"12", 0},
    {"int_minus_replaces_whole_selection", kmInteger, u"-5", 0, 2, u'-', true, u"-", 1},
    // unsigned integer
    {"uint_digit_inserted_mid", kmUnsignedInteger, u"19", 1, 0, u'5', true, u"159", 2},
    {"uint_digit_replaces_selection", kmUnsignedInteger, u"999", 0, 3, u'5', true, u"5", 1},
    {"uint_minus_refused", kmUnsignedInteger, u"", 0, 0, u'-', false, u"", 0},
    {"uint_dot_refused", kmUnsignedInteger, u"1", 1, 0, u'.', false, u"1", 0},
    {"uint_comma_refused", kmUnsignedInteger, u"1", 1, 0, u',', false, u"1", 0},
    {"uint_non_ascii_digit_refused", kmUnsignedInteger, u"1", 1, 0, u'\u0663', false, u"1", 0},
    // dotted
    {"dotted_many_dots", kmDotted, u"10.2", 4, 0, u'.', true, u"10.2.", 5},
    {"dotted_comma_refused", kmDotted, u"10", 2, 0, u',', false, u"10", 0},
    {"dotted_minus_refused", kmDotted, u"", 0, 0, u'-', false, u"", 0},
    // full keyboard
    {"text_cyrillic", kmText, u"ab", 2, 0, u'Ж', true, u"abЖ", 3},
    {"text_minus_anywhere", kmText, u"ab", 1, 0, u'-', true, u"a-b", 2},
    {"text_comma_kept", kmText, u"1", 1, 0, u',', true, u"1,", 2},
    // control characters always pass
    {"backspace_deletes_before_caret", kmUnsignedInteger, u"123", 3, 0, u'\b', true, u"12", 2},
    {"backspace_deletes_selection", kmUnsignedInteger, u"123", 1, 1, u'\b', true, u"13", 1},
    {"backspace_at_start_changes_nothing", kmReal, u"12", 0, 0, u'\b', true, u"12", 0},
    {"backspace_whole_selection", kmText, u"abc", 0, 4, u'\b', true, u"", 0},
    // the line's limit, judged after the key has replaced the selection
    {"length_full_line_refuses_digit", kmUnsignedInteger, u"1234", 4, 0, u'5', false, u"1234", 0, 4},
    {"length_full_line_refuses_letter", kmText, u"ab", 1, 0, u'c', false, u"ab", 0, 2},
    {"length_key_replaces_whole_selection", kmUnsignedInteger, u"1234", 0, 4, u'5', true, u"5", 1, 4},
    {"length_key_replaces_one_selected", kmText, u"abcd", 1, 1, u'x', true, u"axcd", 2, 4},
    {"length_sep_over_selected_digit", kmReal, u"12", 1, 1, u'.', true, u"1.", 2, 2},
    {"length_backspace_on_full_line", kmText, u"abcd", 4, 0, u'\b', true, u"abc", 3, 4},
    // unknown mode refuses every printable key
    {"unknown_mode_refuses_digit", 7, u"1", 1, 0, u'2', false, u"1", 0},
    {"unknown_mode_backspace", 7, u"1", 1, 0, u'\b', true, u"", 0},
};

} // namespace

TEST(KbdLogic, KeyFilterTable)
{
    for (const KeyRow &r : kKeyRows) {
        SCOPED_TRACE(r.name);
        const KbdEdit e{QString::fromUtf16(r.text), r.selStart, r.selLength, r.maxLength};
        const KbdKeyResult res = KbdLogic::TypeKey(e, QChar(r.key), r.mode);
        EXPECT_EQ(res.accepted, r.accepted);
        // The text is compared for refused keys too, which holds TypeKey to handing back the line
        // exactly as it was when it says no.
        EXPECT_EQ(res.text, QString::fromUtf16(r.after));
        if (r.accepted) {
            EXPECT_EQ(res.caret, r.caret);
        }
    }
}

TEST(KbdLogic, FilterKeyRefusesEverythingInTextModeButControls)
{
    // Mode 0 is not a filtering mode: its keys never reach the filter.
    EXPECT_FALSE(KbdLogic::FilterKey({u"x"_s, 1, 0}, u'a', kmText).has_value());
    // A carriage return comes back as itself even here, in line with the table's rule that control
    // characters always pass.
    EXPECT_EQ(KbdLogic::FilterKey({u"x"_s, 1, 0}, u'\r', kmText), QChar(u'\r'));
}

// Whole entries typed one key at a time from an empty line, refused keys simply dropped; for "1-2"
// in the real mode the minus after a digit is refused, leaving "12".
TEST(KbdLogic, TypingSequences)
{
    struct Row {
        const char *name;
        int mode;
        const char16_t *keys;
        const char16_t *result;
    } rows[] = {
        {"ureal_comma_typed_as_dot", kmUnsignedReal, u"1,5", u"1.5"},
        {"real_negative", kmReal, u"-1,5", u"-1.5"},
        {"real_minus_only_first", kmReal, u"1-2", u"12"},
        {"real_one_separator", kmReal, u"1.2,3", u"1.23"},
        {"int_double_minus", kmInteger, u"--5", u"-5"},
        {"dotted_ip", kmDotted, u"192.168,0.1", u"192.1680.1"},
        {"uint_junk", kmUnsignedInteger, u"a1-b2.c3", u"123"},
        {"text_everything", kmText, u"Ab-1,5 Я", u"Ab-1,5 Я"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        KbdEdit e;
        for (const char16_t *k = r.keys; *k; ++k) {
            const KbdKeyResult res = KbdLogic::TypeKey(e, QChar(*k), r.mode);
            // Only a taken key moves the edit on: its text and caret become the new line and the
            // selection collapses to length 0.
            if (res.accepted)
                e = {res.text, res.caret, 0};
        }
        // The raw text is compared, without Normalise, so "192.168,0.1" in the dotted mode shows
        // the comma refused and gives "192.1680.1".
        EXPECT_EQ(e.text, QString::fromUtf16(r.result));
    }
}

// The keyboard opens with the old value selected in full: the first keys
// replace it, and an entry the empty line would take is taken over it too.
TEST(KbdLogic, TypingOverTheSelectedOldValue)
{
    struct Row {
        const char *name;
        int mode;
        const char16_t *old;
        const char16_t *keys;
        const char16_t *result;
    } rows[] = {
        {"ureal_point_five_over_a_separator", kmUnsignedReal, u"6.0", u".5", u".5"},
        {"ureal_comma_five_over_a_comma", kmUnsignedReal, u"6,0", u",5", u".5"},
        {"ureal_point_alone", kmUnsignedReal, u"12.5", u".", u"."},
        {"real_negative_over_a_negative", kmReal, u"-2.5", u"-.5", u"-.5"},
        {"real_second_separator_still_refused", kmReal, u"6.0", u"1.2.3", u"1.23"},
        {"int_negative_over_a_negative", kmInteger, u"-5", u"-7", u"-7"},
        {"int_minus_after_a_digit_refused", kmInteger, u"-5", u"7-", u"7"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const QString old = QString::fromUtf16(r.old);
        // The whole old value is selected, as when the keyboard opens, so the first key judges the
        // line as if it were empty.
        KbdEdit e{old, 0, int(old.size())};
        for (const char16_t *k = r.keys; *k; ++k) {
            // Tracing "1.2.3" over "6.0" in the real mode: '1' replaces the selection giving "1",
            // then "1.", then "1.2"; the second '.' is refused and '3' gives "1.23".
            const KbdKeyResult res = KbdLogic::TypeKey(e, QChar(*k), r.mode);
            if (res.accepted)
                e = {res.text, res.caret, 0};
        }
        // Compared after Normalise, as on accept; in the unsigned real mode ",5" over "6,0"
        // already types its comma as a dot, so ".5" is expected.
        EXPECT_EQ(KbdLogic::Normalise(e.text, r.mode), QString::fromUtf16(r.result));
    }
}

// The dotted mode turns every comma into a dot; the real modes turn only the first comma, and only
// with no dot before it. The integer modes turn a comma in a preset value into a dot. The text
// mode, an unknown mode and the empty line are left alone.
TEST(KbdLogic, NormaliseOnAccept)
{
    struct Row {
        const char *name;
        int mode;
        const char16_t *in;
        const char16_t *out;
    } rows[] = {
        {"dotted_all_commas", kmDotted, u"10,2,3", u"10.2.3"},
        {"real_comma", kmReal, u"1,5", u"1.5"},
        {"real_dot_first_wins", kmReal, u"1.2,3", u"1.2,3"},
        {"real_only_first_comma", kmReal, u"1,2,3", u"1.2,3"},
        {"ureal_leading_comma", kmUnsignedReal, u",5", u".5"},
        {"int_comma_preset", kmInteger, u"-7,0", u"-7.0"},
        {"uint_comma_preset", kmUnsignedInteger, u"12,5", u"12.5"},
        {"uint_plain", kmUnsignedInteger, u"7", u"7"},
        {"text_unchanged", kmText, u"1,5", u"1,5"},
        {"unknown_mode_unchanged", 9, u"1,5", u"1,5"},
        {"empty", kmReal, u"", u""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(KbdLogic::Normalise(QString::fromUtf16(r.in), r.mode), QString::fromUtf16(r.out));
    }
}

// Arguments are row, column, row count, column count, fixed rows and fixed columns; a cell is
// editable only past the fixed ones and before the counts.
TEST(KbdLogic, GridCellRule)
{
    // rows 5, cols 4, one fixed row and one fixed column
    EXPECT_TRUE(KbdLogic::GridCellEditable(1, 1, 5, 4, 1, 1));
    EXPECT_TRUE(KbdLogic::GridCellEditable(4, 3, 5, 4, 1, 1));
    EXPECT_FALSE(KbdLogic::GridCellEditable(0, 1, 5, 4, 1, 1)); // fixed row
    EXPECT_FALSE(KbdLogic::GridCellEditable(1, 0, 5, 4, 1, 1)); // fixed column
    EXPECT_FALSE(KbdLogic::GridCellEditable(5, 1, 5, 4, 1, 1)); // past the last row
    EXPECT_FALSE(KbdLogic::GridCellEditable(1, 4, 5, 4, 1, 1)); // past the last column
    EXPECT_FALSE(KbdLogic::GridCellEditable(-1, -1, 5, 4, 0, 0)); // no current cell

    // As this table fixes it: a plain "0", signed and decimal numbers and an exponent are taken;
    // the empty text, other spellings of zero, a comma, nan, inf and trailing letters are not.
    const std::pair<const char *, bool> texts[] = {
        {"0", true},     {"5", true},      {"-3", true},    {"12.5", true},  {"1e3", true},
        {"", false},     {"0.0", false},   {"00", false},   {"-0", false},   {"abc", false},
        {"1,5", false},  {"nan", false},   {"inf", false},  {"12abc", false},
    };
    for (const auto &[text, takes] : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(KbdLogic::GridTakesText(QString::fromLatin1(text)), takes);
    }
}

TEST(KbdLogic, LayoutCaptionAndSwitch)
{
    // CaptionForLayout takes a layout identifier and the caption now shown; these two identifiers
    // give "ENG" and "РУС", and any other, the empty one included, keeps the caption passed in.
    EXPECT_EQ(KbdLogic::CaptionForLayout(u"00000409"_s, u"РУС"_s), u"ENG"_s);
    EXPECT_EQ(KbdLogic::CaptionForLayout(u"00000419"_s, u"ENG"_s), u"РУС"_s);
    for (const char *other : {"00000407", "0000040C", "", "00010409"})
        EXPECT_EQ(KbdLogic::CaptionForLayout(QString::fromLatin1(other), u"РУС"_s), u"РУС"_s)
            << other;

    // A click on the caption asks for the other layout: "ENG" on the button switches to Russian,
    // "РУС" back to English.
    EXPECT_EQ(KbdLogic::LayoutForClick(u"ENG"_s), KbdLogic::LayoutRussian);
    EXPECT_EQ(KbdLogic::LayoutForClick(u"РУС"_s), KbdLogic::LayoutEnglish);

    // A fresh KbdLogic starts on English; ActivateLayout returns false for an identifier it does
    // not know and keeps the active layout.
    KbdLogic k;
    EXPECT_EQ(k.ActiveLayout(), KbdLogic::LayoutEnglish);
    EXPECT_FALSE(k.ActivateLayout(u"00000407"_s));
    EXPECT_EQ(k.ActiveLayout(), KbdLogic::LayoutEnglish);
    EXPECT_TRUE(k.ActivateLayout(KbdLogic::LayoutRussian));
    EXPECT_EQ(k.ActiveLayout(), KbdLogic::LayoutRussian);
}

// Every letter of both alphabets can be typed, in both cases, and no two keys
// share a place on the pad.
TEST(KbdLogic, FullKeyboardCoversBothAlphabets)
{
    // Only Char and Space keys are read, in both shift states, so the set holds every character
    // that layout can type.
    for (const QString &layout : {KbdLogic::LayoutEnglish, KbdLogic::LayoutRussian}) {
        SCOPED_TRACE(layout.toStdString());
        KbdLogic k;
        k.ActivateLayout(layout);
        QSet<QChar> typed;
        for (bool shift : {false, true}) {
            k.SetShift(shift);
            for (const KbdKey &key : KbdLogic::FullKeys())
                if (key.kind == KbdKeyKind::Char || key.kind == KbdKeyKind::Space)
                    typed.insert(k.KeyChar(key));
        }
        const QString letters = layout == KbdLogic::LayoutRussian
                                    ? u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя"_s
                                    : u"abcdefghijklmnopqrstuvwxyz"_s;
        for (QChar c : letters + letters.toUpper() + u"0123456789.,- "_s)
            EXPECT_TRUE(typed.contains(c)) << QString(c).toStdString();
    }

    // The same geometry checks run on both key lists, each against its own column count, picked by
    // comparing the list's address.
    for (const auto *keys : {&KbdLogic::FullKeys(), &KbdLogic::PadKeys()}) {
        const int cols = keys == &KbdLogic::FullKeys() ? KbdLogic::FullColumns : KbdLogic::PadColumns;
        std::set<std::pair<int, int>> cells;
        for (const KbdKey &key : *keys) {
            EXPECT_GE(key.col, 0);
            EXPECT_LE(key.col + key.span, cols);
            EXPECT_LT(key.row, KbdLogic::Rows);
            // Each covered cell goes into the set; insert reports false for a cell already taken,
            // which is an overlap.
            for (int c = key.col; c < key.col + key.span; ++c)
                EXPECT_TRUE(cells.insert({key.row, c}).second) << "overlap at " << key.row << "," << c;
        }
    }
}
