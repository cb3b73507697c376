/*
 * Builds the interface dialog's widgets in code: a tab widget with a page of three toggle items, a
 * scrolling page of style buttons, and a bottom bar holding the close button. Item ticks live in
 * imageIndex_ and are mirrored as icons from imCheck. A press on an item only flips that tick; the
 * ticks reach settings_ and ApplyScreenLayout in obCloseClick. A style press goes straight to
 * settings_.ChooseStyle and then to ApplyPalette. Open rebuilds the style list and sets the ticks
 * before the dialog is shown.
 */
#include "app/StyleForm.h"

#include "platform/StyleManager.h"
#include "shell/Boxes.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

TfrmStyle *frmStyle = nullptr;

namespace {

constexpr int kClientW = 531;
constexpr int kClientH = 330;
constexpr int kFontPx = 27;
constexpr int kItemW = 500;
constexpr int kItemH = 75;
// Height of the bottom bar. The close button is 6 px shorter (49 px) so that it fits inside the
// bar's 3 px top and bottom margins.
constexpr int kButtonBarH = 55;
constexpr int kCheckPx = 32;

constexpr Qt::WindowFlags kFlags =
    Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint;

// A box, empty, ticked or crossed, legible on the light and the dark style alike.
QIcon CheckImage(bool ticked, bool crossed = false)
{
    QPixmap p(kCheckPx, kCheckPx);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(0x2a, 0x68, 0xb0), 3));
    g.setBrush(Qt::white);
    // The 3 px pen straddles the rectangle edge, so a 2.5 px inset keeps the stroke within the
    // pixmap: the edges at 2.5 and 29.5 are drawn from 1 to 31 of the 32 px.
    g.drawRoundedRect(QRectF(2.5, 2.5, kCheckPx - 5, kCheckPx - 5), 4, 4);
    if (ticked) {
        g.setPen(QPen(QColor(0x10, 0x10, 0x10), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Points are in pixmap pixels, scaled to the 32 px box.
        const QPointF tick[] = {{8, 16.5}, {14, 23}, {25, 9}};
        g.drawPolyline(tick, 3);
    }
    if (crossed) {
        g.setPen(QPen(QColor(0xc0, 0x20, 0x20), 4, Qt::SolidLine, Qt::RoundCap));
        g.drawLine(QPointF(10, 10), QPointF(22, 22));
        g.drawLine(QPointF(22, 10), QPointF(10, 22));
    }
    // The painter must finish before the pixmap is copied into the icon.
    g.end();
    QIcon icon;
    // The same picture when the button is disabled or pressed.
    for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected})
        icon.addPixmap(p, mode);
    return icon;
}

// A button of one fixed size, whatever minimum a program-wide style sheet
// gives push buttons (a layout would squeeze it down to that minimum).
class TFixedButton final : public QPushButton {
public:
    TFixedButton(const QString &caption, QSize size, QWidget *parent) : QPushButton(caption, parent), size_(size)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setMaximumSize(size);
    }
    QSize sizeHint() const override { return size_; }
    QSize minimumSizeHint() const override { return size_; }

protected:
    // A style sheet sets the minimum size when it polishes the button; the
    // fixed size is put back after it.
    bool event(QEvent *e) override
    {
        const bool done = QPushButton::event(e);
        // Runs after the base handler, so the minimum a style sheet set during polishing is
        // overwritten with the fixed size. The comparison skips calls that would change nothing.
        if ((e->type() == QEvent::Polish || e->type() == QEvent::StyleChange) && minimumSize() != size_)
            setMinimumSize(size_);
        return done;
    }

private:
    QSize size_;
};

}  // namespace

