// The method screens driven through their real widgets: the tree's check
// strip, the editor's type buttons and end toggles, the keyboard preset with
// the shown value, a new method's name entry, the editor's close after a
// failed statement, and the chooser refusing input while a stop waits.
#include "MethodsFixture.h"

#include "common/FakePrompter.h"
#include "methods/frmEditMethod.h"
#include "methods/frmMethods.h"
#include "modules/ZRMRegistry.h"
#include "platform/StyleManager.h"
#include "shell/Form_KBD.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

using namespace fixture;

// Widget-level tests that build a real methods form wired to a real editor form on the seeded
// library.
class MethodsFormsTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // m1 gets one stage with StageType 0 and EndType 1; the editor test expects 1 and 2 after
        // its clicks.
        AddStage(M(), {.method = m1, .pos = 1, .StageType = 0, .CurrencyCharge = 1, .VoltageCharge = 1.2,
                       .EndType = 1});
        // The forms reach the data module and the keyboard through these globals, which TearDown
        // clears again.
        DM = dm.get();
        Form_KBD = &keyboard;
        editor = std::make_unique<TfrmEditMethod>(*dm);
        form = std::make_unique<TfrmMethods>(*dm);
        form->SetEditor(editor.get());
    }
    // The form goes first because it keeps a raw editor pointer from SetEditor; then the globals
    // are cleared and ZRMModules is emptied so modules added by a test do not carry over.
    void TearDown() override
    {
        form.reset();
        editor.reset();
        Form_KBD = nullptr;
        ZRMModules.Clear();
        DM = nullptr;
    }
    // Processes the events already queued once, so deferred slots run before the next check.
    void Settle() { QCoreApplication::processEvents(); }
    void Click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton); }
    void ClickAt(QWidget *w, QPoint p) { QTest::mouseClick(w, Qt::LeftButton, {}, p); }
    // The next keyboard: checks the preset, types `text`, presses OK.
    void TypeNext(QString expectPreset, QString text)
    {
        prompter.modals.push_back([this, expectPreset, text](QDialog &) {
            if (!expectPreset.isNull()) {
                EXPECT_EQ(keyboard.Edit->text(), expectPreset);
            }
            keyboard.Edit->setText(text);
            Click(keyboard.Mode() == 0 ? keyboard.BitBtn_OK_KBD : keyboard.BitBtn_OK_Num);
        });
    }
    // Opens the chooser with no module, then selects the method under the model; LocateModelMethod
    // takes the method id first.
    void OpenFor(int64_t model, int64_t method)
    {
        form->ShowMethodChoice(nullptr, false);
        ASSERT_TRUE(form->Tree.LocateModelMethod(method, model).ok());
        Settle();
    }
    void EnterEditMode()
    {
        Click(form->obEditEnable);
        Settle();
        ASSERT_TRUE(form->Tree.EditMode());
    }

    // Declared before the keyboard and forms, so it is destroyed after them.
    FakePrompter prompter;
    TForm_KBD keyboard;
    std::unique_ptr<TfrmEditMethod> editor;
    std::unique_ptr<TfrmMethods> form;
};

