// The panel's status line: every text it can show is read whole on the
// narrowest panel under each shipped style and under none, and a text too
// long for any size is cut at a word and says so.
#include "modules/ui/StatusLine.h"
#include "modules/ui/ZRMPanel.h"

#include "modules/LinkRestore.h"
#include "modules/ModeKeeper.h"
#include "modules/ModuleTestKit.h"
#include "modules/Values.h"
#include "modules/ZRMConnector.h"
#include "modules/ZRMRegistry.h"
#include "platform/Pump.h"
#include "platform/StyleManager.h"
#include "shell/Clock.h"
#include "shell/Settings.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLinks.h"

#include <QFontMetrics>
#include <QLabel>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Device error texts as a station's text.ini names them, the longest kind
// included, and one for a code the program also uses.
const QStringList kDeviceErrors = {
    QStringLiteral("1=Перегрев силового транзистора"),
    QStringLiteral("2=Обрыв цепи АКБ"),
    QStringLiteral("3=Переполюсовка АКБ"),
    QStringLiteral("4=Напряжение АКБ выше допустимого"),
    QStringLiteral("5=Неисправность датчика температуры диода"),
    QStringLiteral("240=Нет ответа от устройства"),
};

// Where the label draws `text` in its own font, and whether that lies in
// its contents.
QString Overflow(const QLabel &l)
{
    const QRect room = l.contentsRect();
    const QRect laid = QFontMetrics(l.font()).boundingRect(room, Qt::AlignCenter | Qt::TextWordWrap, l.text());
    if (room.contains(laid) && l.parentWidget()->rect().contains(l.geometry()))
        return QString();
    return QStringLiteral("text at %1,%2 %3x%4 in %5,%6 %7x%8 (%9 px)")
        .arg(laid.x()).arg(laid.y()).arg(laid.width()).arg(laid.height())
        .arg(room.x()).arg(room.y()).arg(room.width()).arg(room.height())
        .arg(l.font().pixelSize());
}

class StatusLineStyles : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        const QString style = QString::fromUtf8(GetParam());
        light_ = style != QStringLiteral("noxa.vsf");
        if (style.isEmpty())
            return;
        const auto file = ReadStyleFile(QStringLiteral(K2_SOURCE_DIR "/styles/") + style);
        ASSERT_TRUE(file.has_value());
        StyleManager::Instance().Load(*file);
        ASSERT_TRUE(StyleManager::Instance().SetActive(file->name));
    }
    void TearDown() override
    {
        StyleManager::Instance().Reset();
        SetErrorList({});
    }
    bool light_ = true;
};

TEST_P(StatusLineStyles, EveryTextIsReadWholeOnTheNarrowestPanel)
{
    SetErrorList(kDeviceErrors);
    TZRMPanel panel;
    panel.resize(TPanelGeometry::kClass1Width, TPanelGeometry::kHeight);
    panel.ApplyPalette(light_);
    panel.show();
    panel.PlaceCaption();
    const QStringList texts = StatusLineTexts();
    EXPECT_GE(texts.size(), 7 + kDeviceErrors.size());
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        panel.ShowStatus(text);
        EXPECT_EQ(panel.obZRMLog->text().toStdString(), text.toStdString());
        EXPECT_EQ(Overflow(*panel.obZRMLog).toStdString(), "");
        EXPECT_GE(panel.obZRMLog->font().pixelSize(), kStatusFontMinPx);
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, StatusLineStyles, ::testing::Values("", "noxa.vsf", "Светлый.vsf"));

