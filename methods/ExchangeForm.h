#pragma once
// "Экспорт" / "Импорт": the exchange dialog with its two check lists, and the
// methods form's entries that open it. The work is ExportMethods',
// ImportMethods' and ListExchangeFolder's; this is the screen. Main thread.
#include "methods/Import.h"
#include "shell/Boxes.h"

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;
class QWidget;
class TDM;

// The import's replace question: "Да", "Нет" and "Прервать", which ends the
// import (a set may hold many models and methods the library has).
class TfrmImportQuestion : public TfrmYesNo {
public:
    explicit TfrmImportQuestion(QWidget *parent = nullptr);
    // Yes, No, or Cancel for "Прервать"; Escape and the end of the program
    // answer No.
    Prompter::Answer Question(const QString &text);

    QPushButton *obStop;
};

// The exchange dialog's messages (what the import could not store, a folder
// with nothing to import, a failure with its reason): the program's message
// box, wide and tall enough for a summary or a path.
class TfrmImportReport : public TfrmOk {
public:
    explicit TfrmImportReport(QWidget *parent = nullptr);
};

class TfrmExchange : public QDialog {
public:
    explicit TfrmExchange(TDM &dm, QWidget *parent = nullptr);
    TDM &Data() const { return dm_; }

    int Mode = 1;  // 1 export, 2 import
    QString SetFolder;
    int ModelesDownX = 0, MethodsDownX = 0;  // x of the last press on each list
    TExchangeList Modeles, Methods;          // the entries of bgModeles and bgMethods
    // The questions and messages of the import (the program's boxes by
    // default: the replace question with "Прервать", one report box), and
    // its stop: "Прервать" in the question or on the dialog.
    TExchangeAsk Ask;
    // An import runs: the lists and buttons are locked, "Закрыть" reads
    // "Прервать" and ends it at its next step.
    bool Importing() const { return importing_; }
    void reject() override;

    // The lists redrawn from Modeles and Methods.
    void SyncLists();
    // The import's lists from `folder`, which becomes SetFolder and is shown
    // above them.
    void ListSet(const QString &folder);
    void obMakeClick();
    void obSelectClick();
    void obPrevClick();
    void obNextClick();

    QLabel *lbFolder;  // the folder the import's lists come from
    QTabWidget *pcLists;
    QWidget *tsModeles, *tsMethods;
    QListWidget *bgModeles, *bgMethods;
    QPushButton *obMake, *obSelect, *obPrev, *obNext, *obClose;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void Clicked(QListWidget *list, TExchangeList &entries, int x, int index);
    void Page(int step);
    void RunImport();
    void SetImporting(bool on);
    TDM &dm_;
    bool importing_ = false;
    bool stopAsked_ = false;  // "Прервать" pressed during the import
};

// Made on first use, owned by `owner` (the methods form, so it shows above
// it and goes with it) when one is given then.
TfrmExchange &ExchangeDialog(TDM &dm, QWidget *owner = nullptr);
extern TfrmExchange *frmExchange;

// The methods form's "Экспорт": lists the models and common methods in use
// and shows the dialog in export mode.
void ExportEntry(TDM &dm, QWidget *owner = nullptr);
// "Импорт": lists the newest set under the import root (made when missing),
// shows the dialog in import mode and, whatever the operator did, records
// that set's date as [Update] Methods of config.ini. True when the methods
// form must rebuild its tree.
bool ImportEntry(TDM &dm, QWidget *owner = nullptr);

// The newest set under the import root that is not dated after today, and
// the sets that are. Creates and shows nothing.
TNewestSet NewestImportSet();
// Its date; 2000-01-01 00:00:00 when there is none.
QDateTime LatestImportStamp();

// The text log's line for a set dated after today.
QString FutureSetNote(const QString &setName);
// Where the import's notes go: the text log by default.
extern std::function<void(const QString &)> ImportLog;
// Notes each set dated after today in the import log; "Импорт" does it
// itself, an automatic import that does not run calls it.
void NoteFutureSets(const TNewestSet &newest);
