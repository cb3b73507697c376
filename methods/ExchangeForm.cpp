/*
 * Runs the export and import of method sets through one fixed-size dialog with two check lists
 * (models and methods), page buttons and a line that shows the set's folder. The dialog is kept in
 * the global frmExchange and reused. ExportEntry fills the lists from the library and sets Mode 1;
 * ImportEntry lists the newest set under the import root with Mode 2 and, after the modal run,
 * records that set's stamp in the config file. A press on a list's viewport is filtered to record
 * its x, which the item click then passes to ToggleEntry, so only a press on the tick square flips
 * an entry. During an import, importing_ and stopAsked_ turn the close button and a window close
 * into a stop request, which the import's Stop callback reads after serving pending events.
 */
#include "methods/ExchangeForm.h"

#include "data/dModule.h"
#include "methods/MethodsWidgets.h"
#include "modules/ZRMRegistry.h"
#include "platform/Ini.h"
#include "platform/Prompter.h"
#include "platform/Pump.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/Settings.h"
#include "shell/TextLog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

TfrmExchange *frmExchange = nullptr;
// Each line of an import's report, and each note about a set dated after today, goes through this;
// by default it goes to the file log with a time stamp. Callers check it first, so it may be set
// empty.
std::function<void(const QString &)> ImportLog = [](const QString &line) { FileLog.WriteStamped(line); };

namespace {

// The height doubles as the width of the tick square: with 50, a press at x 30 flips the tick and
// a press at x 200 does not.
constexpr int kButtonHeight = 50;  // an entry; the tick square is as wide
constexpr int kButtonWidth = 570;
// Moves the current row by ten, e.g. from row 3 to row 13, and PageIndex keeps the result within
// the list.
constexpr int kPageStep = 10;      // entries on one screen of a list

// A bottom-bar button 56 px high with the given width; with Qt::NoFocus a press never takes the
// focus from the list.
QPushButton *BarButton(const QString &name, const QString &text, QWidget *parent, int width)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFixedSize(width, 56);
    KeepMinimumSize(b, b->size());
    b->setFocusPolicy(Qt::NoFocus);
    SetWidgetFont(b, QStringLiteral("DejaVu Sans"), 19);
    return b;
}

// The viewport's events are filtered by `parent`, which must be the dialog, so that
// TfrmExchange::eventFilter records a press's x before itemClicked reports the row.
QListWidget *CheckList(const QString &name, QWidget *parent)
{
    auto *l = new QListWidget(parent);
    l->setObjectName(name);
    l->setIconSize(QSize(22, 22));
    l->setUniformItemSizes(true);
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    l->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    l->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SetFingerScrollBars(l);  // also where no style widens the platform's thin bar
    l->setTextElideMode(Qt::ElideRight);
    SetWidgetFont(l, QStringLiteral("DejaVu Sans Mono"), 19, true);
    l->viewport()->installEventFilter(parent);
    return l;
}

// Centred on the screen, not over the methods form, which is not shown
// when the start-up opens an import.
int RunCentred(TfrmExchange &d)
{
    CentreOnScreen(d);
    return ThePrompter().RunModal(d);
}

// Split into the folder the picker starts in and the name it presets.
std::pair<QString, QString> PickerStart(const QString &root)
{
    const QFileInfo fi(root);
    return {fi.path(), fi.fileName()};
}

// A folder's path on one line: the caption, then the path cut at its start,
// so that the folder's own name stays in view.
class TFolderLabel : public QLabel {
public:
    explicit TFolderLabel(QWidget *parent) : QLabel(parent)
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // a long path never widens the dialog
    }
    // Keeps the full path and shows it elided; a resize or a font or style change elides it again,
    // because the room depends on the width and on the font metrics.
    void SetFolder(const QString &path)
    {
        path_ = path;
        Elide();
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QLabel::resizeEvent(e);
        Elide();
    }
    void changeEvent(QEvent *e) override
    {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
            Elide();
    }

