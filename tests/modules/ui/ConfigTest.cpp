// The module configuration dialog: the calibration arithmetic, the record
// sent and its refusals, the confirmed send, the form's tab question, and a
// calibration write against the simulated bus.
#include "modules/ui/ConfigForm.h"
#include "modules/ui/ConfigLogic.h"

#include "common/FakePrompter.h"
#include "common/ShutdownNotes.h"
#include "modules/ModuleTestKit.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Ini.h"
#include "platform/Pump.h"
#include "shell/Clock.h"
#include "shell/KbdLogic.h"
#include "shell/Settings.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"
#include "modules/Transport.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace cfg;

namespace {

// ---- K1 from a reference value ----

struct K1Case {
    // Case label, printed with every failed assertion so that the failing row can be identified.
    const char *name;
    // Inputs to CalcK1: the reference value the operator gives, the raw ADC reading, and the
    // current B offset.
    double ref, raw, b;
    // The current D, which CalcK1 may move up or down when K1 does not fit.
    int d;
    // The K1 and D CalcK1 should return, or nullopt where it must refuse.
    std::optional<TK1Result> expected;
};

// Every expected result agrees with K1 = ref·10^D / (raw − B). For example, 10·10^7 / (2100 − 100)
// = 50000, which fits in 16 bits, so D stays at 7.
TEST(ConfigCalc, K1AndDFromReference)
{
    // "Scaled down": 100·10^7/2000 = 500000 is over 65535, so D drops to 6 and gives 50000.
    // "Scaled up": 2/4096 needs D = 8 to give 48828 (200000000/4096 truncated), and D = 9 would
    // give 488281, which is too large. A raw reading at or below B leaves no positive divisor.
    // With D already 0, 1e12/2 cannot be scaled down any further.
    const K1Case cases[] = {
        {"fits as it is", 10, 2100, 100, 7, TK1Result{50000, 7}},
        {"too large: scaled down", 100, 2000, 0, 7, TK1Result{50000, 6}},
        {"too small: scaled up", 2, 4096, 0, 0, TK1Result{48828, 8}},
        {"raw at B", 10, 100, 100, 7, std::nullopt},
        {"raw below B", 10, 50, 100, 7, std::nullopt},
        {"negative reference", -5, 2100, 100, 7, std::nullopt},
        {"no room to scale down", 1e12, 2, 0, 0, std::nullopt},
    };
    // Checking has_value first means the K1 and D comparisons run only on rows where a result is
    // both expected and present.
    for (const auto &c : cases) {
        const auto r = CalcK1(c.ref, c.raw, c.b, c.d);
        ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.name;
        if (r) {
            EXPECT_EQ(r->K1, c.expected->K1) << c.name;
            EXPECT_EQ(r->D, c.expected->D) << c.name;
        }
    }
}

// ---- the record to send ----

TUserConfig Received()
{
    // A calibration record with a distinct value in each field, so a field copied into the wrong
    // slot shows up as a wrong number. Received() is rebuilt on each call, so no test can change
    // another test's copy.
    TUserConfig c;
    c.Address = 3;
    c.K1Ic = 11, c.K1Id = 12, c.K1U = 13, c.K1Add = 14;
    c.BIc = 21, c.BId = 22, c.BU = 23, c.BAdd = 24;
    c.DIc = 6, c.DId = 7, c.DU = 8, c.DAdd = 9;
    return c;
}

// Checks that ComposePending starts from the received values and replaces only edits that parse.
// The fourth argument sets the EEPROM bit (1) and a changed address sets bit 2. The two bits
// combine to 3.
TEST(ConfigCompose, EditsFillTheRecordAndItsFlags)
{
    // EditsOf turns the received record into the form's texts, so any field left unedited carries
    // the received value.
    TEdits e = EditsOf(Received(), 3);
    e.Coef[chU][cfK1] = QStringLiteral("50000");
    // Text that does not parse falls back to the received BId of 22 rather than being refused.
    e.Coef[chId][cfB] = QStringLiteral("abc");  // not a number: the received value
    // Surrounding spaces are trimmed before parsing, so DAdd becomes 4.
    e.Coef[chAdd][cfD] = QStringLiteral(" 4 ");

    // The last argument lists addresses held by other modules. It is empty here, so no address
    // clash is possible.
    TCompose c = ComposePending(e, Received(), 3, false, {});
    ASSERT_TRUE(c.Config) << c.Error.toStdString();
    EXPECT_EQ(c.Config->K1U, 50000);
    EXPECT_EQ(c.Config->BId, 22);
    EXPECT_EQ(c.Config->DAdd, 4);
    EXPECT_EQ(c.Config->K1Ic, 11);
    EXPECT_EQ(c.Config->Address, 3);
    EXPECT_EQ(c.Config->Flags, 0) << "same address, no EEPROM";

    c = ComposePending(e, Received(), 3, true, {});
    EXPECT_EQ(c.Config->Flags, 1) << "EEPROM only";

    // The received address is 3, so "5" counts as a change and sets bit 2.
    e.Address = QStringLiteral("5");
    c = ComposePending(e, Received(), 3, false, {});
    EXPECT_EQ(c.Config->Flags, 2) << "address change only";
    EXPECT_EQ(c.Config->Address, 5);
    c = ComposePending(e, Received(), 3, true, {});
    EXPECT_EQ(c.Config->Flags, 3);
}

// Values that do not fit their field are refused with an error rather than truncated. K1 and B
// have 16 bits (at most 65535) and D has one byte (at most 255). Only addresses 1 to 16 are
// accepted. A refusal always gives an empty Config and a non-empty Error together.
TEST(ConfigCompose, OutOfRangeAndTakenAddressesAreRefusedNotCut)
{
    struct Case {
        const char *name;
        int ch, k;
        const char *coef;
        const char *address;
        // Each TAddressUse pairs an address with the number of the module holding it. The message
        // check below shows {7, 5} reported as address 7 held by module No. 5.
        std::vector<TAddressUse> used;
        bool refused;
    };
    // "259" must be refused outright, not reduced to a byte, which would give 3, the module's own
    // address. The last row shows that keeping the received address is allowed even when the list
    // says another module has it.
    const Case cases[] = {
        {"K1 at its limit", chIc, cfK1, "65535", "3", {}, false},
        {"K1 past 16 bits", chIc, cfK1, "65536", "3", {}, true},
        {"B past 16 bits", chU, cfB, "70000", "3", {}, true},
        {"D at its limit", chAdd, cfD, "255", "3", {}, false},
        {"D past a byte", chAdd, cfD, "256", "3", {}, true},
        {"address 0", chIc, cfK1, "1", "0", {}, true},
        {"address 17", chIc, cfK1, "1", "17", {}, true},
        {"address 16", chIc, cfK1, "1", "16", {}, false},
        {"address 259 (no wrap to 3)", chIc, cfK1, "1", "259", {}, true},
        {"address of another module", chIc, cfK1, "1", "4", {{4, 2}, {7, 5}}, true},
        {"own address while another has it", chIc, cfK1, "1", "3", {{3, 2}}, false},
    };
    for (const auto &c : cases) {
        // Each row starts from fresh edits, so only that row's single coefficient and address
        // differ from the received record.
        TEdits e = EditsOf(Received(), 3);
        e.Coef[c.ch][c.k] = QLatin1String(c.coef);
        e.Address = QLatin1String(c.address);
        const TCompose r = ComposePending(e, Received(), 3, false, c.used);
        EXPECT_EQ(!r.Config, c.refused) << c.name;
        EXPECT_EQ(r.Error.isEmpty(), !c.refused) << c.name;
    }
    // The refusal text names both the clashing address and the module number from the list.
    TEdits e = EditsOf(Received(), 3);
    e.Address = QStringLiteral("7");
    EXPECT_EQ(ComposePending(e, Received(), 3, false, {{4, 2}, {7, 5}}).Error,
              QStringLiteral("Адрес 7 уже у модуля №5."));
}

// While the module's run is under way its address stays (the run log keys
// the open run by address); the coefficients still go out.
TEST(ConfigCompose, AddressOfAModuleWithARunUnderWayIsKept)
{
    // Each row runs ComposePending with its final flag set, meaning a run is under way. The
    // address list holds 9, which belongs to module 2, so a clash would refuse 9 if the address
    // were checked.
    const struct {
        const char *name;
        const char *address;
        const char *k1u;
        bool eeprom;
        // False with `kept` true means the only edit was the address, so ComposePending returns
        // the kept-address text as its Error.
        bool sent;  // a record to send comes out
        // ComposePending reports through AddressKept that it replaced the typed address with the
        // received one.
        bool kept;
        // The expected Flags: never bit 2, since the address is not changed, and bit 1 only when
        // EEPROM was asked.
        uint8_t flags;
    } rows[] = {
        {"the address alone: nothing to send", "9", "13", false, false, true, 0},
        {"address and a coefficient", "9", "777", false, true, true, 0},
        {"address and EEPROM: the values are stored", "9", "13", true, true, true, 1},
        {"an address out of range changes nothing either", "0", "777", false, true, true, 0},
        {"the same address", "3", "777", false, true, false, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        TEdits e = EditsOf(Received(), 3);
        e.Address = QLatin1String(row.address);
        e.Coef[chU][cfK1] = QLatin1String(row.k1u);
        // A K1U text of "13" equals the received value, so in the first row there is nothing left
        // to send once the address is kept.
        const TCompose c = ComposePending(e, Received(), 3, row.eeprom, {{9, 2}}, true);
        EXPECT_EQ(c.Config.has_value(), row.sent);
        EXPECT_EQ(c.AddressKept, row.kept);
        if (c.Config) {
            // Whatever was typed, the record carries the received address 3. This includes "0",
            // which is out of range, and "9", which is taken.
            EXPECT_EQ(c.Config->Address, 3);
            EXPECT_EQ(c.Config->Flags, row.flags);
            EXPECT_EQ(c.Config->K1U, QString::fromLatin1(row.k1u).toUInt());
            // When the address was kept, the record still goes out, and the kept-address text
            // travels as a note beside it rather than as an error.
            EXPECT_EQ(c.AddressNote, row.kept ? kAddressKeptText : QString());
        } else {
            EXPECT_EQ(c.Error, kAddressKeptText);
        }
    }
    // RunUnderWay is true when RunStarted is set or the state is running or paused. Only stopped
    // with RunStarted false counts as idle.
    TZRMModule m;
    const struct {
        int state;
        bool started;
        bool underWay;
    } states[] = {{rsStopped, false, false}, {rsRunning, true, true}, {rsPaused, true, true},
                  {rsStopped, true, true}, {rsRunning, false, true}};
    for (const auto &st : states) {
        m.RunState = st.state;
        m.RunStarted = st.started;
        EXPECT_EQ(RunUnderWay(m), st.underWay) << st.state << " " << st.started;
    }
}

// IsModified compares the edit texts with the texts EditsOf would give, not the parsed numbers,
// and it also compares the address.
TEST(ConfigCompose, ModifiedAgainstReceivedTextsAndAddress)
{
    TEdits e = EditsOf(Received(), 3);
    EXPECT_FALSE(IsModified(e, Received(), 3));
    e.Coef[chU][cfK1] = QStringLiteral("013");  // same number, other text: counts as an edit
    EXPECT_TRUE(IsModified(e, Received(), 3));
    e = EditsOf(Received(), 3);
    e.Address = QStringLiteral("4");
    EXPECT_TRUE(IsModified(e, Received(), 3));
    // HexText pads by field: four hex digits for a 16-bit K1 and two for a one-byte D.
    EXPECT_EQ(HexText(0xAB, cfK1), QStringLiteral("0x00AB"));
    EXPECT_EQ(HexText(0xB, cfD), QStringLiteral("0x0B"));
}

// ---- flag labels from text.ini ----

TEST(ConfigFlags, TextIniReplacesTheDefaultsSkippingBrokenLines)
{
    // The path lies in an empty temporary directory, so the first FlagItems call finds no file and
    // returns the six default SysCommand items.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("text.ini"));
    EXPECT_EQ(FlagItems(path, QStringLiteral("SysCommand"), DefaultSysCommandItems()).size(), 6u)
        << "no file: defaults";

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // In [SysCommand], three of the four lines are unusable: a key that is not a number, a
    // negative bit and a blank label. [CSU] is empty. The line under [Other] belongs to another
    // section and is not counted as skipped.
    f.write("[SysCommand]\n0=Кнопки\nbits=не номер\n-1=отрицательный\n5=   \n[CSU]\n[Other]\n1=x\n");
    f.close();
    int skipped = 0;
    // The optional last argument receives the count of skipped lines.
    const auto items = FlagItems(path, QStringLiteral("SysCommand"), DefaultSysCommandItems(), &skipped);
    // One valid line replaces the whole default list rather than merging with it.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Label, QStringLiteral("Кнопки"));
    EXPECT_EQ(items[0].Bit, 0);
    EXPECT_EQ(skipped, 3);
    // A section that is present but has no valid entries falls back to its defaults, as a missing
    // file does.
    EXPECT_EQ(FlagItems(path, QStringLiteral("CSU"), DefaultScuItems()).size(), 8u) << "empty section: defaults";
    EXPECT_EQ(DefaultSysCommandItems().front().Bit, 2);
    EXPECT_EQ(DefaultScuItems().back().Bit, 7);
}

// ---- the confirmed send, over a fake link ----

class ConfigSendTest : public ::testing::Test {
protected:
    // Each test gets a module at address 3 holding the Received() record, registered in ZRMModules
    // and connected to the fake link, and the settings folder points at a fresh temporary
    // directory.
    void SetUp() override
    {
        // The settings folder is the temporary directory, so the absence checks on ConfigIniPath()
        // below start from nothing.
        SettingsFolder = dir.path();
        m = std::make_shared<TZRMModule>();
        m->ConnectString = QStringLiteral("LAN:127.0.0.1:1");
        m->Address = 3;
        m->UserConfig = Received();
        ZRMModules.Add(m);
        m->Connector = &link;
        m->Online = true;
    }
    // The connector is cleared before the registry, so nothing still holds the fixture's FakeLink
    // once the test ends.
    void TearDown() override
    {
        m->Connector = nullptr;
        ZRMModules.Clear();
        SettingsFolder.clear();
    }
    // Returns "-" when the key or file is missing, so a stored empty string and an absent key can
    // be told apart.
    QString Stored(const char *section, const char *key) const
    {
        return IniFile(ConfigIniPath()).ReadString(QLatin1String(section), QLatin1String(key), QStringLiteral("-"));
    }
    // The send loop takes the queued write after ms and the module answers
    // with its command-2 reply, decoded on the main thread.
    void ReplyLater(const TUserConfig &c, uint8_t src, int ms = 30)
    {
        // The bytes are copied into a Bytes value captured by the lambda, so the reply outlives
        // this call.
        const auto b = c.ToBytes();
        const Bytes data(b.begin(), b.end());
        // The timer can only fire while SendConfirmed is waiting, so the test relies on
        // SendConfirmed processing events during its wait. TakeRequest removes the write from the
        // queue, as a send loop would, before the reply is decoded.
        QTimer::singleShot(ms, [this, data, src] {
            m->TakeRequest();
            m->DecodeReply(Reply(src, proto::cmdUserConfig, data));
        });
    }
    // The send loop takes the queued write after ms; no answer comes.
    void SentLater(int ms = 10)
    {
        // Only the dequeue happens, which gives the "sent but never echoed" outcome.
        QTimer::singleShot(ms, [this] { m->TakeRequest(); });
    }

    QTemporaryDir dir;
    FakeLink link;
    ModulePtr m;
};

// After the echo matches, the new address is applied to the module and both the coefficients and
// the address are written to the ini at once. Queued = 1 shows a single write went to the link.
TEST_F(ConfigSendTest, EchoConfirmsAndOnlyThenStoresValuesAndNewAddress)
{
    TUserConfig record = Received();
    record.K1U = 40000;
    record.Address = 5;
    record.Flags = 3;
    ReplyLater(record, 3);  // from the old address, carrying the new one
    // The 2000 ms limit leaves ample room for the 30 ms reply.
    EXPECT_EQ(SendConfirmed(*m, record, 2000), TSendResult::Confirmed);
    EXPECT_EQ(m->Address.load(), 5);
    EXPECT_EQ(Stored("UserConf 1", "K1U"), QStringLiteral("40000"));
    EXPECT_EQ(Stored("Connection1", "address"), QStringLiteral("5")) << "saved at once";
    EXPECT_EQ(link.Queued, 1);
}

// A mismatched echo, silence, and a closed link each give a distinct result. In none of the three
// cases is an ini file created.
TEST_F(ConfigSendTest, OtherValuesOrSilenceStoreNothing)
{
    TUserConfig record = Received();
    record.K1U = 40000;
    TUserConfig other = record;
    other.K1U = 39999;
    // The echo differs from what was sent in K1U alone, and that difference is enough for
    // OtherValues.
    ReplyLater(other, 3);
    EXPECT_EQ(SendConfirmed(*m, record, 300), TSendResult::OtherValues);
    // This time the write is taken off the queue but nothing answers within the 100 ms limit.
    SentLater();
    EXPECT_EQ(SendConfirmed(*m, record, 100), TSendResult::NoReply);
    EXPECT_FALSE(QFile::exists(ConfigIniPath())) << "nothing the module did not take";
    // The mismatched echo still becomes the module's UserConfig, so the form shows what the module
    // reports rather than what was sent.
    EXPECT_EQ(m->UserConfig.K1U, 39999) << "the module's own answer is what it shows";

    // With the link closed, SendConfirmed reports NotQueued instead of waiting.
    link.Open = false;
    EXPECT_EQ(SendConfirmed(*m, record, 100), TSendResult::NotQueued);
    EXPECT_FALSE(QFile::exists(ConfigIniPath()));
}

// A write still queued when the wait ends is removed again and reported as NotSent. A write that
// was sent but never echoed is NoReply, because its outcome is unknown. In both cases
// GotUserConfig is cleared so the poll reads the calibration back.
TEST_F(ConfigSendTest, AWriteNeverSentIsTakenBackAndOneSentWithoutEchoLeavesTheStateOpen)
{
    TUserConfig record = Received();
    record.K1U = 40000;
    struct Case {
        const char *name;
        bool sent;        // the send loop took the write off the queue
        bool linkDrops;   // the link closes during the wait
        TSendResult result;
    };
    const Case cases[] = {
        {"still queued at the deadline", false, false, TSendResult::NotSent},
        {"still queued when the link drops", false, true, TSendResult::NotSent},
        {"sent, then the link drops", true, true, TSendResult::NoReply},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        link.Open = true;
        // Each case starts with an open link and an empty queue, so nothing left over from the
        // previous case affects the outcome.
        m->ClearQueue();
        if (c.sent)
            SentLater();
        if (c.linkDrops)
            QTimer::singleShot(30, [this] { link.Open = false; });
        const uint64_t began = MsSinceStart();
        // Drop cases get 5000 ms, so finishing in under 2000 ms shows that the closed link, not
        // the deadline, ended the wait.
        EXPECT_EQ(SendConfirmed(*m, record, c.linkDrops ? 5000 : 100), c.result);
        EXPECT_LT(MsSinceStart() - began, 2000u) << "a closed link ends the wait";
        EXPECT_EQ(m->QueueCount(), 0) << "nothing left to reach the module later";
        EXPECT_FALSE(m->GotUserConfig.load()) << "the poll reads the calibration back";
    }
    EXPECT_TRUE(SendResultText(TSendResult::NotSent).contains(QStringLiteral("не переданы")));
    const QString unknown = SendResultText(TSendResult::NoReply);
    EXPECT_FALSE(unknown.contains(QStringLiteral("не переданы"))) << "the module may hold them";
    EXPECT_TRUE(unknown.contains(QStringLiteral("неизвестно")));
    EXPECT_FALSE(QFile::exists(ConfigIniPath()));
}

// SendConfirmed replaces OnUserConfigQueued while it waits and restores it afterwards. The hook is
// not called during the send, yet it is still in place and is called by a later WriteUserConfig.
TEST_F(ConfigSendTest, ModuleHookIsPutBackAfterTheSend)
{
    int calls = 0;
    m->OnUserConfigQueued = [&](TZRMModule &) { ++calls; };
    // With a 10 ms limit and no reply scheduled, the send ends unconfirmed.
    SendConfirmed(*m, Received(), 10);
    EXPECT_EQ(calls, 0) << "no storing before the module confirmed";
    ASSERT_TRUE(m->OnUserConfigQueued);
    m->WriteUserConfig();
    EXPECT_EQ(calls, 1);
}

// ---- the form ----

class ConfigFormTest : public ConfigSendTest {
protected:
    // Adds a second module at address 4 on the same connect string and fake link, so the form has
    // two tabs. The form is then opened and refreshed once before the test runs.
    void SetUp() override
    {
        ConfigSendTest::SetUp();
        second = std::make_shared<TZRMModule>();
        second->ConnectString = m->ConnectString;
        second->Address = 4;
        ZRMModules.Add(second);
        second->Connector = &link;
        second->Online = true;
        // TextIniPath points at a file that does not exist, so the form uses the default flag
        // labels.
        form = std::make_unique<TfrmConfig>();
        form->TextIniPath = dir.filePath(QStringLiteral("text.ini"));
        form->OpenModeless(true);
        form->UpdateTimerTimer();
    }
    void TearDown() override
    {
        form.reset();
        second->Connector = nullptr;
        ConfigSendTest::TearDown();
    }
    // Installs a Keyboard callback that supplies the text and checks the input mode, then clicks
    // the field, which triggers that callback. A later call to Type, or any code that sets
    // Keyboard, replaces it.
    void Type(QWidget *field, const QString &text)
    {
        form->Keyboard = [text](QString &t, int mode) {
            EXPECT_EQ(mode, kmUnsignedInteger);
            t = text;
            return true;
        };
        QTest::mouseClick(field, Qt::LeftButton);
    }

    ModulePtr second;
    std::unique_ptr<TfrmConfig> form;
};

// A tab change with unsent edits asks a question. Cancel stays on the current tab with the edit
// kept, No switches and drops the edit, and Yes sends to the module whose tab is being left, then
// switches.
TEST_F(ConfigFormTest, TabChangeAsksAboutUnsentEdits)
{
    FakePrompter fake;
    Type(form->eCoef[chU][cfK1], QStringLiteral("777"));

    // FakePrompter answers the next question from this queue.
    fake.answers.push_back(Prompter::Answer::Cancel);
    form->tcModules->setCurrentIndex(1);
    EXPECT_EQ(form->tcModules->currentIndex(), 0);
    EXPECT_EQ(form->CurrentTab, 0);
    EXPECT_EQ(form->eCoef[chU][cfK1]->text(), QStringLiteral("777")) << "the edit stays";

    // After No, the fields show the second module's received K1U, and nothing is queued.
    fake.answers.push_back(Prompter::Answer::No);
    form->tcModules->setCurrentIndex(1);
    EXPECT_EQ(form->CurrentTab, 1);
    EXPECT_EQ(form->eCoef[chU][cfK1]->text(), QString::number(second->UserConfig.K1U)) << "the edit dropped";
    EXPECT_EQ(link.Queued, 0);

    // This edit is on tab 1, so Yes sends to the second module, at address 4.
    Type(form->eCoef[chU][cfK1], QStringLiteral("888"));
    fake.answers.push_back(Prompter::Answer::Yes);
    TUserConfig echo = second->UserConfig;
    echo.K1U = 888;
    echo.Address = 4;
    const auto b = echo.ToBytes();
    // The timer fires during the send wait. It checks that the form is busy, that field clicks and
    // close are refused, and then delivers the matching echo from address 4.
    QTimer::singleShot(30, [this, b] {
        EXPECT_TRUE(form->Busy());
        EXPECT_FALSE(form->obCancel->isEnabled());
        // Any call to Keyboard during the wait fails the test, which proves the click is ignored.
        form->Keyboard = [](QString &, int) {
            ADD_FAILURE() << "input refused while the module is asked";
            return false;
        };
        QTest::mouseClick(form->eCoef[chIc][cfK1], Qt::LeftButton);
        form->close();
        EXPECT_TRUE(form->isVisible()) << "not closed while the module is asked";
        second->DecodeReply(Reply(4, proto::cmdUserConfig, Bytes(b.begin(), b.end())));
    });
    form->tcModules->setCurrentIndex(0);
    EXPECT_EQ(form->CurrentTab, 0);
    // The test expects the record sent on Yes to remain in the second module's queue, since the
    // echo was delivered without a TakeRequest.
    EXPECT_EQ(second->QueueCount(), 1) << "Yes sent the record";
    ASSERT_FALSE(fake.calls.empty());
    EXPECT_EQ(fake.calls.back().text, QStringLiteral("Данные переданы блоку"));
    EXPECT_FALSE(form->Busy());
    EXPECT_TRUE(form->obCancel->isEnabled());
}

// After Yes, a refused or failed send cancels the tab change and keeps the edit. A refusal is
// reported without queuing anything, and the failure reports the NotSent text.
TEST_F(ConfigFormTest, YesKeepsTheTabAndTheEditsWhenTheSendIsRefusedOrFails)
{
    FakePrompter fake;
    // Refused before anything is sent: a value too large for its field.
    Type(form->eCoef[chU][cfK1], QStringLiteral("70000"));
    // 70000 exceeds 16 bits, so ComposePending refuses it and the message names the value.
    fake.answers.push_back(Prompter::Answer::Yes);
    form->tcModules->setCurrentIndex(1);
    EXPECT_EQ(form->CurrentTab, 0);
    EXPECT_EQ(form->tcModules->currentIndex(), 0);
    EXPECT_EQ(form->eCoef[chU][cfK1]->text(), QStringLiteral("70000"));
    EXPECT_EQ(link.Queued, 0);
    ASSERT_FALSE(fake.calls.empty());
    EXPECT_TRUE(fake.calls.back().text.contains(QStringLiteral("70000")));

    // Sent into a link that drops before the module is asked.
    Type(form->eCoef[chU][cfK1], QStringLiteral("777"));
    fake.answers.push_back(Prompter::Answer::Yes);
    // The link closes 30 ms into the wait, and nothing dequeues the write, so the result is
    // NotSent.
    QTimer::singleShot(30, [this] { link.Open = false; });
    form->tcModules->setCurrentIndex(1);
    EXPECT_EQ(form->CurrentTab, 0);
    EXPECT_EQ(form->tcModules->currentIndex(), 0);
    EXPECT_EQ(form->eCoef[chU][cfK1]->text(), QStringLiteral("777")) << "the edit is still there to send again";
    EXPECT_EQ(fake.calls.back().text, SendResultText(TSendResult::NotSent));
    EXPECT_FALSE(form->Busy());
}

TEST_F(ConfigFormTest, HeaderShowsVersionsAndSerialAsThePanelDoes)
{
    // The minor version is shown with two digits: {1, 5} shows as 1.05.
    m->BlockVersion = {1, 5};
    m->SoftVersion = {2, 1};
    m->Serial = {'S', 'N', '5', '3', '1', '1', '0', '1'};
    // The form is reopened so the header reads the newly set values.
    form->OpenModeless(true);
    EXPECT_EQ(form->eBlockVersion->text(), QStringLiteral("1.05"));
    EXPECT_EQ(form->eSoftVersion->text(), QStringLiteral("2.01"));
    EXPECT_EQ(form->eSerialNum->text(), QStringLiteral("SN531101"));

    // An all-0xFF serial is treated as unprogrammed and shown as empty text.
    second->Serial.fill(0xFF);  // no serial programmed
    form->tcModules->setCurrentIndex(1);
    EXPECT_EQ(form->eSerialNum->text(), QString());
}

// While the module is offline, the send button is disabled and a tab change with edits switches
// without any question.
TEST_F(ConfigFormTest, SilentModuleDisablesSendAndNeverAsks)
{
    FakePrompter fake;  // any question fails the test
    m->Online = false;
    form->UpdateTimerTimer();
    EXPECT_FALSE(form->obSaveConfig->isEnabled());
    Type(form->eCoef[chU][cfK1], QStringLiteral("777"));
    form->tcModules->setCurrentIndex(1);
    EXPECT_EQ(form->CurrentTab, 1);
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ConfigFormTest, RawAndPreviewFollowTheModeAndTheEdits)
{
    // The preview value follows K1·(raw − B)/10^D: 50000·(2100 − 100)/10^7 = 10.0.
    m->Status.CurrentRaw = 2100;
    m->Status.DeviceMode = proto::mdCharge;
    Type(form->eCoef[chIc][cfK1], QStringLiteral("50000"));
    Type(form->eCoef[chIc][cfB], QStringLiteral("100"));
    Type(form->eCoef[chIc][cfD], QStringLiteral("7"));
    form->UpdateTimerTimer();
    EXPECT_EQ(form->lbAdc[chIc]->text(), QStringLiteral("2100"));
    EXPECT_EQ(form->lbValue[chIc]->text(), QStringLiteral("10.0"));

    // In discharge mode, CurrentRaw goes to the Id group. The Ic label is not cleared.
    m->Status.DeviceMode = proto::mdDischarge;
    m->Status.CurrentRaw = 500;
    form->UpdateTimerTimer();
    EXPECT_EQ(form->lbAdc[chId]->text(), QStringLiteral("500"));
    EXPECT_EQ(form->lbAdc[chIc]->text(), QStringLiteral("2100")) << "the charge group keeps its last text";
    // The received K1U of 13 is shown as 0x000D.
    EXPECT_EQ(form->lbRecvHex[chU][cfK1]->text(), QStringLiteral("0x000D"));
}

// The calculate button asks for a reference value in real-number mode. A positive value passes it
// to the calculation with the current raw reading, B and D. A negative value changes nothing. Zero
// takes B from the raw reading instead.
TEST_F(ConfigFormTest, CalculationSetsK1AndDOrTakesBFromTheRawReading)
{
    m->Status.CurrentRaw = 2100;
    form->UpdateTimerTimer();
    Type(form->eCoef[chIc][cfB], QStringLiteral("100"));
    Type(form->eCoef[chIc][cfD], QStringLiteral("7"));
    auto reference = [this](const char *value) {
        form->Keyboard = [value](QString &t, int mode) {
            EXPECT_EQ(mode, kmReal);
            t = QLatin1String(value);
            return true;
        };
        QTest::mouseClick(form->obCalcK1[chIc], Qt::LeftButton);
    };
    // With raw 2100, B 100 and D 7, a reference of 10 gives K1 = 10·10^7/2000 = 50000, and D needs
    // no scaling.
    reference("10");
    EXPECT_EQ(form->eCoef[chIc][cfK1]->text(), QStringLiteral("50000"));
    EXPECT_EQ(form->eCoef[chIc][cfD]->text(), QStringLiteral("7"));
    reference("-3");
    EXPECT_EQ(form->eCoef[chIc][cfK1]->text(), QStringLiteral("50000")) << "negative: nothing changes";
    // A reference of 0 sets B to the raw reading of 2100, so that raw reading becomes the zero
    // point.
    reference("0");
    EXPECT_EQ(form->eCoef[chIc][cfB]->text(), QStringLiteral("2100"));
}

// PendingUserConfig is still all zero before any send. Saving must build the stored values from
// the edits over the received record, not from that pending record.
TEST_F(ConfigFormTest, SaveToFileStoresTheEditsNeverAnUnfilledPendingRecord)
{
    ASSERT_EQ(m->PendingUserConfig.K1Ic, 0) << "nothing sent yet";
    Type(form->eCoef[chIc][cfK1], QStringLiteral("1234"));
    QTest::mouseClick(form->obSaveParams, Qt::LeftButton);
    EXPECT_EQ(Stored("UserConf 1", "K1Ic"), QStringLiteral("1234"));
    // K1U was never edited, so the stored value is the received 13.
    EXPECT_EQ(Stored("UserConf 1", "K1U"), QStringLiteral("13")) << "not zero";
    EXPECT_EQ(Stored("UserConf 1", "DAdd"), QStringLiteral("9"));

    FakePrompter fake;
    // The refused value leaves the earlier 1234 in the file, and exactly one message is shown.
    Type(form->eCoef[chIc][cfK1], QStringLiteral("70000"));
    QTest::mouseClick(form->obSaveParams, Qt::LeftButton);
    EXPECT_EQ(Stored("UserConf 1", "K1Ic"), QStringLiteral("1234")) << "refused, not cut";
    ASSERT_EQ(fake.calls.size(), 1u);
}

// Address clashes are checked against every registered module, whatever link it is on. The message
// uses the holder's number in registration order: 2 for the second module and 3 for the one added
// here.
TEST_F(ConfigFormTest, AddressOfAnotherModuleOnAnyLinkIsRefusedWithItsNumber)
{
    auto elsewhere = std::make_shared<TZRMModule>();
    elsewhere->ConnectString = QStringLiteral("COM:/dev/ttyS9");  // another link
    elsewhere->Address = 6;
    ZRMModules.Add(elsewhere);
    FakePrompter fake;
    const std::pair<const char *, const char *> rows[] = {
        {"4", "Адрес 4 уже у модуля №2."},  // the same link
        {"6", "Адрес 6 уже у модуля №3."},  // another link: the run log would mix the two
    };
    for (const auto &[typed, message] : rows) {
        fake.calls.clear();
        Type(form->eAddr, QLatin1String(typed));
        QTest::mouseClick(form->obSaveConfig, Qt::LeftButton);
        ASSERT_EQ(fake.calls.size(), 1u) << typed;
        EXPECT_EQ(fake.calls[0].text, QString::fromUtf8(message));
        EXPECT_EQ(link.Queued, 0) << "nothing sent";
    }
    // The address field still holds "6", so saving to file is refused too. The second call (after
    // the clear at the top of the last row) is that refusal.
    QTest::mouseClick(form->obSaveParams, Qt::LeftButton);
    EXPECT_EQ(fake.calls.size(), 2u) << "nor stored";
}

// The run log keys an open run by the module's address: while the run is
// under way the address stays, and what else was edited still goes out.
TEST_F(ConfigFormTest, AddressOfAModuleWithARunUnderWayStaysAndTheCoefficientsStillGo)
{
    // Each row sets up a run under way in a different way. For each row, the address alone gives
    // only a note, and an address with a coefficient sends the coefficient under address 3.
    const struct {
        const char *name;
        int state;
        bool started;
    } rows[] = {
        {"running", rsRunning, true},
        {"paused", rsPaused, true},
        {"started, state not yet running", rsStopped, true},
    };
    FakePrompter fake;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        m->RunState = row.state;
        m->RunStarted = row.started;
        fake.calls.clear();
        // Queued and calls are reset per row, so each row's counts start from zero.
        link.Queued = 0;

        // The address alone: nothing to send.
        Type(form->eAddr, QStringLiteral("9"));
        QTest::mouseClick(form->obSaveConfig, Qt::LeftButton);
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_TRUE(fake.calls[0].text.startsWith(QStringLiteral("Адрес не изменён"))) << fake.calls[0].text.toStdString();
        EXPECT_EQ(link.Queued, 0);
        // After the refusal, the address field is reset to the kept address.
        EXPECT_EQ(form->eAddr->text(), QStringLiteral("3")) << "the field shows the address the module keeps";

        // With a coefficient: the coefficient goes out under the old address.
        Type(form->eAddr, QStringLiteral("9"));
        Type(form->eCoef[chU][cfK1], QStringLiteral("777"));
        TUserConfig echo = m->UserConfig;
        echo.K1U = 777;
        echo.Address = 3;
        // The echo carries address 3, matching what the record will hold, so the send is
        // confirmed.
        ReplyLater(echo, 3);
        QTest::mouseClick(form->obSaveConfig, Qt::LeftButton);
        EXPECT_EQ(link.Queued, 1);
        EXPECT_EQ(m->PendingUserConfig.Address, 3);
        // Bit 2 of Flags would ask the module to take a new address, so it must stay clear.
        EXPECT_EQ(m->PendingUserConfig.Flags & 2, 0) << "no address change asked of the module";
        EXPECT_EQ(m->Address.load(), 3);
        ASSERT_EQ(fake.calls.size(), 2u);
        EXPECT_TRUE(fake.calls[1].text.startsWith(QStringLiteral("Адрес не изменён")));
        EXPECT_TRUE(fake.calls[1].text.contains(SendResultText(TSendResult::Confirmed)));
        // The module and form are restored to the received values so the next row starts from the
        // same state.
        m->UserConfig = Received();
        form->LoadModuleConfig();
    }
    m->RunState = rsStopped;
    m->RunStarted = false;
}

// The shut-down ends the wait for the module's echo at once and closes the
// dialog; a write still queued is taken back.
TEST_F(ConfigFormTest, ShutdownEndsTheWaitForTheEchoAndClosesTheDialog)
{
    // The destructor clears ShuttingDown even if an ASSERT returns early, so later tests do not
    // see a shutdown in progress.
    struct Reset {
        ~Reset() { ShuttingDown = false; }
    } reset;
    FakePrompter fake;
    ShutdownNotes notes;
    Type(form->eCoef[chU][cfK1], QStringLiteral("777"));
    bool closedInWait = false;
    uint64_t closedAt = 0;
    // Giving form.get() as the timer's context stops the lambda from running if the form is gone.
    // The close happens while the send is waiting, because nothing replies.
    QTimer::singleShot(100, form.get(), [&] {
        ASSERT_TRUE(form->Busy());
        ShuttingDown = true;
        closedAt = MsSinceStart();
        form->close();
        closedInWait = !form->isVisible();
    });
    // The wait is cut short by the close under shutdown. The message result is not stored in the
    // prompter; it goes to the shutdown notes instead.
    QTest::mouseClick(form->obSaveConfig, Qt::LeftButton);  // nothing answers
    // Counted from the close, so a loaded machine's late timer does not count.
    EXPECT_LT(MsSinceStart() - closedAt, 1500u) << "the wait is " << ConfirmTimeoutMs() << " ms";
    EXPECT_TRUE(closedInWait);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->Busy());
    EXPECT_EQ(m->QueueCount(), 0) << "the unsent write was taken back";
    EXPECT_TRUE(fake.calls.empty()) << "nobody is told any more";
    EXPECT_EQ(notes.lines, QStringList{QStringLiteral("Завершение программы: модуль №1: ") +
                                       SendResultText(TSendResult::NotSent)});
}