TfrmStyle::TfrmStyle(const QString &programFolder, const QString &programPath, QWidget *parent)
    : QDialog(parent), settings_(programFolder, programPath)
{
    setObjectName(QStringLiteral("frmStyle"));
    setWindowFlags(kFlags);
    setWindowTitle(QStringLiteral("Интерфейс"));
    SetWidgetFont(this, QStringLiteral("DejaVu Sans"), kFontPx);
    setMinimumSize(kClientW, kClientH);
    // Index 0 is the empty box and index 1 the ticked one, matching the values stored in
    // imageIndex_.
    imCheck = {CheckImage(false), CheckImage(true)};

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    root->addWidget(PageControl, 1);

    // "Настройки": the three items.
    tsInterface = new QWidget;
    tsInterface->setObjectName(QStringLiteral("tsInterface"));
    auto *items = new QVBoxLayout(tsInterface);
    items->setContentsMargins(8, 8, 8, 8);
    items->setSpacing(4);
    bgInterface = new QButtonGroup(this);
    bgInterface->setObjectName(QStringLiteral("bgInterface"));
    const QString captions[] = {QStringLiteral(" Убрать панель задач"), QStringLiteral(" Растянуть на все экраны"),
                                QStringLiteral(" Запуск при входе в систему")};
    // The button ids 0..2 equal the Item values, so bgInterface->button(item) in SetTicked finds
    // the right button.
    for (int i = 0; i < 3; ++i) {
        QPushButton *b = ItemButton(tsInterface, captions[i]);
        b->setIcon(imCheck[0]);
        bgInterface->addButton(b, i);
        items->addWidget(b, 0, Qt::AlignHCenter);
    }
    items->addStretch(1);
    connect(bgInterface, &QButtonGroup::idClicked, this, [this](int id) { bgInterfaceButtonClicked(id); });
    PageControl->addTab(tsInterface, QStringLiteral("Настройки"));

    // "Стиль": one button per style file.
    tsStyle = new QWidget;
    tsStyle->setObjectName(QStringLiteral("tsStyle"));
    auto *stylePage = new QVBoxLayout(tsStyle);
    stylePage->setContentsMargins(0, 0, 0, 0);
    styleScroll_ = new QScrollArea(tsStyle);
    styleScroll_->setWidgetResizable(true);
    styleScroll_->setFrameShape(QFrame::NoFrame);
    styleScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Many styles scroll with a bar wide enough for a finger.
    styleScroll_->setStyleSheet(QStringLiteral("QScrollBar:vertical { width: 40px; }"));
    styleList_ = new QWidget;
    styleLayout_ = new QVBoxLayout(styleList_);
    styleLayout_->setContentsMargins(8, 8, 8, 8);
    styleLayout_->setSpacing(4);
    // The stretch is added first. FillStyleList inserts each button at index i, which keeps the
    // buttons above the stretch and packed at the top.
    styleLayout_->addStretch(1);
    styleScroll_->setWidget(styleList_);
    // Room for the full button width beside the bar once the list scrolls.
    styleList_->setMinimumWidth(kItemW + 16);
    // 500 px item width + 16 px of list margins + 40 px scroll bar + 4 px spare = 560 px, so no
    // button is clipped once the bar appears.
    styleScroll_->setMinimumWidth(kItemW + 16 + 40 + 4);
    stylePage->addWidget(styleScroll_);
    bgStyles = new QButtonGroup(this);
    bgStyles->setObjectName(QStringLiteral("bgStyles"));
    connect(bgStyles, &QButtonGroup::idClicked, this, [this](int id) { bgStylesButtonClicked(id); });
    PageControl->addTab(tsStyle, QStringLiteral("Стиль"));
    PageControl->setCurrentWidget(tsStyle);

    Panel_Button = new QFrame(this);
    Panel_Button->setObjectName(QStringLiteral("Panel_Button"));
    Panel_Button->setFixedHeight(kButtonBarH);
    auto *bar = new QHBoxLayout(Panel_Button);
    bar->setContentsMargins(8, 3, 8, 3);
    bar->addStretch(1);
    // 200 × 49 px, which fits the 55 px bar with its 3 px margins.
    obClose = new TFixedButton(QStringLiteral("Закрыть"), {200, kButtonBarH - 6}, Panel_Button);
    obClose->setObjectName(QStringLiteral("obClose"));
    // Keeps the button from becoming the dialog's default when it gains focus.
    obClose->setAutoDefault(false);
    obClose->setIcon(CheckImage(false, true));
    obClose->setIconSize(QSize(28, 28));
    // Slim padding keeps the button within the 55 px bar under any style.
    obClose->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 16px; }"));
    bar->addWidget(obClose);
    root->addWidget(Panel_Button);
    connect(obClose, &QPushButton::clicked, this, [this] { obCloseClick(); });
}