private:
    // The room is the content width minus the caption's advance, never below 0. With ElideLeft the
    // start of the path is dropped, so the last folder, e.g. the set's dated name, stays readable.
    void Elide()
    {
        const QString caption = QStringLiteral("Папка: ");
        const QFontMetrics fm(font());
        const int room = std::max(0, contentsRect().width() - fm.horizontalAdvance(caption));
        setText(caption + fm.elidedText(path_, Qt::ElideLeft, room));
    }
    QString path_;
};

// The label is 28 px high and the layout spacing is 6 px; the dialog grows by these 34 px, so the
// lists keep their 588 px.
constexpr int kFolderRowPx = 34;  // the folder's line above the lists
const QString kNothingTicked = QStringLiteral(
    "Ничего не отмечено для импорта. Отметьте модели или методы касанием квадрата слева в строке.");

constexpr int kImportBoxWidth = 586;     // three box buttons
constexpr int kImportReportHeight = 300; // a summary of a few lines

}  // namespace

// Adds a third button to the yes/no box; it ends the box with the Cancel answer.
TfrmImportQuestion::TfrmImportQuestion(QWidget *parent) : TfrmYesNo(parent)
{
    setObjectName(QStringLiteral("frmImportQuestion"));
    obStop = AddButton(QStringLiteral("Прервать"), "obStop", QStyle::SP_DialogCancelButton);
    SetDesignedSize(QSize(kImportBoxWidth, DesignedSize().height()));
    connect(obStop, &QPushButton::clicked, this, [this] { done(int(Prompter::Answer::Cancel)); });
}

// Yes and Cancel pass through unchanged; any other result, including a box closed without a press,
// counts as No.
Prompter::Answer TfrmImportQuestion::Question(const QString &text)
{
    lbText->setText(text);
    switch (static_cast<Prompter::Answer>(ThePrompter().RunModal(*this))) {
    case Prompter::Answer::Yes: return Prompter::Answer::Yes;
    case Prompter::Answer::Cancel: return Prompter::Answer::Cancel;
    default: return Prompter::Answer::No;
    }
}

TfrmImportReport::TfrmImportReport(QWidget *parent) : TfrmOk(parent)
{
    setObjectName(QStringLiteral("frmImportReport"));
    SetDesignedSize(QSize(kImportBoxWidth, kImportReportHeight));
}

