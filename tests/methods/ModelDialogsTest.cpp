// The "Модель" and "Группа" dialogs and the model buttons of the methods
// form, driven through their real widgets offscreen.
#include "MethodsFixture.h"

#include "common/FakePrompter.h"
#include "common/ShutdownNotes.h"
#include "methods/ModelDialogs.h"
#include "methods/SampleLibrary.h"
#include "methods/frmEditMethod.h"
#include "methods/frmMethods.h"
#include "modules/ZRMRegistry.h"
#include "shell/Form_KBD.h"
#include "shell/Settings.h"

#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

using namespace fixture;

// The dialogs reach the data module and keyboard form through the globals DM and Form_KBD, so
// SetUp points them at this test's objects. TearDown clears both, along with ZRMModules.
class ModelDialogsTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        DM = dm.get();
        Form_KBD = &keyboard;
    }
    void TearDown() override
    {
        Form_KBD = nullptr;
        ZRMModules.Clear();
        DM = nullptr;
    }
    // Click presses and releases. Press sends only the mouse press, which is what the dialogs'
    // fields answer by opening the keyboard.
    static void Click(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton); }
    static void Press(QWidget *w) { QTest::mousePress(w, Qt::LeftButton); }
    int Count(const char *table) { return Get(QStringLiteral("select count(*) from %1").arg(table)).toInt(); }

    // Tests queue in it what to do inside each modal dialog once it opens.
    FakePrompter prompter;
    TForm_KBD keyboard;
};

TEST_F(ModelDialogsTest, ModelDialogFieldsOpenTheKeyboardInTheirModes)
{
    TfrmModel d(*dm);
    d.Keyboard = kbd.Fn();
    // Answers go to the fields in press order. The nullopt cancels the capacity entry, so the
    // capacity keeps its "60".
    kbd.answers = {QString("7"), QString("Новая модель"), QString("12.6"), std::nullopt, QString("Литий")};
    prompter.modals.push_back([&](QDialog &) {
        Press(d.ePos);
        Press(d.eModelName);
        Press(d.eVoltage);
        Press(d.eCapacity);  // cancelled: unchanged
        Press(d.eGroupName);
        Click(d.obOk);
    });
    TModelFields f{"1", "A1", "12", "60", "Свинец"};
    ASSERT_TRUE(d.Execute(f));
    ASSERT_EQ(kbd.seen.size(), 5u);
    // Position is an unsigned integer, name and group are text, and voltage and capacity are
    // unsigned reals. Each field is preset with its current value.
    const int modes[5] = {kmUnsignedInteger, kmText, kmUnsignedReal, kmUnsignedReal, kmText};
    const char *presets[5] = {"1", "A1", "12", "60", "Свинец"};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(kbd.seen[i].mode, modes[i]) << i;
        EXPECT_EQ(kbd.seen[i].preset, presets[i]) << i;
    }
    EXPECT_EQ(f.Pos, "7");
    EXPECT_EQ(f.Name, "Новая модель");
    EXPECT_EQ(f.Voltage, "12.6");
    EXPECT_EQ(f.Capacity, "60");
    EXPECT_EQ(dm->qModelTypes.asInt("id"), g2);  // the group named in the dialog is current
}

TEST_F(ModelDialogsTest, ModelDialogConfirmFindsOrAddsTheGroup)
{
    // Group names are matched letter case and all, so "ЛИТИЙ" is added as a new group. A new group
    // is added at position 4.
    struct Case {
        const char *name;
        QString group;
        bool ok;
        int added;
    } cases[] = {
        {"exact name becomes current", "Литий", true, 0},
        {"other letter case is a second group", "ЛИТИЙ", true, 1},
        {"new name added at the end", "Никель", true, 1},
        {"cancel creates nothing", "Никель", false, 0},
    };
    TfrmModel d(*dm);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs inside a savepoint and is rolled back afterwards, so every case starts
        // from the same groups.
        ASSERT_TRUE(M().exec("SAVEPOINT t").ok());
        ASSERT_TRUE(dm->qModelTypes.refresh().ok());
        ASSERT_TRUE(dm->qModelTypes.first().ok());
        const int before = Count("modeltypes");
        // The keyboard and one dialog script are set up again for each case.
        d.Keyboard = kbd.Fn();
        kbd.answers.push_back(c.group);
        prompter.modals.push_back([&](QDialog &) {
            Press(d.eGroupName);
            Click(c.ok ? d.obOk : d.obCancel);
        });
        TModelFields f;
        EXPECT_EQ(d.Execute(f), c.ok);
        EXPECT_EQ(Count("modeltypes"), before + c.added);
        if (c.ok) {
            EXPECT_EQ(dm->qModelTypes.asString("Name"), c.group);
            // The dialog's group grid row must follow the dataset's current row.
            EXPECT_EQ(d.gGroups->currentIndex().row(), dm->qModelTypes.currentRow());
        }
        if (c.added) {
            EXPECT_EQ(dm->qModelTypes.asInt("pos"), 4);
        }
        ASSERT_TRUE(M().exec("ROLLBACK TO t").ok());
        ASSERT_TRUE(M().exec("RELEASE t").ok());
    }
}

