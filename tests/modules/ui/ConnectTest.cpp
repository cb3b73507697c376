// The connection set-up: the table's entry rules and free addresses, the
// apply in address order with its refusals, and the form's presses.
#include "modules/ui/ConnectForm.h"
#include "modules/ui/ConnectLogic.h"

#include "common/FakePrompter.h"
#include "modules/ModeKeeper.h"
#include "modules/ModuleTestKit.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Color.h"
#include "platform/Ini.h"
#include "platform/StyleManager.h"
#include "shell/KbdLogic.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace conn;

namespace {

// Builds a table whose data rows start at 1, with one row per pair. The row count is the pair
// count plus one, so row 0 is never filled.
TConnectTable TableOf(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    TConnectTable t;
    t.SetRowCount(static_cast<int>(rows.size()) + 1);
    int r = 1;
    for (const auto &[address, connection] : rows)
        t.Row(r++) = {QLatin1String(address), QLatin1String(connection)};
    return t;
}

// Lists the addresses of rows 1 and up, in row order; empty addresses stay in the list as empty
// strings.
QStringList Addresses(const TConnectTable &t)
{
    QStringList out;
    for (int r = 1; r < t.RowCount(); ++r)
        out << t.Row(r).Address;
    return out;
}

TEST(ConnectTable, CountEntryGivesNewAndEmptyRowsTheLowestFreeAddresses)
{
    struct Case {
        const char *name;
        TConnectTable table;
        const char *count;
        int expectedCount;
        QStringList expected;
    };
    // In the gap case, rows 1 and 3 keep their addresses and the new third row gets 2, the lowest
    // free one. In the cleared-and-text case, rows "" and "abc" take 1 and 3 in row order around
    // the existing 2. Text, zero and negative counts all come out as one row.
    const Case cases[] = {
        {"2 to 4", TableOf({{"1", "COM:a"}, {"2", "COM:a"}}), "4", 4, {"1", "2", "3", "4"}},
        {"cleared and text rows in row order", TableOf({{"", "x"}, {"2", "x"}, {"abc", "x"}}), "3", 3, {"1", "2", "3"}},
        {"a gap is filled first", TableOf({{"1", "x"}, {"3", "x"}}), "3", 3, {"1", "3", "2"}},
        {"shrinking drops rows", TableOf({{"5", "x"}, {"6", "x"}, {"7", "x"}}), "1", 1, {"5"}},
        {"text is one", TableOf({{"4", "x"}}), "many", 1, {"4"}},
        {"zero is one", TableOf({{"4", "x"}}), "0", 1, {"4"}},
        {"negative is one", TableOf({{"4", "x"}}), "-3", 1, {"4"}},
    };
    // Each case is copied so that SetModuleCount can change its table.
    for (auto c : cases) {
        EXPECT_EQ(c.table.SetModuleCount(QLatin1String(c.count)), c.expectedCount) << c.name;
        EXPECT_EQ(Addresses(c.table), c.expected) << c.name;
    }
}

TEST(ConnectTable, CountIsClampedAndRowsPastSixteenAddressesStayEmpty)
{
    TConnectTable t;
    // A count far past the limit is clamped to kMaxModules, and the row count includes the one
    // unused row before row 1.
    EXPECT_EQ(t.SetModuleCount(QStringLiteral("100000")), kMaxModules);
    EXPECT_EQ(t.RowCount(), kMaxModules + 1);
    EXPECT_EQ(t.Row(16).Address, QStringLiteral("16"));
    EXPECT_EQ(t.Row(17).Address, QString()) << "no 17th address exists";
    // The rows left without an address make Check report a problem.
    EXPECT_FALSE(t.Check().isEmpty());
}

TEST(ConnectTable, AddressEntryAcceptsOneToSixteenUniqueInTheStation)
{
    struct Case {
        const char *typed;
        bool accepted;
        const char *names = nullptr;  // the row the refusal names
    };
    // Every entry is typed into row 1, which already holds 5. Typing 5 again is accepted as its
    // own address. The blanks around " 7 " are trimmed before the check and before storing.
    const Case cases[] = {{"0", false}, {"abc", false}, {"17", false}, {"300", false}, {"-1", false},
                          {"16", true}, {"1", true},    {" 7 ", true}, {"5", true} /* its own */,
                          {"2", false, "строке 2"} /* the same link */,
                          {"3", false, "строке 3"} /* another link: still the station's address */};
    for (const auto &c : cases) {
        // Row 2's link differs from row 1's only in case and a trailing blank, and row 3 is a LAN
        // link. The refusal names the row in both cases, so uniqueness holds across the whole
        // station whatever the link.
        TConnectTable t = TableOf({{"5", "COM:/dev/ttyS0"}, {"2", "com:/dev/ttyS0 "}, {"3", "LAN:1.2.3.4:5001"}});
        const QString error = t.EnterAddress(1, QLatin1String(c.typed));
        EXPECT_EQ(error.isEmpty(), c.accepted) << c.typed;
        // A refused entry leaves the row's old address, 5, in place.
        EXPECT_EQ(t.Row(1).Address, c.accepted ? QLatin1String(c.typed).trimmed() : QStringLiteral("5")) << c.typed;
        if (c.names) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.names))) << error.toStdString();
        }
    }
}