// Ask starts as the program's callbacks, and each one is then replaced by a box parented to this
// dialog.
TfrmExchange::TfrmExchange(TDM &dm, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      Ask(ProgramExchangeAsk()), dm_(dm)
{
    // A press of "Прервать" counts as No for this question and also sets stopAsked_, so the
    // import's next Stop call ends it.
    Ask.YesNo = [this](const QString &question) {
        TfrmImportQuestion box(this);
        const Prompter::Answer a = box.Question(question);
        if (a == Prompter::Answer::Cancel)
            stopAsked_ = true;
        return a == Prompter::Answer::Yes;
    };
    Ask.Ok = [this](const QString &message) {
        TfrmImportReport box(this);
        (void)box.Tell(message);
    };
    // Errors are shown in the same report box as messages.
    Ask.Error = Ask.Ok;
    // Pending events are served first, so a press of the close button (which sets stopAsked_
    // through reject) is handled before the flag is read.
    Ask.Stop = [this] {
        PumpPending();  // a press of "Прервать", a signal
        return stopAsked_;
    };

    setObjectName(QStringLiteral("frmExchange"));
    setWindowTitle(QStringLiteral("Экспорт/импорт методов/моделей"));
    // The lists keep their designed room below the folder's line.
    setFixedSize(601, 588 + kFolderRowPx);
    SetWidgetFont(this, QStringLiteral("DejaVu Sans"), 19);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);
    lbFolder = new TFolderLabel(this);
    lbFolder->setObjectName(QStringLiteral("lbFolder"));
    lbFolder->setFixedHeight(kFolderRowPx - 6);  // and the layout's spacing
    lbFolder->hide();
    root->addWidget(lbFolder);
    pcLists = new QTabWidget(this);
    pcLists->setObjectName(QStringLiteral("pcLists"));
    tsModeles = new QWidget;
    tsModeles->setObjectName(QStringLiteral("tsModeles"));
    tsMethods = new QWidget;
    tsMethods->setObjectName(QStringLiteral("tsMethods"));
    bgModeles = CheckList(QStringLiteral("bgModeles"), this);
    bgMethods = CheckList(QStringLiteral("bgMethods"), this);
    // Each list fills its tab page without margins.
    for (auto [page, list] : {std::pair{tsModeles, bgModeles}, std::pair{tsMethods, bgMethods}}) {
        auto *l = new QVBoxLayout(page);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(list);
    }
    pcLists->addTab(tsModeles, QStringLiteral("Модели"));
    pcLists->addTab(tsMethods, QStringLiteral("Методы"));
    // Finger-sized tabs.
    pcLists->setStyleSheet(QStringLiteral("QTabBar::tab { min-height: 44px; min-width: 150px; }"));
    root->addWidget(pcLists, 1);

    auto *bottom = new QHBoxLayout;
    obMake = BarButton(QStringLiteral("obMake"), QStringLiteral("Выполнить"), this, 150);
    obMake->setDefault(true);
    obSelect = BarButton(QStringLiteral("obSelect"), QStringLiteral("Каталог"), this, 120);
    obPrev = BarButton(QStringLiteral("obPrev"), {}, this, 70);
    obPrev->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    obNext = BarButton(QStringLiteral("obNext"), {}, this, 70);
    obNext->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    for (QPushButton *b : {obPrev, obNext})
        b->setIconSize(QSize(32, 32));
    obClose = BarButton(QStringLiteral("obClose"), QStringLiteral("Закрыть"), this, 130);
    bottom->addWidget(obMake);
    bottom->addWidget(obSelect);
    bottom->addStretch();
    bottom->addWidget(obPrev);
    bottom->addWidget(obNext);
    bottom->addStretch();
    bottom->addWidget(obClose);
    root->addLayout(bottom);

    connect(obMake, &QPushButton::clicked, this, [this] { obMakeClick(); });
    connect(obSelect, &QPushButton::clicked, this, [this] { obSelectClick(); });
    connect(obPrev, &QPushButton::clicked, this, [this] { obPrevClick(); });
    connect(obNext, &QPushButton::clicked, this, [this] { obNextClick(); });
    connect(obClose, &QPushButton::clicked, this, [this] { reject(); });  // "Прервать" while importing
    // itemClicked comes after the press that eventFilter recorded, so the DownX field holds this
    // click's x.
    connect(bgModeles, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *i) { Clicked(bgModeles, Modeles, ModelesDownX, bgModeles->row(i)); });
    connect(bgMethods, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *i) { Clicked(bgMethods, Methods, MethodsDownX, bgMethods->row(i)); });
}

// Records the x of a press on either viewport; every event still goes on to QDialog's handling, so
// none is swallowed here.
bool TfrmExchange::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        const int x = static_cast<QMouseEvent *>(event)->position().toPoint().x();
        if (watched == bgModeles->viewport())
            ModelesDownX = x;
        else if (watched == bgMethods->viewport())
            MethodsDownX = x;
    }
    return QDialog::eventFilter(watched, event);
}

// Rebuilds both widgets from Modeles and Methods; any ImageIndex other than 1 shows unticked. The
// current row is kept only while it still exists: row 12 is dropped when the list now has 5
// entries.
void TfrmExchange::SyncLists()
{
    for (auto [list, entries] : {std::pair{bgModeles, &Modeles}, std::pair{bgMethods, &Methods}}) {
        const int current = list->currentRow();
        list->clear();
        for (const TExchangeEntry &e : *entries) {
            auto *item = new QListWidgetItem(QIcon(CheckImage(e.ImageIndex == 1 ? 1 : 0)), e.Caption);
            item->setSizeHint(QSize(kButtonWidth, kButtonHeight));
            list->addItem(item);
        }
        if (current >= 0 && current < list->count())
            list->setCurrentRow(current);
    }
}

// ListExchangeFolder fills both lists from the folder; SetFolder keeps the folder for the note
// shown when nothing can be imported, and the label shows the cleaned path.
void TfrmExchange::ListSet(const QString &folder)
{
    ListExchangeFolder(*dm_.Connection, folder, Modeles, Methods);
    SetFolder = folder;
    static_cast<TFolderLabel *>(lbFolder)->SetFolder(QDir::cleanPath(folder));
    SyncLists();
}