TEST_F(MethodsFormsTest, TreeCheckStripTogglesOnlyInEditModeAndOnlyOnTheImage)
{
    OpenFor(a1, m1);
    QTreeWidget *tv = form->tvModeles;
    auto groupUsed = [&] { return Get("select used from modeltypes where id = :g", {{"g", qlonglong(g1)}}).toInt(); };
    // A point 12 px inside the item's left edge is taken as the check image; further below, 120 px
    // in is taken as the text.
    auto onImage = [&](int group) {
        const QRect r = tv->visualItemRect(tv->topLevelItem(group));
        return QPoint(r.left() + 12, r.center().y());
    };
    // Only two groups are listed while browsing, since gHidden has used = 0.
    ASSERT_EQ(tv->topLevelItemCount(), 2);
    ClickAt(tv->viewport(), onImage(0));  // browsing: a plain selection
    Settle();
    EXPECT_EQ(groupUsed(), 1);

    EnterEditMode();
    // In edit mode a click on the image flips g1's used from 1 to 0 in the database and the node's
    // Image to 0, while a click on the text changes neither.
    ClickAt(tv->viewport(), onImage(0));
    Settle();
    EXPECT_EQ(groupUsed(), 0);
    EXPECT_EQ(form->Tree.Nodes[0].Image, 0);
    const QRect r = tv->visualItemRect(tv->topLevelItem(0));
    ClickAt(tv->viewport(), QPoint(r.left() + 120, r.center().y()));  // on the text
    Settle();
    EXPECT_EQ(groupUsed(), 0);

    // Cancel restores used = 1, leaves edit mode and brings back the browsing buttons with the
    // "Выбрать" caption.
    Click(form->obCancel);  // rolls the toggle back
    Settle();
    EXPECT_EQ(groupUsed(), 1);
    EXPECT_FALSE(form->Tree.EditMode());
    EXPECT_TRUE(form->obEditEnable->isVisible());
    EXPECT_EQ(form->obSave->text(), "Выбрать");
}

TEST_F(MethodsFormsTest, EditorTypeButtonsEndTogglesAndKeyboardPreset)
{
    OpenFor(a1, m1);
    EnterEditMode();
    // Runs while the editor dialog opened by obMethod is modal; the visible group boxes follow the
    // chosen stage type and end toggles.
    prompter.modals.push_back([this](QDialog &) {
        EXPECT_TRUE(editor->gbCharge->isVisible());
        EXPECT_FALSE(editor->gbDischarge->isVisible());
        Click(editor->obStageImpuls);
        EXPECT_TRUE(editor->gbTimers->isVisible());
        EXPECT_TRUE(editor->gbDischarge->isVisible());
        Click(editor->obStageDischarge);
        EXPECT_FALSE(editor->gbCharge->isVisible());
        EXPECT_FALSE(editor->panEnOfCurrency->isVisible());
        Click(editor->bgEndOf[1]);  // "по току"
        EXPECT_TRUE(editor->panEnOfCurrency->isVisible());
        Click(editor->bgEndOf[0]);  // "по времени" off
        EXPECT_FALSE(editor->panEndOfTime->isVisible());
        // A touch on a field opens the keyboard with the shown value.
        TypeNext("6.0", "9");
        QTest::mousePress(editor->eMethodCurrency, Qt::LeftButton);
        EXPECT_EQ(editor->eMethodCurrency->text(), "9.0");
        Click(editor->obClose);
    });
    // After the editor closes, the stage holds StageType 1 from the discharge button and EndType 2
    // from the end toggles.
    Click(form->obMethod);
    const int64_t stage = Get("select id from stages where idMethod = :m", {{"m", qlonglong(m1)}}).toLongLong();
    EXPECT_EQ(Get("select StageType from stages where id = :s", {{"s", qlonglong(stage)}}).toInt(), 1);
    EXPECT_EQ(Get("select EndType from stages where id = :s", {{"s", qlonglong(stage)}}).toInt(), 2);
    EXPECT_DOUBLE_EQ(Get("select CapacityProcent from akbmethods where id_akbmodel = :a and id_methods = :m",
                         {{"a", qlonglong(a1)}, {"m", qlonglong(m1)}})
                         .toDouble(),
                     15.0);
    EXPECT_EQ(form->eZRMIset->text(), "9.0");  // the summary refreshed after the editor
}