// The line's list has a text of the program's own for every code the
// program sets, and the "Ошибка N" of a code nothing names, at its widest
// for each count of digits.
TEST(StatusLine, EveryCodeTheLineCanShowIsListed)
{
    SetErrorList({QStringLiteral("254=Последний код станции")});
    const QStringList texts = StatusLineTexts();
    for (const int code : {240, 241, 242, 243, 255})
        EXPECT_TRUE(!ProgramErrorText(code).isEmpty() && texts.contains(ProgramErrorText(code))) << code;
    for (const char *text : {"Ошибка 9", "Ошибка 99", "Ошибка 253", "Последний код станции"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    EXPECT_FALSE(texts.contains(QStringLiteral("Ошибка 254")));
    SetErrorList({});
}

TEST(StatusLine, ShortTextsKeepTheLinesFontAndLongOnesGetSmallerOnlyAsFarAsTheyNeed)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    const QSize room(230, 38);  // the line's contents on the narrowest panel
    const TStatusFit shortFit = FitStatusText(QStringLiteral("Нет связи"), room, f);
    EXPECT_EQ(shortFit.FontPx, kStatusFontPx);
    EXPECT_TRUE(shortFit.Whole);
    const QString longer = QStringLiteral("Нет калибровки модуля: задание не отправлено");
    const TStatusFit fit = FitStatusText(longer, room, f);
    EXPECT_TRUE(fit.Whole);
    EXPECT_EQ(fit.Shown, longer);
    f.setPixelSize(fit.FontPx);
    EXPECT_TRUE(StatusTextFits(longer, room, f));
    if (fit.FontPx < kStatusFontPx) {
        f.setPixelSize(fit.FontPx + 1);
        EXPECT_FALSE(StatusTextFits(longer, room, f)) << "one size larger would have fitted";
    }
}

TEST(StatusLine, ATextThatFitsAtNoSizeIsCutAtAWordAndSaysSo)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    const QSize room(230, 38);  // the line's contents on the narrowest panel
    const QString text = QStringLiteral(
        "Неисправность канала измерения тока: проверьте шунт, разъём и кабель, затем перезапустите модуль");
    const TStatusFit fit = FitStatusText(text, room, f);
    EXPECT_FALSE(fit.Whole);
    EXPECT_EQ(fit.FontPx, kStatusFontMinPx);
    ASSERT_TRUE(fit.Shown.endsWith(QStringLiteral("…")));
    const QString head = fit.Shown.chopped(1);
    EXPECT_TRUE(text.startsWith(head + QLatin1Char(' '))) << fit.Shown.toStdString();
    f.setPixelSize(fit.FontPx);
    EXPECT_TRUE(StatusTextFits(fit.Shown, room, f));
    // One word more would not have fitted.
    const qsizetype next = text.indexOf(QLatin1Char(' '), head.size() + 1);
    EXPECT_FALSE(StatusTextFits(text.left(next) + QStringLiteral("…"), room, f));
    // A single word too wide for the line is cut inside it.
    const TStatusFit word = FitStatusText(QString(60, QChar(0x416)), room, f);
    EXPECT_FALSE(word.Whole);
    EXPECT_TRUE(StatusTextFits(word.Shown, room, f));
}

}  // namespace