// ToggleEntry decides from x whether the tick flips. The icon is set again from the entry either
// way, after a check that the row exists both in the widget and in the entries.
void TfrmExchange::Clicked(QListWidget *list, TExchangeList &entries, int x, int index)
{
    ToggleEntry(entries, index, x, kButtonHeight);
    if (QListWidgetItem *item = list->item(index); item && index < static_cast<int>(entries.size()))
        item->setIcon(QIcon(CheckImage(entries[static_cast<size_t>(index)].ImageIndex == 1 ? 1 : 0)));
}

// Acts on the list of the current tab (0 is the models). A negative index from PageIndex, such as
// an empty list gives, leaves the list unchanged.
void TfrmExchange::Page(int step)
{
    QListWidget *list = pcLists->currentIndex() == 0 ? bgModeles : bgMethods;
    const int to = PageIndex(list->currentRow(), step, list->count());
    if (to < 0)
        return;
    list->setCurrentRow(to);
    list->scrollToItem(list->item(to));
}

void TfrmExchange::obPrevClick()
{
    Page(-kPageStep);
}

void TfrmExchange::obNextClick()
{
    Page(kPageStep);
}

void TfrmExchange::reject()
{
    // During an import: its stop, the dialog closes once it has ended (also
    // for the end of the program, which closes every window).
    if (importing_) {
        stopAsked_ = true;
        // Disabled, so further presses do nothing until the import ends and SetImporting enables
        // it again.
        obClose->setEnabled(false);
        return;
    }
    QDialog::reject();
}

