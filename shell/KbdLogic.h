#pragma once
// What the on-screen keyboard computes, without widgets: the key filter of
// each input mode, typing into an edit line, the separator normalisation on
// OK, the grid-cell rule, and the keyboard's own English/Russian layout.
// The system keyboard layout is never touched.
#include <QChar>
#include <QString>
#include <optional>
#include <vector>

// Input mode of an entry: which pad is shown and which keys are accepted.
enum TKbdMode : int {
    kmText = 0,            // full keyboard, every key
    kmReal = 1,            // digits, one separator, '-' at the start
    kmUnsignedReal = 2,    // digits, one separator
    kmInteger = 3,         // digits, '-' at the start
    kmUnsignedInteger = 4, // digits
    kmDotted = 5,          // digits and '.'
};

// An edit line as the filter sees it; with no selection selStart is the caret.
struct KbdEdit {
    QString text;
    int selStart = 0;
    int selLength = 0;
    int maxLength = 32767; // the line's own limit (QLineEdit's default)
};

struct KbdKeyResult {
    bool accepted = false;
    QString text;  // the line after the key
    int caret = 0; // the caret after the key
};

enum class KbdKeyKind { Char, Space, Backspace, Shift, Left, Right, Ok, Cancel };

// One key of a touch pad. Places are in half-key columns and whole rows.
struct KbdKey {
    KbdKeyKind kind = KbdKeyKind::Char;
    char16_t en = 0, enShift = 0; // English layout, plain and shifted
    char16_t ru = 0, ruShift = 0; // Russian layout, plain and shifted
    int col = 0, row = 0, span = 2;
};

class KbdLogic
{
public:
    static constexpr char16_t DecimalSeparator = u'.';
    static constexpr int Rows = 5;
    static constexpr int FullColumns = 30; // half-key columns of the full keyboard
    static constexpr int PadColumns = 8;   // half-key columns of the number pad
    static const QString LayoutEnglish;    // "00000409"
    static const QString LayoutRussian;    // "00000419"

    // The key as it may be typed into the line in a numeric mode, or nothing
    // when the mode refuses it. The key replaces the selection, so the rules
    // look at the line without it: "6.0" selected in full takes a '.'.
    // Mode 0 is not a filtering mode and refuses here; TypeKey lets
    // everything through in it.
    static std::optional<QChar> FilterKey(const KbdEdit &edit, QChar key, int mode);
    // One key typed into the line: filtered unless mode 0, then it replaces the
    // selection; backspace deletes the selection or the character before the
    // caret. A character that would make the line longer than its limit is refused.
    static KbdKeyResult TypeKey(const KbdEdit &edit, QChar key, int mode);
    // The separator rule applied when the entry is accepted.
    static QString Normalise(const QString &text, int mode);

    // A grid cell is edited only outside the fixed rows and columns and inside the grid.
    static bool GridCellEditable(int row, int col, int rowCount, int colCount, int fixedRows,
                                 int fixedCols);
    // An accepted grid entry is written only when it is "0" or a number other than 0.
    static bool GridTakesText(const QString &text);

    // Caption of the layout button for the active layout; an unknown layout
    // leaves `caption` as it is.
    static QString CaptionForLayout(const QString &layoutName, const QString &caption);
    // The layout a press of the layout button activates.
    static QString LayoutForClick(const QString &caption);

    static const std::vector<KbdKey> &FullKeys();
    static const std::vector<KbdKey> &PadKeys();

    // The keyboard's own state.
    const QString &ActiveLayout() const { return layout_; }
    // Only our two layouts exist; any other name is ignored (returns false).
    bool ActivateLayout(const QString &name);
    bool Shift() const { return shift_; }
    void SetShift(bool on) { shift_ = on; }
    // The character a Char or Space key types in the present layout and shift.
    QChar KeyChar(const KbdKey &key) const;
    // The key's caption in the present layout and shift.
    QString KeyCaption(const KbdKey &key) const;

private:
    QString layout_ = LayoutEnglish;
    bool shift_ = false;
};