TEST_F(MethodsFormsTest, NewMethodOpensWithTheNameKeyboardAndIsSaved)
{
    OpenFor(a1, m1);
    EnterEditMode();
    // The name keyboard opens right after the editor shows, so its answer is queued before Settle
    // lets it run.
    prompter.modals.push_back([this](QDialog &) {
        TypeNext("-=НОВЫЙ МЕТОД=-", "Тест");
        Settle();  // the name entry opens right after the editor shows
        EXPECT_EQ(editor->eMethodName->text(), "Тест");
        Click(editor->obAddStage);
        Click(editor->obClose);
    });
    Click(form->obAddMethod);
    // Save must commit: no open transaction, one method named "Тест" with the one added stage.
    Click(form->obSave);
    EXPECT_FALSE(M().inTransaction());
    EXPECT_EQ(Get("select count(*) from methods where Name = 'Тест'").toInt(), 1);
    EXPECT_EQ(Get("select count(*) from stages s join methods m on m.id = s.idMethod where m.Name = 'Тест'").toInt(), 1);
}

TEST_F(MethodsFormsTest, EditorCloseReportsAFailedStatementAndStillCloses)
{
    // The trigger aborts every update on akbmethods with the text "busy", so the link write at
    // close fails.
    ASSERT_TRUE(M().exec("CREATE TRIGGER refuse BEFORE UPDATE ON akbmethods BEGIN SELECT RAISE(ABORT, 'busy'); END").ok());
    OpenFor(a1, m1);
    prompter.modals.push_back([this](QDialog &d) {
        // With OpenedName cleared, closing takes the path that links the method and so hits the
        // trigger.
        editor->Logic.OpenedName.clear();  // a former free slot: close links it
        Click(editor->obClose);
        EXPECT_FALSE(d.isVisible());
    });
    Click(form->obEditEnable);
    Click(form->obMethod);
    // The failure reaches the operator as the last prompter call, a Message carrying the trigger's
    // text.
    ASSERT_FALSE(prompter.calls.empty());
    const auto &last = prompter.calls.back();
    EXPECT_EQ(last.kind, FakePrompter::Kind::Message);
    EXPECT_TRUE(last.text.contains("busy"));
}

TEST_F(MethodsFormsTest, UnlimitedTimeAndCyclesShowAsInfinity)
{
    // Duration and CycleCount of 0 both mean unlimited, shown as ∞ in all four fields.
    ASSERT_TRUE(M().exec("update methods set Duration = 0, CycleCount = 0 where id = :m", {{"m", qlonglong(m1)}}).ok());
    OpenFor(a1, m1);
    ASSERT_TRUE(dm->qMethodsAKB.refresh().ok());
    editor->ShowValues();
    for (QLineEdit *e : {editor->eHour, editor->eMethodMinutes, editor->eMethodSeconds, editor->eMethodCycleCount})
        EXPECT_EQ(e->text(), "∞") << e->objectName().toStdString();
    // The refresh alone updates the editor without another ShowValues: Duration 60 reads as 0
    // hours and 1 minute.
    ASSERT_TRUE(M().exec("update methods set Duration = 60 where id = :m", {{"m", qlonglong(m1)}}).ok());
    ASSERT_TRUE(dm->qMethodsAKB.refresh().ok());
    EXPECT_EQ(editor->eHour->text(), "0");
    EXPECT_EQ(editor->eMethodMinutes->text(), "1");
}