TEST(ConnectTable, PortEntryAndHostForEveryRow)
{
    // Ports are clamped: 70000 is stored as 65535 and -5 as 0. Text or an empty entry gives 1.
    const std::pair<const char *, const char *> ports[] = {
        {"5001", "5001"}, {"abc", "1"}, {"-5", "0"}, {"70000", "65535"}, {"", "1"}};
    for (const auto &[typed, stored] : ports)
        EXPECT_EQ(PortEntry(QLatin1String(typed)), QLatin1String(stored)) << typed;

    TConnectTable t = TableOf({{"1", "COM:a"}, {"2", "FTD232:b"}});
    t.SetAllLan(QStringLiteral("  10.0.0.7 "), QStringLiteral("5001"));
    EXPECT_EQ(t.Row(1).Connection, QStringLiteral("LAN:10.0.0.7:5001"));
    EXPECT_EQ(t.Row(2).Connection, QStringLiteral("LAN:10.0.0.7:5001"));
    EXPECT_EQ(Addresses(t), (QStringList{"1", "2"})) << "addresses untouched";
}

TEST(ConnectTable, PaletteFollowsTheRowNumber)
{
    TConnectTable t;
    // Colours are stored as 0x00BBGGRR. Yellow is therefore 0x0000FFFF, with red and green at full
    // and blue at zero.
    EXPECT_EQ(t.RowColors[0], 0x0000FFFFu) << "yellow";
    EXPECT_EQ(t.RowColors[10], 0x00800000u) << "navy";
    // Entry 12 equals entry 0, so rows past the twelfth colour reuse the palette from its start.
    EXPECT_EQ(t.RowColors[12], t.RowColors[0]);
    EXPECT_EQ(t.RowColors[11], 0x00C0DCC0u) << "money green";
}

// ---- applying the table ----