TEST_F(ModelDialogsTest, GroupArrowsPageByFiveAndTheGridPicksAGroup)
{
    // Adds G4 to G12 at positions 4 to 12. With Свинец and Литий that gives 11 browsable rows (0
    // to 10).
    for (int i = 0; i < 9; ++i)
        AddGroup(M(), {.Name = QStringLiteral("G%1").arg(i + 4), .pos = i + 4});
    ASSERT_TRUE(dm->qModelTypes.refresh().ok());  // 11 shown (browsing)
    ASSERT_TRUE(dm->qModelTypes.first().ok());
    TfrmModel d(*dm);
    prompter.modals.push_back([&](QDialog &) {
        // Trace of the arrows, which page by five: row 0 → 5 (G7) → 10 (G12) → 10 (last). Then
        // back: 10 → 5 → 0 → 0 (Свинец).
        Click(d.obNext);
        EXPECT_EQ(d.eGroupName->text(), "G7");  // row 5
        Click(d.obNext);
        Click(d.obNext);  // stops at the last row
        EXPECT_EQ(d.eGroupName->text(), "G12");
        Click(d.obPrev);
        EXPECT_EQ(d.eGroupName->text(), "G7");
        Click(d.obPrev);
        Click(d.obPrev);
        EXPECT_EQ(d.eGroupName->text(), "Свинец");
        // Clicks the last column of row 1, which selects Литий.
        const QRect r = d.gGroups->visualRect(d.gGroups->model()->index(1, d.gGroups->model()->columnCount() - 1));
        QTest::mouseClick(d.gGroups->viewport(), Qt::LeftButton, {}, r.center());
        EXPECT_EQ(d.eGroupName->text(), "Литий");
        Click(d.obCancel);
    });
    TModelFields f;
    EXPECT_FALSE(d.Execute(f));
    EXPECT_EQ(dm->qModelTypes.asInt("id"), g2);  // the browser's lists follow the dialog
}

TEST_F(ModelDialogsTest, GroupDialogReturnsItsFields)
{
    // The group dialog has two fields: position in unsigned-integer mode and name as text. It
    // returns true on OK and false on cancel.
    TfrmModelesGroup d;
    d.Keyboard = kbd.Fn();
    kbd.answers = {QString("2"), QString("Новое имя")};
    prompter.modals.push_back([&](QDialog &) {
        Press(d.ePos);
        Press(d.eGroupName);
        Click(d.obOk);
    });
    TGroupFields f{"1", "Старое"};
    ASSERT_TRUE(d.Execute(f));
    EXPECT_EQ(kbd.seen[0].mode, kmUnsignedInteger);
    EXPECT_EQ(kbd.seen[1].mode, kmText);
    EXPECT_EQ(f.Pos, "2");
    EXPECT_EQ(f.Name, "Новое имя");
    prompter.modals.push_back([&](QDialog &) { Click(d.obCancel); });
    EXPECT_FALSE(d.Execute(f));
}