// What the line says of a module is a plain function of the module and the
// time (StatusLineOf), which the panel only draws: a module not read yet
// and not failing is being asked, in the line's own colour; one whose
// requests or status reads go unanswered says so in red under a yellow
// caption; a closed link is red throughout. A stop or set point the device
// has not confirmed outweighs the rest, but not the reason of a closed link
// (255) or a silent device (240): the line says both, so the operator knows
// why nothing is confirmed and that the device may still be going.
TEST(StatusLine, WhatTheLineSaysOfAModuleAtATime)
{
    SetErrorList({QStringLiteral("7=Перегрев")});
    const uint64_t now = 100000;
    const int replyMs = std::max(TimeoutData.load(), TimeoutSysConfig.load());
    // A want sent two seconds ago that a judged reading contradicts.
    const auto contradicted = [now](TZRMModule &m, uint8_t wanted, uint8_t reported) {
        ReadOnItsLink(m);
        m.Status.DeviceMode = reported;
        WantMode(m, wanted, now - 2000);
        Drain(m);
        KeepMode(m, now - 2000);
        KeepMode(m, now);
        m.RequestStatus();
        Drain(m);
        m.StatusSerial = m.RequestSerial;
        KeepMode(m, now);
    };
    const auto silent = [](TZRMModule &m) {
        m.Online = false;
        m.Unanswered = 5;
        m.FirstSendTime = 1;
        m.LastError = proto::kErrNoAnswer;
    };
    const QString stopNoLink = QStringLiteral("Нет связи: останов не подтверждён");
    const QString stopSilent = QStringLiteral("Устройство не отвечает: останов не подтверждён");
    const QString modeSilent = QStringLiteral("Устройство не отвечает: режим не подтверждён");
    using T = TLineTone;
    struct Row {
        const char *name;
        std::function<void(TZRMModule &)> set;
        TLinkState link;
        QString text;
        T tone;
        T caption;
        QString start = QStringLiteral("Пуск");
    };
    const Row rows[] = {
        {"no link", [](TZRMModule &m) { m.Connector = nullptr; }, TLinkState::NotOpen, kNoLinkText, T::Alarm, T::Alarm,
         QStringLiteral("Вкл")},
        {"not asked yet", [](TZRMModule &) {}, TLinkState::Asking, kAskingText, T::Ordinary, T::Ordinary},
        {"its first request waits for its answer",
         [&](TZRMModule &m) {
             m.Unanswered = 1;
             m.FirstSendTime = now - uint64_t(replyMs) + 1;
         },
         TLinkState::Asking, kAskingText, T::Ordinary, T::Ordinary},
        {"its first request ran out its time-out",
         [&](TZRMModule &m) {
             m.Unanswered = 1;
             m.FirstSendTime = now - uint64_t(replyMs);
         },
         TLinkState::NotAnswering, kNotAnsweringText, T::Alarm, T::Warning},
        {"it answers, no status reading yet", [](TZRMModule &m) { m.Online = true; }, TLinkState::Asking, kAskingText,
         T::Ordinary, T::Ordinary},
        {"a start waits for its first reading",
         [](TZRMModule &m) {
             m.Online = true;
             m.StartPending = true;
         },
         TLinkState::Asking, kStartPendingText, T::Ordinary, T::Ordinary},
        {"read", [](TZRMModule &m) { ReadOnItsLink(m); }, TLinkState::Answering, CodeText(0), T::Ordinary, T::Read},
        {"read, the device reports a code",
         [](TZRMModule &m) {
             ReadOnItsLink(m);
             m.LastError = m.Status.DeviceError = 7;
         },
         TLinkState::Answering, QStringLiteral("Перегрев"), T::Alarm, T::Read},
        {"read, the code cleared since",
         [](TZRMModule &m) {
             ReadOnItsLink(m);
             m.LastError = 7;
         },
         TLinkState::Answering, QStringLiteral("Перегрев"), T::Warning, T::Read},
        {"a start given up says why",
         [](TZRMModule &m) {
             ReadOnItsLink(m);
             m.StartNote = QStringLiteral("Пуск отменён");
         },
         TLinkState::Answering, QStringLiteral("Пуск отменён"), T::Alarm, T::Read},
        {"its status reads unanswered while its cell sets come",
         [](TZRMModule &m) {
             ReadOnItsLink(m);
             m.StatusMisses = TZRMModule::kStatusMissLimit + 1;
         },
         TLinkState::NotAnswering, kNotAnsweringText, T::Alarm, T::Warning},
        {"silent",
         [](TZRMModule &m) {
             ReadOnItsLink(m);
             m.Online = false;
             m.Unanswered = 5;
         },
         TLinkState::NotAnswering, kNotAnsweringText, T::Alarm, T::Warning},
        {"an answering device goes on", [&](TZRMModule &m) { contradicted(m, proto::mdStopOpen, proto::mdCharge); },
         TLinkState::Answering, kStopUnconfirmedText, T::Alarm, T::Read},
        {"the device goes on and falls silent",
         [&](TZRMModule &m) {
             contradicted(m, proto::mdStopOpen, proto::mdCharge);
             silent(m);
         },
         TLinkState::NotAnswering, stopSilent, T::Alarm, T::Warning},
        {"the device goes on and its link closes",
         [&](TZRMModule &m) {
             contradicted(m, proto::mdStopOpen, proto::mdCharge);
             m.Connector = nullptr;
             m.LastError = proto::kErrNoLink;
         },
         TLinkState::NotOpen, stopNoLink, T::Alarm, T::Alarm, QStringLiteral("Вкл")},
        {"a set point not taken, then silence",
         [&](TZRMModule &m) {
             contradicted(m, proto::mdCharge, proto::mdStopOpen);
             silent(m);
         },
         TLinkState::NotAnswering, modeSilent, T::Alarm, T::Warning},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeLink link;
        TZRMModule m;
        m.Connector = &link;
        row.set(m);
        const TStatusLineView v = StatusLineOf(m, now);
        EXPECT_EQ(v.Link, row.link);
        EXPECT_EQ(v.Text, row.text);
        EXPECT_EQ(v.Tone, row.tone);
        EXPECT_EQ(v.Caption, row.caption);
        EXPECT_EQ(v.Start, row.start);
    }
    // Listed, so that their fit on the narrowest panel is checked.
    for (const QString &text : {kAskingText, stopNoLink, stopSilent, modeSilent})
        EXPECT_TRUE(StatusLineTexts().contains(text)) << text.toStdString();
}