TEST_F(MethodsFormsTest, OpeningTheChooserLocatesTheModulesMethodAndShowsOverridesOnly)
{
    // A module with no binding opens on the universal model with nothing selected, every group
    // collapsed and obWriteMethods shown.
    TZRMModule module;
    form->ShowMethodChoice(&module, true);  // never bound
    EXPECT_EQ(dm->qModeles.asInt("id"), universal);
    EXPECT_TRUE(form->Tree.Selected.IsNone());
    EXPECT_EQ(form->tvModeles->currentItem(), nullptr);
    for (const TTreeNode &g : form->Tree.Nodes)
        EXPECT_FALSE(g.Expanded);
    EXPECT_TRUE(form->obWriteMethods->isVisibleTo(form.get()));

    // With ids set the chooser locates a1 and m3, and the fields show library values instead of
    // BoundMethod's 1.5 and 7; 12.0 matches a1's Voltage.
    module.SelectedMethodId = static_cast<int>(m3);
    module.SelectedModelId = static_cast<int>(a1);
    module.BoundMethod.Currency = 1.5;  // the module's own values are not shown
    module.BoundMethod.Voltage = 7;
    form->ShowMethodChoice(&module, true);
    EXPECT_EQ(dm->qModeles.asInt("id"), a1);
    EXPECT_EQ(dm->qMethodsAKB.asInt("id"), m3);
    EXPECT_EQ(form->eZRMIset->text(), "6.0");
    EXPECT_EQ(form->eZRMUset->text(), "12.0");

    // Stored user parameters for m3 on a1 win over library values on the next open with a module;
    // opening without one hides obWriteMethods.
    dm->SetUserParams(static_cast<int32_t>(m3), static_cast<int32_t>(a1), 2.5, 11.5);
    form->ShowMethodChoice(nullptr, false);
    EXPECT_FALSE(form->obWriteMethods->isVisibleTo(form.get()));
    form->ShowMethodChoice(&module, true);
    EXPECT_EQ(form->eZRMIset->text(), "2.5");
    EXPECT_EQ(form->eZRMUset->text(), "11.5");
}

// While "Выбрать" waits for a module to stop, touches are refused: the
// method bound is the one selected at the press.
TEST_F(MethodsFormsTest, ChooserRefusesInputDuringTheStopWait)
{
    // A running module registered in ZRMModules, so "Выбрать" must stop it before binding.
    auto module = std::make_shared<TZRMModule>();
    module->ConnectString = "LAN:127.0.0.1:5141";
    module->Address = 3;
    module->RunState = rsRunning;
    ZRMModules.Add(module);
    int stops = 0;
    bool enabledDuringWait = true;
    // The stop hook stands in for the wait: it records whether the form was enabled, tries another
    // method cell and a second press, then sets rsStopped to end the wait.
    form->Modules.Stop = [&](TZRMModule &m) {
        ++stops;
        enabledDuringWait = form->isEnabled();
        form->gMethodsCellClick(2, form->ViewColumn(TMethodColumn::Name));  // another method
        Click(form->obSave);                                                  // a second press
        m.RunState = rsStopped;
    };
    form->ShowMethodChoice(module.get(), true);
    ASSERT_TRUE(form->Tree.LocateModelMethod(m1, a1).ok());
    form->eZRMIset->setText("4.5");
    // One stop only; the binding keeps m1 and the 4.5 typed before the press, then the form hides
    // and is enabled again.
    Click(form->obSave);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(enabledDuringWait);
    EXPECT_EQ(module->SelectedMethodId, m1);
    EXPECT_EQ(module->BoundMethod.Currency, 4.5);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->isEnabled());
}

TEST_F(MethodsFormsTest, ChoosingFromAnEmptyMethodListIsRefusedWithAMessage)
{
    // B2 gets no links, so its method list is empty.
    const int64_t bare = AddModel(M(), {.Name = "B2", .group = g2, .pos = 2, .Voltage = 12, .Capacity = 7});
    auto module = std::make_shared<TZRMModule>();
    module->ConnectString = "LAN:127.0.0.1:5141";
    module->Address = 3;
    ZRMModules.Add(module);
    form->ShowMethodChoice(module.get(), true);
    // Group index 1 is expanded and B2 is found among its children by Data id, because Select
    // takes a {group, child} index pair.
    ASSERT_TRUE(form->Tree.Expand(1).ok());  // "Литий"
    const auto &models = form->Tree.Nodes[1].Children;
    const auto it = std::find_if(models.begin(), models.end(), [&](const TTreeNode &n) { return n.Data == bare; });
    ASSERT_NE(it, models.end());
    ASSERT_TRUE(form->Tree.Select({1, static_cast<int>(it - models.begin())}).ok());
    ASSERT_EQ(dm->qMethodsAKB.rowCount(), 0);
    // "Выбрать", then a double tap on the (empty) grid, which chooses too.
    const std::function<void()> presses[] = {[&] { Click(form->obSave); }, [&] { form->gMethodsDblClick(); }};
    for (const auto &press : presses) {
        press();
        ASSERT_FALSE(prompter.calls.empty());
        EXPECT_EQ(prompter.calls.back().text, kNoMethodToChooseText);
        EXPECT_TRUE(form->isVisible()) << "the operator can pick another model";
        EXPECT_EQ(module->SelectedMethodId, 0) << "nothing bound";
        EXPECT_EQ(module->BoundMethod.MethodId, -1);
    }
    EXPECT_EQ(prompter.calls.size(), 2u);
}