// A window close during an import becomes a stop request, and the close itself is ignored;
// RunImport closes the dialog when the import has ended.
void TfrmExchange::closeEvent(QCloseEvent *e)
{
    if (importing_) {
        reject();
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// While on, every control but the close button is disabled; the close button becomes "Прервать"
// and is enabled again, also after reject disabled it.
void TfrmExchange::SetImporting(bool on)
{
    importing_ = on;
    for (QWidget *w : std::initializer_list<QWidget *>{pcLists, obMake, obSelect, obPrev, obNext})
        w->setEnabled(!on);
    obClose->setText(on ? QStringLiteral("Прервать") : QStringLiteral("Закрыть"));
    obClose->setEnabled(true);
}

void TfrmExchange::RunImport()
{
    // Events served between the import's steps could reach this again, so a second import never
    // starts inside the first.
    if (importing_)
        return;
    stopAsked_ = false;
    SetImporting(true);
    // Copies: the lists stay as they are whatever the events served between
    // the steps do.
    const TExchangeList modeles = Modeles, methods = Methods;
    const TImportReport report = ImportMethods(*dm_.Connection, modeles, methods, Ask);
    SetImporting(false);
    if (ImportLog)
        for (const QString &line : report.Lines())
            ImportLog(line);
    // While the program is ending, the dialog is rejected rather than accepted, and a stopped
    // import is noted for the shutdown.
    if (ShuttingDown) {
        if (report.Stopped)
            NoteOnShutdown(QStringLiteral("импорт методов прерван"));
        QDialog::reject();
        return;
    }
    accept();
}

void TfrmExchange::obMakeClick()
{
    // Mode 1 exports; any other mode imports, but only after the check that there is something
    // ticked to import.
    if (Mode != 1) {
        // Nothing to import is said, not closed on without a word.
        const auto ticked = [](const TExchangeList &l) {
            return std::any_of(l.begin(), l.end(), [](const TExchangeEntry &e) { return e.ImageIndex == 1; });
        };
        if (Modeles.empty() && Methods.empty())
            Ask.Ok(NothingToImportNote(SetFolder));
        else if (!ticked(Modeles) && !ticked(Methods))
            Ask.Ok(kNothingTicked);
        else
            RunImport();
        return;
    }
    // Taken before the picker opens, so the set name carries the time of the press, not the time
    // the operator chose the folder.
    const QDateTime t = QDateTime::currentDateTime();
    const auto [start, name] = PickerStart(ExchangeRoot(ExchangeFolders.Export, QStringLiteral("Export")));
    const auto chosen = ThePrompter().PickFolder(start, name, QStringLiteral("Выбрать"));
    if (!chosen)
        return;
    ExchangeFolders.Export = *chosen;
    const QString folder = ExportSetFolder(ExchangeFolders.Export, SetName(t), QDateTime::currentDateTime());
    QString error;
    // ExportMethods has already taken back what it wrote; the dialog stays open with the error
    // shown.
    if (!ExportMethods(*dm_.Connection, Modeles, Methods, folder, &error)) {
        Ask.Error(error);
        return;
    }
    accept();
}

// Lists another set chosen by the operator in place of the current lists, and says so when that
// folder holds nothing to import.
void TfrmExchange::obSelectClick()
{
    const auto [start, name] = PickerStart(ExchangeRoot(ExchangeFolders.Import, QStringLiteral("Import")));
    const auto chosen = ThePrompter().PickFolder(start, name, QStringLiteral("Выбрать"));
    if (!chosen)
        return;
    ListSet(*chosen);
    if (Modeles.empty() && Methods.empty())
        Ask.Ok(NothingToImportNote(*chosen));
}

// A single dialog is kept; destroyed resets the global pointer, so a deleted dialog is made again
// here with the new data module.
TfrmExchange &ExchangeDialog(TDM &dm, QWidget *owner)
{
    if (frmExchange && &frmExchange->Data() != &dm)
        delete frmExchange;  // a data module made again (tests)
    if (!frmExchange) {
        frmExchange = new TfrmExchange(dm, owner);
        QObject::connect(frmExchange, &QObject::destroyed, [] { frmExchange = nullptr; });
    }
    return *frmExchange;
}

void ExportEntry(TDM &dm, QWidget *owner)
{
    TfrmExchange &d = ExchangeDialog(dm, owner);
    // A failing fill shows the error, but the dialog still opens with whatever the lists hold.
    if (auto s = FillExportLists(*dm.Connection, d.Modeles, d.Methods); !s)
        d.Ask.Error(s.error().message);
    d.SyncLists();
    d.setWindowTitle(QStringLiteral("Экспорт"));
    d.Mode = 1;
    d.obSelect->hide();
    d.lbFolder->hide();  // the lists come from the library
    RunCentred(d);
}

// The root is made first, so that both FindNewestSet and the picker have a folder to work in. With
// no set, the name is empty and the root itself is listed. The result is true in every case.
bool ImportEntry(TDM &dm, QWidget *owner)
{
    const QString root = ExchangeRoot(ExchangeFolders.Import, QStringLiteral("Import"));
    QDir().mkpath(root);
    const TNewestSet newest = FindNewestSet(root);
    NoteFutureSets(newest);
    TfrmExchange &d = ExchangeDialog(dm, owner);
    d.Mode = 2;
    d.obSelect->show();
    d.lbFolder->show();
    d.setWindowTitle(QStringLiteral("Импорт"));
    d.ListSet(root + QLatin1Char('/') + newest.Name);
    RunCentred(d);
    // Recorded whatever the operator did, so the same set is not offered
    // again at the next start.
    QString why;
    if (!IniFile::Modify(
            ConfigIniPath(),
            [&](IniFile &ini) { ini.WriteDateTime(QStringLiteral("Update"), QStringLiteral("Methods"), newest.Stamp); },
            &why))
        d.Ask.Error(QStringLiteral("Не удалось записать ") + ConfigIniPath() + QStringLiteral(": ") + why);
    return true;
}

// Judged against today's date, so sets dated later are passed over.
TNewestSet NewestImportSet()
{
    return FindNewestSet(ExchangeRoot(ExchangeFolders.Import, QStringLiteral("Import")));
}

QDateTime LatestImportStamp()
{
    return NewestImportSet().Stamp;
}

QString FutureSetNote(const QString &setName)
{
    return QStringLiteral("Набор методов \"") + setName +
           QStringLiteral("\" датирован позже сегодняшнего дня: автоматический импорт его не предлагает, "
                          "дата последнего импорта по нему не записывается.");
}

// Each future-dated set gets its own log line, and only when ImportLog is set.
void NoteFutureSets(const TNewestSet &newest)
{
    if (ImportLog)
        for (const QString &name : newest.Future)
            ImportLog(FutureSetNote(name));
}