class ModelButtonsTest : public ModelDialogsTest {
protected:
    // Builds the methods form with its method editor and routes both dialogs' keyboards to the
    // fake. Confirm records each question and answers yes. SetUp then selects model a1 with method
    // m1 in the tree.
    void SetUp() override
    {
        ModelDialogsTest::SetUp();
        editor = std::make_unique<TfrmEditMethod>(*dm);
        form = std::make_unique<TfrmMethods>(*dm);
        form->SetEditor(editor.get());
        form->ModelForm()->Keyboard = kbd.Fn();
        form->GroupForm()->Keyboard = kbd.Fn();
        form->Confirm = [this](const QString &q) {
            questions << q;
            return true;
        };
        form->ShowMethodChoice(nullptr, false);
        ASSERT_TRUE(form->Tree.LocateModelMethod(m1, a1).ok());
        form->SyncTree();
    }
    void TearDown() override
    {
        // The form is destroyed before the editor it points to, and both before the base clears
        // the globals they use.
        form.reset();
        editor.reset();
        ModelDialogsTest::TearDown();
    }
    // Clicks the first item whose text matches, 150 px into its row, then processes events so the
    // tree has reacted before the test reads it. Fails if no item matches.
    void SelectNode(const QString &text)
    {
        QTreeWidget *tv = form->tvModeles;
        for (QTreeWidgetItem *it : tv->findItems(text, Qt::MatchExactly | Qt::MatchRecursive)) {
            const QRect r = tv->visualItemRect(it);
            QTest::mouseClick(tv->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 150, r.center().y()));
            QCoreApplication::processEvents();
            return;
        }
        FAIL() << "no node " << text.toStdString();
    }
    QString SelectedText() { return form->tvModeles->currentItem() ? form->tvModeles->currentItem()->text(0) : QString(); }

    std::unique_ptr<TfrmEditMethod> editor;
    std::unique_ptr<TfrmMethods> form;
    QStringList questions;
};

TEST_F(ModelButtonsTest, AddAndDeleteOnlyInEditModeCopyAndEditAlways)
{
    // Outside edit mode only edit and copy are shown. Add and delete appear once edit mode is
    // enabled.
    for (QPushButton *b : {form->obEditModeles, form->obCopyModel})
        EXPECT_TRUE(b->isVisible() && b->isEnabled());
    EXPECT_FALSE(form->obAddModel->isVisible());
    EXPECT_FALSE(form->obDeleteModel->isVisible());
    Click(form->obEditEnable);
    EXPECT_TRUE(form->obAddModel->isVisible());
    EXPECT_TRUE(form->obDeleteModel->isVisible());
    Click(form->obCancel);
}

TEST_F(ModelButtonsTest, AddModelThroughTheDialogShowsItInTheTree)
{
    Click(form->obEditEnable);
    // Answers go to the name and then the voltage. The dialog opens on the currently selected
    // group, Свинец.
    kbd.answers = {QString("Новая"), QString("12")};
    prompter.modals.push_back([&](QDialog &d) {
        TfrmModel *m = form->ModelForm();
        ASSERT_EQ(&d, m);
        EXPECT_EQ(m->eGroupName->text(), "Свинец");
        Press(m->eModelName);
        Press(m->eVoltage);
        Click(m->obOk);
    });
    Click(form->obAddModel);
    EXPECT_EQ(SelectedText(), "4. Новая");
    // The new model gets one unused link for every method.
    EXPECT_EQ(Get("select count(*) from akbmethods a join akbmodeles m on m.id = a.id_akbmodel "
                  "where m.Name = 'Новая' and a.used = 0")
                  .toInt(),
              Count("methods"));
    Click(form->obCancel);  // the edit mode's roll back takes the model away
    EXPECT_EQ(Get("select count(*) from akbmodeles where Name = 'Новая'").toInt(), 0);
}

TEST_F(ModelButtonsTest, CopyThenCancelLeavesNoRows)
{
    // The first click on the group selects its first model instead, so A3 is clicked next.
    SelectNode("1. Свинец");  // expands onto its first model
    SelectNode("3. A3");
    ASSERT_EQ(SelectedText(), "3. A3");
    const int models = Count("akbmodeles"), links = Count("akbmethods");
    prompter.modals.push_back([&](QDialog &) {
        // Trace: the group's models are numbered 1 to 3, so the copy becomes the 4th, with the
        // default name "Модель №4".
        EXPECT_EQ(SelectedText(), "4. Модель №4");  // the copy is shown while the dialog is open
        EXPECT_EQ(form->ModelForm()->eModelName->text(), "Модель №4");
        Click(form->ModelForm()->obCancel);
    });
    Click(form->obCopyModel);
    // Cancelling the copy removes its model and links and returns the selection to A3.
    EXPECT_EQ(Count("akbmodeles"), models);
    EXPECT_EQ(Count("akbmethods"), links);
    EXPECT_EQ(SelectedText(), "3. A3");
}