class ConnectApplyTest : public ::testing::Test {
protected:
    // Each test starts with two modules, at addresses 1 and 2 on "COM:old", saved into a temporary
    // settings folder. Links are suspended as they are while the set-up dialog is open.
    void SetUp() override
    {
        SettingsFolder = dir.path();
        for (int i = 0; i < 2; ++i) {
            auto m = std::make_shared<TZRMModule>();
            m->Address = static_cast<uint8_t>(i + 1);
            m->ConnectString = QStringLiteral("COM:old");
            ZRMModules.Add(m);
            SaveConfig(*m, false);
        }
        LinksSuspended = true;
    }
    // The module and connector registries are globals. They must be emptied here, or the next test
    // would start with these modules.
    void TearDown() override
    {
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        LinksSuspended = false;
        SettingsFolder.clear();
    }
    // Reads the raw settings file so that a refused apply can be shown to leave it byte for byte
    // unchanged. A missing file reads as empty.
    QByteArray SettingsBytes() const
    {
        QFile f(ConfigIniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

TEST_F(ConnectApplyTest, RowsAreAppliedInAddressOrderWithTheirLinkAndColour)
{
    // Rows are entered out of address order (5, 2, 9), each with its own colour, so the results
    // can show that the colour follows the row.
    TConnectTable t = TableOf({{"5", "LAN:h:1"}, {"2", "COM:/dev/x"}, {"9", "FTD232:S1"}});
    t.RowColors[1] = 0x111111;
    t.RowColors[2] = 0x222222;
    t.RowColors[3] = 0x333333;
    int common = 0, rebuilt = 0, palette = 0;
    TApplyHooks hooks;
    // StoreCommon gets the row count and the host and port passed to ApplyTable, once per apply.
    hooks.StoreCommon = [&](int count, const QString &host, const QString &port) {
        EXPECT_EQ(count, 3);
        EXPECT_EQ(host, QStringLiteral("h"));
        EXPECT_EQ(port, QStringLiteral("1"));
        ++common;
    };
    // CreateModules is left to rebuild the registry, so the module objects after the apply are new
    // ones.
    hooks.CreateModules = [&](int count) {
        ++rebuilt;
        RebuildModules(count);
    };
    hooks.PaletteChanged = [&] { ++palette; };
    const TApplyResult r = ApplyTable(t, 3, QStringLiteral("h"), QStringLiteral("1"), hooks);
    ASSERT_TRUE(r.Applied) << r.Message.toStdString();
    EXPECT_EQ(common, 1);
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(palette, 1);
    // A successful apply lifts the link suspension that SetUp set.
    EXPECT_FALSE(LinksSuspended.load());
    ASSERT_EQ(ZRMModules.Count(), 3);
    // Modules come out sorted by address, 2, 5, 9, and each keeps its row's link and colour. The
    // address-2 row was table row 2, so that module gets 0x222222.
    const int addresses[] = {2, 5, 9};
    const char *links[] = {"COM:/dev/x", "LAN:h:1", "FTD232:S1"};
    const uint32_t colours[] = {0x222222, 0x111111, 0x333333};
    for (int i = 0; i < 3; ++i) {
        const ModulePtr m = ZRMModules.At(i);
        EXPECT_EQ(m->Address.load(), addresses[i]) << i;
        EXPECT_EQ(m->ConnectString, QLatin1String(links[i])) << i;
        EXPECT_EQ(m->GraphColor, colours[i]) << i;
        EXPECT_EQ(m->Connector.load(), nullptr) << "rebuilt modules are unconnected";
    }
    const IniFile ini(ConfigIniPath());
    // The third connection section is the third module in address order, address 9.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Connection3"), QStringLiteral("address"), {}), QStringLiteral("9"));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("UserConf 1"))) << "calibration not written";
}

// A stop that went out to a module now out of reach, and was never
// confirmed, is not lost with the module object: the rebuilt module on the
// same link and address owes it, says so on its panel, and sends it once
// its link is open.
TEST_F(ConnectApplyTest, AStopNotConfirmedGoesOnWithTheRebuiltModule)
{
    // The fake link lets the stop go out and stay unanswered. Once Online and Connector are
    // cleared, the old module holds a stop that is owed but has no link.
    FakeLink link;
    const ModulePtr old = ZRMModules.At(1);
    old->Connector = &link;
    old->Online = true;
    // WantMode asks for the stop, Drain takes the sent packet off the link, and KeepMode at 1000
    // ms finds no confirmation, so the stop stays owed.
    WantMode(*old, proto::mdStopOpen, 1000);
    Drain(*old);  // gone out; the device never answered it
    KeepMode(*old, 1000);
    old->Online = false;
    old->Connector = nullptr;
    ASSERT_TRUE(StopOwed(*old));

    TApplyHooks hooks;
    hooks.CreateModules = [](int count) { RebuildModules(count); };
    // The table keeps both modules on their links and addresses, so the apply goes ahead and
    // rebuilds the registry.
    ASSERT_TRUE(ApplyTable(TableOf({{"1", "COM:old"}, {"2", "COM:old"}}), 2, {}, {}, hooks).Applied);
    const ModulePtr now = ZRMModules.At(1);
    ASSERT_NE(now, old);
    EXPECT_FALSE(StopOwed(*ZRMModules.At(0))) << "nothing owed by the other";
    ASSERT_TRUE(StopOwed(*now));
    // With no connector, the rebuilt module's panel text at 5000 ms is the stop-unconfirmed
    // message.
    EXPECT_EQ(UnconfirmedText(*now, 5000), kStopUnconfirmedText) << "said while its link is closed";
    now->Connector = &link;
    // Once a connector is attached, KeepMode resends the owed stop, and exactly one packet
    // carrying the stop-open mode goes out.
    KeepMode(*now, 5000);
    const std::vector<TZRMPacket> sent = Drain(*now);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Data[proto::kOffData], proto::mdStopOpen);
    now->Connector = nullptr;
}

// A module let go by "Отключить" while its stop was still owed (the device
// stopped answering): the set-up may not take its link or address away, or
// remove its row, or the stop would be owed by nobody. Such a table is
// refused with the reason and changes nothing; one that keeps the row
// applies, and the stop goes on with the module that takes it over.
TEST_F(ConnectApplyTest, AStopStillOwedKeepsItsRowThroughTheSetUp)
{
    // The module at address 2 ends up owing a stop, as in the previous test, but here it was never
    // marked online.
    FakeLink link;
    const ModulePtr old = ZRMModules.At(1);
    old->Connector = &link;
    WantMode(*old, proto::mdStopOpen, 1000);
    Drain(*old);
    KeepMode(*old, 1000);
    old->Connector = nullptr;
    ASSERT_TRUE(StopOwed(*old));
    const QByteArray before = SettingsBytes();
    TApplyHooks hooks;
    hooks.CreateModules = [](int count) { RebuildModules(count); };

    const struct {
        const char *name;
        TConnectTable table;
        int count;
    } refused[] = {
        {"its address changed", TableOf({{"1", "COM:old"}, {"5", "COM:old"}}), 2},
        {"its link changed", TableOf({{"1", "COM:old"}, {"2", "COM:new"}}), 2},
        {"its row removed", TableOf({{"1", "COM:old"}, {"2", "COM:old"}}), 1},
    };
    // Each refused table names module №2 at address 2 as the one that has not confirmed its stop.
    // It leaves the settings file and the very same module object in place.
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        const TApplyResult r = ApplyTable(c.table, c.count, {}, {}, hooks);
        EXPECT_FALSE(r.Applied);
        EXPECT_TRUE(r.Message.contains(QStringLiteral("№2 (адрес 2) не подтвердил останов"))) << r.Message.toStdString();
        EXPECT_EQ(SettingsBytes(), before);
        EXPECT_EQ(ZRMModules.At(1), old) << "the module and its owed stop stay";
    }
    // Kept with its link and address (in another case, on another row).
    ASSERT_TRUE(ApplyTable(TableOf({{"2", "com:OLD"}, {"1", "COM:old"}}), 2, {}, {}, hooks).Applied);
    // The module that took the link and address over is found by link and address, and it still
    // owes the stop.
    const ModulePtr now = FindModuleOn(QStringLiteral("COM:old"), 2);
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(StopOwed(*now));
}

TEST_F(ConnectApplyTest, RepeatedAddressOnAnyLinkOrOutOfRangeChangesNothing)
{
    const QByteArray before = SettingsBytes();
    const struct {
        TConnectTable table;
        const char *message;
    } cases[] = {
        {TableOf({{"3", "COM:/dev/x"}, {"3", " com:/dev/x"}}), "Строки 1 и 2: адрес 3 дважды."},
        {TableOf({{"1", "COM:/dev/x"}, {"3", "COM:/dev/x"}, {"3", "LAN:h:1"}}), "Строки 2 и 3: адрес 3 дважды."},
        {TableOf({{"3", "COM:/dev/x"}, {"17", "COM:/dev/x"}}), "Строка 2: адрес должен быть числом от 1 до 16."},
        {TableOf({{"3", "COM:/dev/x"}, {"", "COM:/dev/x"}}), "Строка 2: адрес должен быть числом от 1 до 16."},
    };
    for (const auto &c : cases) {
        // The count passed in is the table's data row count, so no rows are added or dropped
        // before the checks run.
        const TApplyResult r = ApplyTable(c.table, c.table.RowCount() - 1, {}, {}, {});
        EXPECT_FALSE(r.Applied);
        EXPECT_EQ(r.Message, QString::fromUtf8(c.message));
        EXPECT_TRUE(LinksSuspended.load()) << "the dialog stays open";
    }
    EXPECT_EQ(SettingsBytes(), before);
    EXPECT_EQ(ZRMModules.Count(), 2);
    EXPECT_EQ(ZRMModules.At(0)->ConnectString, QStringLiteral("COM:old"));
}

// A table the settings file cannot carry (a control character pasted into
// a link) would leave a file the next start refuses: it is refused with the
// reason, and neither the file nor the modules change.
TEST_F(ConnectApplyTest, ATableTheSettingsFileCannotCarryIsRefusedWithTheReason)
{
    const QByteArray before = SettingsBytes();
    TApplyHooks hooks;
    hooks.CreateModules = [](int count) { RebuildModules(count); };
    // An ESC byte inside a link is refused before anything is written. The message gives the cause
    // and says the table was not applied.
    const TApplyResult r = ApplyTable(TableOf({{"1", "COM:old"}, {"2", "COM:/dev/tty\x1bS0"}}), 2, {}, {}, hooks);
    EXPECT_FALSE(r.Applied);
    EXPECT_TRUE(r.Message.contains(QStringLiteral("управляющие символы")) &&
                r.Message.contains(QStringLiteral("таблица не применена")))
        << r.Message.toStdString();
    EXPECT_EQ(SettingsBytes(), before);
    EXPECT_EQ(ZRMModules.At(1)->ConnectString, QStringLiteral("COM:old"));
    EXPECT_TRUE(LinksSuspended.load()) << "the dialog stays open";
}

TEST_F(ConnectApplyTest, NoModulesYetGivesOneRowAndAnEmptyTableIsRefused)
{
    // A table with no data rows is refused even with a count of 1, and no hooks are called.
    EXPECT_FALSE(ApplyTable(TConnectTable(), 1, {}, {}, {}).Applied);
    // With no modules at all, the form opens with a count of 1 and one row at address 1.
    ZRMModules.Clear();
    TfrmConnect form;
    form.Devices = {};
    form.Open({}, {}, true);
    EXPECT_EQ(form.eZRMCount->text(), QStringLiteral("1"));
    EXPECT_EQ(form.Table().Row(1).Address, QStringLiteral("1"));
}

// ---- the form ----

class ConnectFormTest : public ConnectApplyTest {
protected:
    void SetUp() override
    {
        ConnectApplyTest::SetUp();
        form = std::make_unique<TfrmConnect>();
        form->Devices.ComPorts = [] { return QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1"}; };
        form->Devices.FtdiDevices = [] { return QStringList{"FT1"}; };
        form->Open(QStringLiteral("127.0.0.1"), QStringLiteral("5001"), true);
    }
    // The form is destroyed before the registries are cleared, so it is gone before the modules it
    // shows.
    void TearDown() override
    {
        form.reset();
        ConnectApplyTest::TearDown();
    }
    // Table rows are counted from 1, the widget's rows from 0, hence row - 1. Column 1 is the
    // address, 2 the link and 3 the colour.
    void Press(int row, int column)
    {
        QTableWidget *g = form->sgConnections;
        const QRect rect = g->visualItemRect(g->item(row - 1, column));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Replaces the on-screen keyboard: every cell or field edit receives this text as if typed and
    // confirmed.
    void Typing(const QString &text)
    {
        form->Keyboard = [text](QString &t, int) {
            t = text;
            return true;
        };
    }
    std::unique_ptr<TfrmConnect> form;
};

TEST_F(ConnectFormTest, OpensWithTheModulesAndCancelChangesNothing)
{
    EXPECT_EQ(form->eZRMCount->text(), QStringLiteral("2"));
    EXPECT_EQ(form->sgConnections->rowCount(), 2);
    EXPECT_EQ(form->sgConnections->item(1, 1)->text(), QStringLiteral("2"));
    // The device list opens with the USB (FTDI) side selected, and its one device FT1 is listed.
    EXPECT_EQ(form->bgDevices->count(), 1) << "USB down at first: the FTDI devices";
    const QByteArray before = SettingsBytes();

    FakePrompter fake;
    Typing(QStringLiteral("7"));
    // An address and a colour are edited before Cancel. Afterwards the settings, the module
    // addresses and the suspension flag must show none of it.
    Press(1, 1);
    fake.colors.push_back(QColor(1, 2, 3));
    Press(1, 3);
    QTest::mouseClick(form->obCancel, Qt::LeftButton);
    EXPECT_FALSE(LinksSuspended.load());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(SettingsBytes(), before);
    EXPECT_EQ(ZRMModules.At(0)->Address.load(), 1);
}

TEST_F(ConnectFormTest, CellPressesEditAddressLinkAndColour)
{
    FakePrompter fake;
    Typing(QStringLiteral("2"));  // row 2 has it on the same link
    // Row 2 already holds address 2, so the entry is refused. The one prompter call is the refusal
    // message, and row 1 keeps address 1.
    Press(1, 1);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(form->Table().Row(1).Address, QStringLiteral("1"));

    // Switching to COM ports lists both serial ports, and the link dialog offers every listed
    // device. Clicking its second item gives row 2 the link "COM:/dev/ttyUSB1".
    QTest::mouseClick(form->obComPort, Qt::LeftButton);
    ASSERT_EQ(form->bgDevices->count(), 2);
    fake.modals.push_back([](QDialog &d) {
        auto &p = static_cast<TfrmConnectionParams &>(d);
        EXPECT_EQ(p.bgDevices->count(), 2) << "every chosen device";
        p.bgDevices->itemClicked(p.bgDevices->item(1));
    });
    Press(2, 2);
    EXPECT_EQ(form->Table().Row(2).Connection, QStringLiteral("COM:/dev/ttyUSB1"));

    fake.colors.push_back(QColor(10, 20, 30));
    Press(2, 3);
    // The chosen colour is stored in BGR order under the row's number.
    EXPECT_EQ(form->Table().RowColors[2], ColorToBgr(QColor(10, 20, 30)));

    QTest::mouseClick(form->obEthernet, Qt::LeftButton);
    fake.modals.push_back([](QDialog &d) {
        auto &p = static_cast<TfrmConnectionParams &>(d);
        EXPECT_FALSE(p.panEthernet->isHidden());
        p.eHost->setText(QStringLiteral(" 10.1.1.1 "));
        QTest::mouseClick(p.obOk, Qt::LeftButton);
    });
    Press(1, 2);
    EXPECT_EQ(form->Table().Row(1).Connection, QStringLiteral("LAN:10.1.1.1:5001"));
}

// The colour column always shows the row's colour: the cell just chosen
// stays selected and must not be covered by the selection's own colour,
// under no style and both shipped ones.
TEST_F(ConnectFormTest, TheChosenColourShowsInItsSelectedCell)
{
    const struct {
        const char *style;
        QColor colour;
    } rows[] = {{nullptr, QColor(200, 30, 40)}, {"noxa.vsf", QColor(20, 180, 60)}, {"Светлый.vsf", QColor(240, 200, 10)}};
    QTableWidget *g = form->sgConnections;
    // Resets the style when the test leaves, even through a failed ASSERT, so later tests run
    // unstyled.
    struct Unstyle {
        ~Unstyle() { StyleManager::Instance().Reset(); }
    } unstyle;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.style ? r.style : "no style");
        if (r.style) {
            const auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + QString::fromUtf8(r.style));
            ASSERT_TRUE(file.has_value());
            StyleManager::Instance().Load(*file);
            ASSERT_TRUE(StyleManager::Instance().SetActive(file->name));
        }
        FakePrompter fake;
        fake.colors.push_back(r.colour);
        // Pressing row 2's colour cell opens the colour dialog, which takes the queued colour and
        // leaves the cell selected.
        Press(2, 3);
        ASSERT_TRUE(fake.colors.empty()) << "the colour dialog opened";
        ASSERT_TRUE(g->item(1, 3)->isSelected());
        QApplication::processEvents();
        const QRect cell = g->visualItemRect(g->item(1, 3));
        const QImage shot = g->viewport()->grab(cell).toImage();
        // The grab is inset by 3 px on each side so that grid lines and focus frames are not
        // sampled. The centre and the four corners must all show the chosen colour.
        const QRect inside = shot.rect().adjusted(3, 3, -3, -3);
        for (const QPoint p : {inside.center(), inside.topLeft(), inside.topRight(), inside.bottomLeft(),
                               inside.bottomRight()})
            EXPECT_EQ(shot.pixelColor(p).name().toStdString(), r.colour.name().toStdString()) << "at " << p.x() << "," << p.y();
        // And the row's colour again once another cell is chosen.
        g->setCurrentCell(0, 1);
        QApplication::processEvents();
        const QImage after = g->viewport()->grab(cell).toImage();
        EXPECT_EQ(after.pixelColor(after.rect().center()).name().toStdString(), r.colour.name().toStdString());
    }
}