// A link that closed under a device that may be going is being restored by
// the program: its panel says so, with the stop it has not confirmed. A
// link the operator closed, or one under nothing going, says "Нет связи".
TEST(StatusLine, ALinkBeingRestoredSaysSoWithTheStopNotConfirmed)
{
    sim::SimBus bus;
    const auto control = sim::RegisterSimLinkKind(QStringLiteral("LINEBACK"), bus);
    struct Row {
        const char *name;
        std::function<void(TZRMModule &)> set;
        QString text;
    };
    const Row rows[] = {
        {"nothing going", [](TZRMModule &) {}, kNoLinkText},
        {"the device last read going", [](TZRMModule &m) { m.Status.DeviceMode = proto::mdCharge; },
         kLinkRestoringText},
        {"its stop owed while it reads going",
         [](TZRMModule &m) {
             m.Status.DeviceMode = proto::mdCharge;
             WantMode(m, proto::mdStopOpen, MsSinceStart());
         },
         QStringLiteral("Связь восстанавливается: останов не подтверждён")},
        {"its stop owed, taken off the link by the operator",
         [](TZRMModule &m) {
             m.Status.DeviceMode = proto::mdCharge;
             WantMode(m, proto::mdStopOpen, MsSinceStart());
             Disconnect(m);
         },
         QStringLiteral("Нет связи: останов не подтверждён")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        bus.AddModule(1);
        auto m = std::make_shared<TZRMModule>();
        m->ConnectString = QStringLiteral("LINEBACK:bus");
        m->Address = 1;
        ZRMModules.Add(m);
        Connect(*m);
        ASSERT_TRUE(PumpUntil([&] { return m->Answering(); }, 10000));
        ++control->hangUps;
        ASSERT_TRUE(PumpUntil([&] { return !m->LinkOpen(); }, 10000));
        row.set(*m);
        const TStatusLineView v = StatusLineOf(*m, MsSinceStart());
        EXPECT_EQ(v.Text, row.text);
        EXPECT_EQ(v.Tone, TLineTone::Alarm);
        EXPECT_TRUE(StatusLineTexts().contains(v.Text));
        ZRMModules.Clear();
        ZRMConnectors.Clear();
        bus.RemoveModule(1);
    }
    UnregisterLinkKind(QStringLiteral("LINEBACK"));
}