// ---- against the simulated bus ----

enum class LinkKind { Tcp, Pty };

// Runs against the simulated bus over both a TCP server and a pseudo-terminal. Each test starts
// only after the module at address 2 answers and its calibration has been read.
class ConfigSimTest : public ::testing::TestWithParam<LinkKind> {
protected:
    void SetUp() override
    {
        SettingsFolder = dir.path();
        // MinSendInterval is set to 0 so the requests are not spaced out. The member initializer
        // `gap` has already saved the old value, because members are initialized before SetUp
        // runs.
        MinSendInterval = 0;
        if (GetParam() == LinkKind::Tcp) {
            tcp = std::make_unique<sim::SimTcpServer>(bus);
            ASSERT_TRUE(tcp->Start()) << tcp->Error();
            conn = QString::fromStdString(tcp->ConnectionString());
        } else {
            pty = std::make_unique<sim::SimPty>(bus);
            ASSERT_TRUE(pty->Open()) << pty->Error();
            conn = QString::fromStdString(pty->ConnectionString());
        }
        bus.AddModule(2);
        m = std::make_shared<TZRMModule>();
        m->ConnectString = conn;
        m->Address = 2;
        ZRMModules.Add(m);
        Connect(*m);
        // Connect only starts the link, so the test waits up to 10 s for the first answer and the
        // calibration read.
        ASSERT_TRUE(PumpUntil([&] { return IsAnswering(*m) && m->GotUserConfig.load(); }, 10000));
    }
    void TearDown() override
    {
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        MinSendInterval = gap;
        SettingsFolder.clear();
    }

