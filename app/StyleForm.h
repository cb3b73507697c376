#pragma once
// The interface dialog "Интерфейс": page "Настройки" with the three station
// items (full screen, spanning all screens, start with the desktop session)
// and page "Стиль" with one button per style file. Made once at start-up,
// shown modeless and on top by the main window. Its logic lives in
// TInterfaceSettings.
#include "app/InterfaceSettings.h"

#include <QDialog>
#include <QIcon>

#include <array>
#include <functional>
#include <vector>

class QButtonGroup;
class QFrame;
class QPushButton;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;

class TfrmStyle : public QDialog {
public:
    // Items of bgInterface, in order.
    enum Item { itRemoveTaskBar = 0, itStretchOnAllScreens = 1, itAutorun = 2 };

    TfrmStyle(const QString &programFolder, const QString &programPath, QWidget *parent = nullptr);

    // Set by the main window. ApplyPalette recolours the window and the
    // module panels after a style press (LightPalette is already set).
    // ApplyScreenLayout takes the two screen items on "Закрыть" and applies
    // full screen and spanning at once.
    std::function<void()> ApplyPalette;
    std::function<void(bool removeTaskBar, bool stretchOnAllScreens)> ApplyScreenLayout;

    // What the main window does to open the dialog: the style list rebuilt,
    // the items ticked from the two screen settings and the autostart entry,
    // then shown modeless, centred on the screen.
    void Open(bool removeTaskBar, bool stretchOnAllScreens);

    // Rebuilds bgStyles from the style files of the program folder.
    void FillStyleList();
    void SetTicked(int item, bool ticked);
    bool Ticked(int item) const;  // image index 1

    void bgStylesButtonClicked(int index);
    void bgInterfaceButtonClicked(int index);
    // Applies the three items and closes.
    void obCloseClick();

    QTabWidget *PageControl;
    QWidget *tsInterface;
    QWidget *tsStyle;
    QButtonGroup *bgInterface;
    QButtonGroup *bgStyles;
    QFrame *Panel_Button;
    QPushButton *obClose;
    std::array<QIcon, 2> imCheck;  // 0 not ticked, 1 ticked

    const TInterfaceSettings &Settings() const { return settings_; }

private:
    QPushButton *ItemButton(QWidget *parent, const QString &caption);

    TInterfaceSettings settings_;
    std::array<int, 3> imageIndex_{};
    std::vector<TStyleEntry> styles_;
    QScrollArea *styleScroll_;
    QWidget *styleList_;
    QVBoxLayout *styleLayout_;
};

// Made by the start-up; null until then and after the end.
extern TfrmStyle *frmStyle;