TEST_F(MethodsFormsTest, DeleteAsksAndCancelOutsideEditModeClosesWithoutBinding)
{
    OpenFor(a1, m3);
    EnterEditMode();
    // Answers the delete confirmation by pressing its obYes button.
    prompter.modals.push_back([](QDialog &d) {
        auto *yes = d.findChild<QPushButton *>("obYes");
        ASSERT_NE(yes, nullptr);
        QTest::mouseClick(yes, Qt::LeftButton);
    });
    Click(form->obDelMethod);
    EXPECT_EQ(Get("select count(*) from methods where id = :m", {{"m", qlonglong(m3)}}).toInt(), 0);
    // The first Cancel undoes the delete inside edit mode and keeps the form; the second, outside
    // edit mode, closes it.
    Click(form->obCancel);  // edit mode: rolled back, form stays
    EXPECT_EQ(Get("select count(*) from methods where id = :m", {{"m", qlonglong(m3)}}).toInt(), 1);
    EXPECT_TRUE(form->isVisible());
    Click(form->obCancel);
    EXPECT_FALSE(form->isVisible());
}

// Not a check: renders both screens into K2_SHOTS_DIR for a person to look at.
TEST_F(MethodsFormsTest, DISABLED_Screenshots)
{
    // Files land in K2_SHOTS_DIR, or /tmp if unset, with the screen size or "none" in each name.
    const QString dir = qEnvironmentVariable("K2_SHOTS_DIR", "/tmp");
    const QString size = QGuiApplication::primaryScreen() ? QStringLiteral("%1x%2")
                                                                .arg(QGuiApplication::primaryScreen()->size().width())
                                                                .arg(QGuiApplication::primaryScreen()->size().height())
                                                          : QStringLiteral("none");
    auto shoot = [&](const QString &name) {
        // Waits 300 ms so the widgets paint, then grabs the whole primary screen.
        QTest::qWait(300);
        QScreen *s = QGuiApplication::primaryScreen();
        s->grabWindow(0).save(dir + "/" + name + "-" + size + ".png");
    };
    // CycleCount 0 on m3 makes ∞ appear in the shots.
    ASSERT_TRUE(M().exec("update methods set CycleCount = 0 where id = :m", {{"m", qlonglong(m3)}}).ok());
    form->ShowMethodChoice(nullptr, false);
    ASSERT_TRUE(form->Tree.Select({0, 0}).ok());
    form->SyncTree();
    form->UpdateVoltageSummary(true);
    shoot("methods");
    EnterEditMode();
    shoot("methods-edit");
    prompter.modals.push_back([&](QDialog &) {
        Click(editor->obStageImpuls);
        Click(editor->bgEndOf[1]);
        Click(editor->bgEndOf[2]);
        shoot("editor");
        Click(editor->obClose);
    });
    Click(form->obMethod);
    Click(form->obCancel);

    // The dark palette.
    auto style = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/noxa.vsf"));
    ASSERT_TRUE(style.has_value());
    StyleManager::Instance().Load(*style);
    StyleManager::Instance().SetActive(style->name);
    form->ShowMethodChoice(nullptr, false);
    ASSERT_TRUE(form->Tree.Select({0, 0}).ok());
    form->SyncTree();
    shoot("methods-dark");
    StyleManager::Instance().Reset();
}