TEST_F(ConnectFormTest, CountPagingAndSave)
{
    Typing(QStringLiteral("12"));
    // Clicking the count field takes the typed 12 and grows the table to 12 rows. The new rows get
    // addresses up to 12.
    QTest::mouseClick(form->eZRMCount, Qt::LeftButton);
    EXPECT_EQ(form->sgConnections->rowCount(), 12);
    EXPECT_EQ(form->sgConnections->item(11, 1)->text(), QStringLiteral("12"));
    form->sgConnections->setCurrentCell(0, 1);
    // Each Next press moves down five rows and stops at the last: 0, 5, 10, then 11. Prev goes 11,
    // 6, 1, then stops at 0.
    QTest::mouseClick(form->obNext, Qt::LeftButton);
    EXPECT_EQ(form->sgConnections->currentRow(), 5);
    QTest::mouseClick(form->obNext, Qt::LeftButton);
    QTest::mouseClick(form->obNext, Qt::LeftButton);
    EXPECT_EQ(form->sgConnections->currentRow(), 11) << "stops at the last row";
    QTest::mouseClick(form->obPrev, Qt::LeftButton);
    QTest::mouseClick(form->obPrev, Qt::LeftButton);
    QTest::mouseClick(form->obPrev, Qt::LeftButton);
    EXPECT_EQ(form->sgConnections->currentRow(), 0);

    int rebuilt = 0;
    form->Hooks.CreateModules = [&](int count) {
        ++rebuilt;
        RebuildModules(count);
    };
    // OK applies the twelve rows once through the hook, lifts the link suspension and closes the
    // form.
    QTest::mouseClick(form->obOk, Qt::LeftButton);
    EXPECT_EQ(rebuilt, 1);
    EXPECT_EQ(ZRMModules.Count(), 12);
    EXPECT_FALSE(LinksSuspended.load());
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