    int gap = MinSendInterval;
    QTemporaryDir dir;
    sim::SimBus bus;
    std::unique_ptr<sim::SimTcpServer> tcp;
    std::unique_ptr<sim::SimPty> pty;
    QString conn;
    ModulePtr m;
};

// The frame the simulator receives must equal ToBytes of the composed record. With EEPROM asked,
// the simulator's stored copy and the ini both get the new values.
TEST_P(ConfigSimTest, CalibrationWriteIsTheExactFrameAndTheReplyConfirmsIt)
{
    TEdits e = EditsOf(m->UserConfig, 2);
    e.Coef[chU][cfK1] = QStringLiteral("12345");
    e.Coef[chAdd][cfD] = QStringLiteral("5");
    const TCompose c = ComposePending(e, m->UserConfig, 2, true, AddressesInUse(*m));
    ASSERT_TRUE(c.Config);
    // Clearing first leaves only this send's requests for the scan below.
    bus.ClearRequests();
    ASSERT_EQ(SendConfirmed(*m, *c.Config, ConfirmTimeoutMs()), TSendResult::Confirmed);

    bool seen = false;
    // Only full-size cmdUserConfig frames are compared, so other command-2 traffic of a different
    // size, such as a read request, is skipped.
    for (const auto &r : bus.RequestsTo(2))
        if (r.command == proto::cmdUserConfig && r.data.size() == TUserConfig::kSize) {
            const auto sent = c.Config->ToBytes();
            EXPECT_EQ(r.data, Bytes(sent.begin(), sent.end()));
            seen = true;
        }
    EXPECT_TRUE(seen) << "the simulator saw the command-2 write";
    EXPECT_EQ(bus.Module(2)->StoredUserConfig().K1U, 12345) << "stored in EEPROM";
    EXPECT_EQ(IniFile(ConfigIniPath()).ReadString(QStringLiteral("UserConf 1"), QStringLiteral("DAdd"), {}),
              QStringLiteral("5"));
}