TEST_F(ModelButtonsTest, EditAGroupAndDeleteIt)
{
    SelectNode("2. Литий");
    // The first click selects the group's model, and the second selects the group.
    SelectNode("2. Литий");  // expanded onto its model first, then the group itself
    ASSERT_EQ(SelectedText(), "2. Литий");
    kbd.answers = {QString("1")};
    prompter.modals.push_back([&](QDialog &) {
        TfrmModelesGroup *g = form->GroupForm();
        EXPECT_EQ(g->eGroupName->text(), "Литий");
        Press(g->ePos);
        Click(g->obOk);
    });
    Click(form->obEditModeles);
    ASSERT_GE(form->tvModeles->topLevelItemCount(), 2);
    EXPECT_EQ(form->tvModeles->topLevelItem(0)->text(0), "1. Литий");
    // Setting Литий's position to 1 moves it before Свинец in the top level of the tree.
    EXPECT_EQ(form->tvModeles->topLevelItem(1)->text(0), "2. Свинец");

    Click(form->obEditEnable);
    SelectNode("1. Литий");
    // As above, the first click may only open the group onto its model.
    if (SelectedText() != "1. Литий")
        SelectNode("1. Литий");
    ASSERT_EQ(SelectedText(), "1. Литий");
    const int methods = Count("methods");
    Click(form->obDeleteModel);
    // Deleting the group asks once, takes its model b1 and keeps every method. The group row
    // itself is checked only after Save.
    EXPECT_EQ(questions, QStringList{"Удалить группу <Литий>?"});
    EXPECT_EQ(Get("select count(*) from akbmodeles where id = :b", {{"b", qlonglong(b1)}}).toInt(), 0);
    EXPECT_EQ(Count("methods"), methods);
    Click(form->obSave);
    EXPECT_EQ(Get("select count(*) from modeltypes where id = :g", {{"g", qlonglong(g2)}}).toInt(), 0);
}

// The shut-down closes every window of the library through the reject it
// calls on each one it finds open, whatever the window holds: the editor
// and the model and group dialogs, each within the form's edit mode, and
// then the form itself, whose edit is rolled back.
TEST_F(ModelButtonsTest, EveryWindowClosesOnceTheShutdownIsAsked)
{
    // Resets the shutdown flag on every exit, including a failed ASSERT.
    struct Reset {
        ~Reset() { ShuttingDown = false; }
    } reset;
    // Collects the log lines written while the test runs.
    ShutdownNotes notes;
    Click(form->obEditEnable);
    ASSERT_TRUE(form->Tree.EditMode());
    const struct {
        const char *name;
        const char *node;  // selected first; null: the model selected at the start
        QPushButton *TfrmMethods::*button;
        const char *note;  // what the text log says
    } rows[] = {
        {"method editor", nullptr, &TfrmMethods::obMethod, "изменение метода «Заряд» прервано"},
        {"model dialog", nullptr, &TfrmMethods::obEditModeles, "изменение модели отменено"},
        {"group dialog", "2. Литий", &TfrmMethods::obEditModeles, "изменение группы моделей отменено"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.node) {
            SelectNode(QString::fromUtf8(row.node));
            if (SelectedText() != QString::fromUtf8(row.node))
                SelectNode(QString::fromUtf8(row.node));  // the first press opened the group onto its model
            ASSERT_EQ(SelectedText(), QString::fromUtf8(row.node));
        }
        notes.lines.clear();
        bool shown = false, closed = false;
        // The script records whether the dialog was visible, rejects it with the shutdown flag
        // set, then records whether it closed.
        prompter.modals.push_back([&](QDialog &d) {
            shown = d.isVisible();
            ShuttingDown = true;
            d.reject();  // what the shut-down does to each window it finds open
            closed = !d.isVisible();
            ShuttingDown = false;
        });
        Click((*form).*row.button);
        EXPECT_TRUE(shown);
        EXPECT_TRUE(closed);
        EXPECT_TRUE(prompter.modals.empty());
        // Each reject writes exactly one log line: the shutdown prefix followed by what was
        // cancelled.
        EXPECT_EQ(notes.lines, QStringList{QStringLiteral("Завершение программы: ") + QString::fromUtf8(row.note)});
    }
    notes.lines.clear();
    ASSERT_TRUE(form->Tree.EditMode());
    // A row inserted during the form's edit mode must disappear when the shutdown close rolls the
    // edit back.
    ASSERT_TRUE(dm->Connection->exec(QStringLiteral("insert into modeltypes (used, pos, name) values (1, 9, 'Правка')")));
    ShuttingDown = true;
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Tree.EditMode());
    EXPECT_EQ(Get("select count(*) from modeltypes where name = 'Правка'").toInt(), 0) << "rolled back";
    EXPECT_EQ(notes.lines, QStringList{QStringLiteral("Завершение программы: изменения библиотеки методов отменены")});
}