QPushButton *TfrmStyle::ItemButton(QWidget *parent, const QString &caption)
{
    auto *b = new TFixedButton(caption, {kItemW, kItemH}, parent);
    b->setIconSize(QSize(kCheckPx, kCheckPx));
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 12px; }"));
    return b;
}

void TfrmStyle::Open(bool removeTaskBar, bool stretchOnAllScreens)
{
    FillStyleList();
    SetTicked(itRemoveTaskBar, removeTaskBar);
    SetTicked(itStretchOnAllScreens, stretchOnAllScreens);
    // The autostart tick comes from the current autostart entry, not from a caller's value.
    SetTicked(itAutorun, settings_.AutostartEnabled());
    // The size is settled before showing, so the centring uses the final size.
    adjustSize();
    show();
    CentreOnScreen(*this);
    raise();
    activateWindow();
}

void TfrmStyle::FillStyleList()
{
    // Old buttons are removed and deleted before the rebuild. Deleting a widget also takes it out
    // of the layout, so the ids restart at 0 without leaving gaps.
    for (QAbstractButton *b : bgStyles->buttons()) {
        bgStyles->removeButton(b);
        delete b;
    }
    // A button id is the index into styles_, and bgStylesButtonClicked relies on that.
    styles_ = settings_.StyleList();
    for (std::size_t i = 0; i < styles_.size(); ++i) {
        QPushButton *b = ItemButton(styleList_, styles_[i].Name);
        // Drops the left alignment and padding that ItemButton set, so style names are centred.
        b->setStyleSheet(QString());  // style names centred
        bgStyles->addButton(b, static_cast<int>(i));
        styleLayout_->insertWidget(static_cast<int>(i), b, 0, Qt::AlignHCenter);
    }
}

void TfrmStyle::SetTicked(int item, bool ticked)
{
    // Out-of-range items are ignored, because imageIndex_ holds exactly three entries.
    if (item < 0 || item >= static_cast<int>(imageIndex_.size()))
        return;
    imageIndex_[static_cast<std::size_t>(item)] = ticked ? 1 : 0;
    if (QAbstractButton *b = bgInterface->button(item))
        b->setIcon(imCheck[ticked ? 1 : 0]);
}

bool TfrmStyle::Ticked(int item) const
{
    return item >= 0 && item < static_cast<int>(imageIndex_.size()) && imageIndex_[static_cast<std::size_t>(item)] == 1;
}

void TfrmStyle::bgStylesButtonClicked(int index)
{
    // Ids outside styles_ are ignored, for example a click that arrives while the list is being
    // rebuilt.
    if (index < 0 || index >= static_cast<int>(styles_.size()))
        return;
    settings_.ChooseStyle(styles_[static_cast<std::size_t>(index)]);
    // The callback may be unset; the style choice is still stored.
    if (ApplyPalette)
        ApplyPalette();
}

void TfrmStyle::bgInterfaceButtonClicked(int index)
{
    // Each press flips the tick: 0 becomes 1 and 1 becomes 0.
    SetTicked(index, !Ticked(index));
}

void TfrmStyle::obCloseClick()
{
    // The items take effect only here. The autostart entry is written with the current tick even
    // when the operator left it unchanged.
    settings_.ApplyAutostart(Ticked(itAutorun));
    if (ApplyScreenLayout)
        ApplyScreenLayout(Ticked(itRemoveTaskBar), Ticked(itStretchOnAllScreens));
    close();
}