// The module takes address 9, the ini records it, and polling then reaches the module at 9.
TEST_P(ConfigSimTest, AddressChangeIsTakenAndTheModuleFollowsIt)
{
    TEdits e = EditsOf(m->UserConfig, 2);
    e.Address = QStringLiteral("9");
    const TCompose c = ComposePending(e, m->UserConfig, 2, false, {});
    ASSERT_TRUE(c.Config);
    ASSERT_EQ(SendConfirmed(*m, *c.Config, ConfirmTimeoutMs()), TSendResult::Confirmed);
    EXPECT_EQ(m->Address.load(), 9);
    EXPECT_EQ(IniFile(ConfigIniPath()).ReadString(QStringLiteral("Connection1"), QStringLiteral("address"), {}),
              QStringLiteral("9"));
    // The module answers at its new address.
    bus.ClearRequests();
    EXPECT_TRUE(PumpUntil([&] { return !bus.RequestsTo(9).empty(); }, 10000));
    // GotStatus is reset, so only a status received after the change satisfies the wait.
    m->GotStatus = false;
    EXPECT_TRUE(PumpUntil([&] { return m->GotStatus.load(); }, 10000));
    EXPECT_TRUE(IsAnswering(*m));
}

TEST_P(ConfigSimTest, SilentModuleGivesAFailureAndStoresNothing)
{
    sim::Faults f;
    f.silent = true;
    bus.Module(2)->SetFaults(f);
    TEdits e = EditsOf(m->UserConfig, 2);
    e.Coef[chU][cfK1] = QStringLiteral("111");
    const TCompose c = ComposePending(e, m->UserConfig, 2, false, {});
    // The record is sent but never echoed, so the result is NoReply and no ini file is created.
    EXPECT_EQ(SendConfirmed(*m, *c.Config, 1500), TSendResult::NoReply);
    EXPECT_FALSE(QFile::exists(ConfigIniPath()));
}