// Not a check: renders the editor's profiles and both dialogs over the
// sample library into K2_SHOTS_DIR for a person to look at.
class ModelScreensTest : public DataTest {};

// The DISABLED_ prefix makes the test framework skip this test unless it is asked for by name.
TEST_F(ModelScreensTest, DISABLED_Screenshots)
{
    ASSERT_TRUE(FillSampleLibrary(*dm).ok());
    ASSERT_TRUE(dm->qModelTypes.refresh().ok());
    ASSERT_TRUE(dm->qModelTypes.first().ok());
    DM = dm.get();
    FakePrompter prompter;
    TForm_KBD keyboard;
    Form_KBD = &keyboard;
    // Without K2_SHOTS_DIR the pictures go to /tmp.
    const QString dir = qEnvironmentVariable("K2_SHOTS_DIR", "/tmp");
    // The test platform is offscreen: each window is rendered with grab()
    // and laid centred, one over the other, on screens of both sizes.
    auto shoot = [&](const QString &name, std::vector<QWidget *> windows) {
        // The short wait lets the windows lay out before grab().
        QTest::qWait(100);
        for (QSize size : {QSize(1280, 800), QSize(1920, 1080)}) {
            QPixmap screen(size);
            screen.fill(QColor(40, 40, 40));
            QPainter p(&screen);
            for (QWidget *w : windows) {
                const QPixmap shot = w->grab();
                // Each window is centred on the screen; later windows are drawn over earlier ones.
                p.drawPixmap((size.width() - shot.width()) / 2, (size.height() - shot.height()) / 2, shot);
            }
            p.end();
            // Each file is named after the shot and the screen size, for example
            // editor-0-1280x800.png.
            screen.save(QStringLiteral("%1/%2-%3x%4.png").arg(dir, name).arg(size.width()).arg(size.height()));
        }
    };
    {
        TfrmEditMethod editor(*dm);
        TfrmMethods form(*dm);
        form.SetEditor(&editor);
        form.ShowMethodChoice(nullptr, false);
        ASSERT_TRUE(form.Tree.Select({0, -1}).ok());
        form.SyncTree();
        QTest::mouseClick(form.obEditEnable, Qt::LeftButton);
        // One editor picture is taken per method row of the current model.
        for (int row = 0; row < dm->qMethodsAKB.rowCount(); ++row) {
            ASSERT_TRUE(dm->qMethodsAKB.moveTo(row).ok());
            const QString name = QStringLiteral("editor-%1").arg(row);
            // name is captured by value, because the script runs after the loop variable has moved
            // on.
            prompter.modals.push_back([&, name](QDialog &) {
                shoot(name, {&form, &editor});
                QTest::mouseClick(editor.obClose, Qt::LeftButton);
            });
            QTest::mouseClick(form.obMethod, Qt::LeftButton);
        }
        // Restores the form's own selection before the model dialog is opened.
        form.Tree.Select(form.Tree.Selected).ok();
        form.SyncTree();
        prompter.modals.push_back([&](QDialog &) {
            shoot("model-dialog", {&form, form.ModelForm()});
            QTest::mouseClick(form.ModelForm()->obCancel, Qt::LeftButton);
        });
        QTest::mouseClick(form.obEditModeles, Qt::LeftButton);
        ASSERT_TRUE(form.Tree.Select({0, -1}).ok());
        ASSERT_TRUE(form.Tree.Select({0, -1}).ok());
        form.SyncTree();
        prompter.modals.push_back([&](QDialog &) {
            shoot("group-dialog", {&form, form.GroupForm()});
            QTest::mouseClick(form.GroupForm()->obCancel, Qt::LeftButton);
        });
        QTest::mouseClick(form.obEditModeles, Qt::LeftButton);
        // Cancelling leaves edit mode before the form and editor go out of scope.
        QTest::mouseClick(form.obCancel, Qt::LeftButton);
    }
    // The globals are cleared by hand, since this fixture does not do it.
    Form_KBD = nullptr;
    DM = nullptr;
}