// The module takes the write, then the link drops before its echo comes
// back: the dialog says it does not know, keeps the edits, and shows what the
// module holds once it is connected again.
TEST(ConfigLinkDrop, UnknownOutcomeIsSaidAndTheModuleIsReadBackOnReconnect)
{
    // Sets up its own settings folder, simulated link kind and module. Everything is undone by
    // hand at the end, because this test has no fixture.
    QTemporaryDir dir;
    SettingsFolder = dir.path();
    // The global send interval and user-config timeout are saved here and restored at the end of
    // the test.
    const int gap = MinSendInterval, userTimeout = TimeoutUserConfig;
    MinSendInterval = 0;
    TimeoutUserConfig = 200;  // the lost echo's wait ends soon after the reconnect
    sim::SimBus bus;
    // Registers a link kind named SIMCFG that reaches this bus. The returned control is used below
    // to hang up the link.
    const auto control = sim::RegisterSimLinkKind(QStringLiteral("SIMCFG"), bus);
    sim::Faults slow;
    slow.replyDelayMs = 3000;  // the echo is still on its way when the link drops, however loaded the machine
    bus.AddModule(2);
    auto m = std::make_shared<TZRMModule>();
    m->ConnectString = QStringLiteral("SIMCFG:bus");
    m->Address = 2;
    ZRMModules.Add(m);
    Connect(*m);
    ASSERT_TRUE(PumpUntil([&] { return IsAnswering(*m) && m->GotUserConfig.load(); }, 10000));

    FakePrompter fake;
    TfrmConfig form;
    form.OpenModeless(true);
    form.Keyboard = [](QString &t, int) {
        t = QStringLiteral("12345");
        return true;
    };
    QTest::mouseClick(form.eCoef[chU][cfK1], Qt::LeftButton);
    bus.Module(2)->SetFaults(slow);
    QTimer watch;
    // Every 2 ms, the timer looks for the full-size calibration write. Once it sees the write, it
    // bumps hangUps to drop the link, stops itself, and clears the faults so the module answers
    // promptly after the reconnect.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (const auto &r : bus.RequestsTo(2))
            if (r.command == proto::cmdUserConfig && r.data.size() == TUserConfig::kSize) {
                ++control->hangUps;
                watch.stop();
                bus.Module(2)->SetFaults({});
            }
    });
    watch.start(2);
    form.UpdateTimerTimer();
    QTest::mouseClick(form.obSaveConfig, Qt::LeftButton);
    // ActiveUserConfig shows the module applied the write, even though its echo never reached the
    // form.
    EXPECT_EQ(bus.Module(2)->ActiveUserConfig().K1U, 12345) << "the module took the write";
    ASSERT_FALSE(fake.calls.empty());
    const QString told = fake.calls.back().text;
    EXPECT_TRUE(told.contains(QStringLiteral("неизвестно"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("не переданы"))) << "the module holds them";
    EXPECT_EQ(form.eCoef[chU][cfK1]->text(), QStringLiteral("12345"));
    // The received label does not change until the module is read again.
    EXPECT_NE(form.lbRecv[chU][cfK1]->text(), QStringLiteral("12345")) << "not known yet";

    // After the reconnect, the poll reads the calibration back. The received texts then match the
    // edits, so the form no longer counts as modified.
    Connect(*m);  // the operator connects again
    ASSERT_TRUE(PumpUntil([&] { return m->GotUserConfig.load(); }, 10000));
    form.UpdateTimerTimer();
    EXPECT_EQ(form.lbRecv[chU][cfK1]->text(), QStringLiteral("12345"));
    EXPECT_FALSE(form.IsConfigModified());

    // Closes the form and unregisters SIMCFG, then restores the globals changed above, so later
    // tests start clean.
    form.close();
    ZRMModules.Clear();
    ZRMConnectors.Clear();
    UnregisterLinkKind(QStringLiteral("SIMCFG"));
    MinSendInterval = gap;
    TimeoutUserConfig = userTimeout;
    SettingsFolder.clear();
}

// Names each instance Tcp or Pty, so a failure shows which link kind was in use.
INSTANTIATE_TEST_SUITE_P(Links, ConfigSimTest, ::testing::Values(LinkKind::Tcp, LinkKind::Pty),
                         [](const auto &info) { return info.param == LinkKind::Tcp ? "Tcp" : "Pty"; });

}  // namespace
