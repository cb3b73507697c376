/*
 * Builds and drives the module calibration dialog: one tab per registry module above a user page
 * of coefficient fields and a hidden system page. The openers rebuild the tabs, select one and
 * call LoadModuleConfig, which copies the module's received record into the edit fields and system
 * labels. A 100 ms timer then refreshes received values, ADC readings and computed values, and
 * rebuilds the tabs when the registry generation changes. Presses are gated by busy_, which is set
 * only during SendUserConfig's wait. Programmatic tab changes are wrapped in loading_ so
 * tcModulesChanged ignores them.
 */
#include "modules/ui/ConfigForm.h"

#include "modules/Values.h"
#include "modules/ZRMRegistry.h"
#include "modules/ui/PanelTexts.h"
#include "platform/NumFmt.h"
#include "platform/Prompter.h"
#include "platform/StyleManager.h"
#include "shell/Boxes.h"
#include "shell/KbdLogic.h"
#include "shell/ScreenFit.h"
#include "shell/Settings.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace cfg;

namespace {

// Indexed by channel; kChannelSuffix also builds the widgets' object names.
const char *const kGroupCaptions[kChannels] = {"Ток заряда", "Ток разряда", "Напряжение", "Дополнительно"};
const char *const kChannelSuffix[kChannels] = {"Ic", "Id", "U", "Add"};
const char *const kCoefPrefix[3] = {"K1", "B", "D"};

QString Fixed(double v, int decimals)
{
    return FormatFixed(v, 15, decimals);
}

// Charge and discharge current share one raw reading, CurrentRaw; an unlisted channel gives 0.
uint16_t RawOf(const TZRMModule &m, TChannel ch)
{
    switch (ch) {
    case chIc:
    case chId:
        return m.Status.CurrentRaw;
    case chU:
        return m.Status.VoltageRaw;
    case chAdd:
        return m.Status.AddRaw;
    }
    return 0;
}

// Both current channels read MeasuredCurrent, matching RawOf's single raw current.
double MeasuredOf(const TZRMModule &m, TChannel ch)
{
    switch (ch) {
    case chIc:
    case chId:
        return m.MeasuredCurrent;
    case chU:
        return m.MeasuredVoltage;
    case chAdd:
        return m.MeasuredAddParam;
    }
    return 0;
}

// With the defaults the button is a square of kTouchHeight (50 px) on each side.
QPushButton *TouchButton(const QString &text, QWidget *parent, int width = kTouchHeight, int height = kTouchHeight)
{
    auto *b = new QPushButton(text, parent);
    KeepMinimumSize(b, QSize(width, height));
    return b;
}

}  // namespace

TfrmConfig::TfrmConfig(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Параметры модулей"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint);
    auto *root = new QVBoxLayout;

    // A bare QTabBar sits above the pages: switching modules only reloads the same widgets with
    // another module's values.
    tcModules = new QTabBar(this);
    tcModules->setObjectName(QStringLiteral("tcModules"));
    tcModules->setExpanding(false);
    tcModules->setStyleSheet(QStringLiteral("QTabBar::tab { min-height: 44px; min-width: 120px; }"));
    root->addWidget(tcModules);

    pcPages = new QTabWidget(this);
    tsUser = new QWidget;
    tsSystem = new QWidget;
    pcPages->addTab(tsUser, QStringLiteral("Пользовательские параметры"));
    pcPages->addTab(tsSystem, QStringLiteral("Системные параметры"));
    pcPages->setTabVisible(1, false);
    root->addWidget(pcPages, 1);

    auto *user = new QVBoxLayout(tsUser);
    // Two header rows: the module's identity, then what the operator changes.
    auto *header = new QGridLayout;
    // Puts a caption in column col and its field in col + 1, so each header pair takes two grid
    // columns. Only eAddr gets an OnPress below, so the version and serial fields stay
    // display-only.
    auto headerField = [&](const QString &caption, const char *name, int row, int col) {
        header->addWidget(new QLabel(caption), row, col);
        auto *f = new TValueField(tsUser);
        f->setObjectName(QLatin1String(name));
        f->setMinimumWidth(150);
        header->addWidget(f, row, col + 1);
        return f;
    };
    eBlockVersion = headerField(QStringLiteral("Версия блока"), "eBlockVersion", 0, 0);
    eSoftVersion = headerField(QStringLiteral("Версия ПО"), "eSoftVersion", 0, 2);
    eSerialNum = headerField(QStringLiteral("Серийный №"), "eSerialNum", 0, 4);
    eSerialNum->setMinimumWidth(220);
    eAddr = headerField(QStringLiteral("Новый адрес"), "eAddr", 1, 0);
    eAddr->OnPress = [this] { EditValue(eAddr); };
    obEEProm = TouchButton(QStringLiteral("  EEP ROM  "), tsUser, 150);
    obEEProm->setObjectName(QStringLiteral("obEEProm"));
    obEEProm->setCheckable(true);
    // clicked fires after the checkable button has toggled, which obEEPromClick relies on to undo
    // a press.
    connect(obEEProm, &QPushButton::clicked, this, [this] { obEEPromClick(); });
    header->addWidget(obEEProm, 1, 3);
    obSaveParams = TouchButton(QStringLiteral("В файл"), tsUser, 150);
    obSaveParams->setObjectName(QStringLiteral("obSaveParams"));
    connect(obSaveParams, &QPushButton::clicked, this, [this] { obSaveParamsClick(); });
    header->addWidget(obSaveParams, 1, 5);
    // Column 6 takes the spare width, so the header pairs stay packed to the left.
    header->setColumnStretch(6, 1);
    user->addLayout(header);

    auto *groups = new QGridLayout;
    // Each channel group has three coefficient rows (K1, B, D): the edit field, the received value
    // in decimal and hex, and a "<" button that copies the received value into the field. Rows 3
    // and 4 show the ADC reading and the computed value beside "Расчёт K1".
    for (int ch = 0; ch < kChannels; ++ch) {
        auto *g = new QGroupBox(QString::fromUtf8(kGroupCaptions[ch]), tsUser);
        Groups[ch] = g;
        auto *gl = new QGridLayout(g);
        gl->setVerticalSpacing(3);
        gl->setContentsMargins(8, 4, 8, 4);
        for (int k = 0; k < 3; ++k) {
            const QString name = QLatin1String(kCoefPrefix[k]) + QLatin1String(kChannelSuffix[ch]);
            gl->addWidget(new QLabel(QLatin1String(kCoefPrefix[k])), k, 0);
            auto *e = new TValueField(g);
            e->setObjectName(QStringLiteral("e") + name);
            // The field pointer is captured per row, so each press edits its own field.
            e->OnPress = [this, e] { EditValue(e); };
            eCoef[ch][k] = e;
            gl->addWidget(e, k, 1);
            lbRecv[ch][k] = new QLabel(g);
            lbRecv[ch][k]->setObjectName(QStringLiteral("lbRecv") + name);
            lbRecv[ch][k]->setMinimumWidth(70);  // "65535" whole
            gl->addWidget(lbRecv[ch][k], k, 2);
            lbRecvHex[ch][k] = new QLabel(g);
            lbRecvHex[ch][k]->setObjectName(QStringLiteral("lbRecv") + name + QStringLiteral("Hex"));
            lbRecvHex[ch][k]->setMinimumWidth(90);  // "0xFFFF" whole
            gl->addWidget(lbRecvHex[ch][k], k, 3);
            obRecv[ch][k] = TouchButton(QStringLiteral("<"), g, kTouchHeight, 44);
            obRecv[ch][k]->setObjectName(QStringLiteral("obRecv") + name);
            connect(obRecv[ch][k], &QPushButton::clicked, this,
                    [this, ch, k] { obRecvToUserClick(TChannel(ch), TCoef(k)); });
            gl->addWidget(obRecv[ch][k], k, 4);
        }
        gl->addWidget(new QLabel(QStringLiteral("АЦП")), 3, 0);
        lbAdc[ch] = new QLabel(QStringLiteral("0"), g);
        lbAdc[ch]->setObjectName(QStringLiteral("lb") + QLatin1String(kChannelSuffix[ch]) + QStringLiteral("adc"));
        gl->addWidget(lbAdc[ch], 3, 1);
        gl->addWidget(new QLabel(QStringLiteral("Значение")), 4, 0);
        lbValue[ch] = new QLabel(QStringLiteral("0.0"), g);
        lbValue[ch]->setObjectName(QStringLiteral("lb") + QLatin1String(kChannelSuffix[ch]));
        gl->addWidget(lbValue[ch], 4, 1);
        obCalcK1[ch] = TouchButton(QStringLiteral("Расчёт K1"), g);
        obCalcK1[ch]->setObjectName(QStringLiteral("obCalcK1") +
                                    (ch == chAdd ? QStringLiteral("add") : QLatin1String(kChannelSuffix[ch])));
        connect(obCalcK1[ch], &QPushButton::clicked, this, [this, ch] { obCalcK1Click(TChannel(ch)); });
        gl->addWidget(obCalcK1[ch], 3, 2, 2, 3);
        // Two groups per row: ch 0 at (0,0), 1 at (0,1), 2 at (1,0), 3 at (1,1).
        groups->addWidget(g, ch / 2, ch % 2);
    }
    user->addLayout(groups, 1);

    // The system page: never shown, kept filled.
    auto *sys = new QGridLayout(tsSystem);
    auto sysLabel = [&](const QString &caption, int row) {
        auto *g = new QGroupBox(caption, tsSystem);
        auto *l = new QLabel(g);
        (new QVBoxLayout(g))->addWidget(l);
        sys->addWidget(g, row, 0);
        return l;
    };
    lbMaxIc = sysLabel(QStringLiteral("Максимальный Iз"), 0);
    lbMaxId = sysLabel(QStringLiteral("Максимальный Iр"), 1);
    lbMaxU = sysLabel(QStringLiteral("Максимальное U"), 2);
    lbMaxPow = sysLabel(QStringLiteral("Максимальная Pр"), 3);
    lbDischargeModulesCount = sysLabel(QStringLiteral("Кол. разряд. мод. "), 4);
    lbModulesCount = sysLabel(QStringLiteral("Кол. мод. в группе"), 5);
    lbGroupCount = sysLabel(QStringLiteral("Кол. групп"), 6);
    lcbSysCommand = new QListWidget(tsSystem);
    lcbSysCommand->setObjectName(QStringLiteral("lcbSysCommand"));
    lcbSCU = new QListWidget(tsSystem);
    lcbSCU->setObjectName(QStringLiteral("lcbSCU"));
    // The SysCommand list spans rows 0–3 beside the maxima; the CSU list spans rows 4–6 beside the
    // counts.
    sys->addWidget(lcbSysCommand, 0, 1, 4, 1);
    sys->addWidget(lcbSCU, 4, 1, 3, 1);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    obSaveConfig = TouchButton(QStringLiteral("Сохранить"), this, 160);
    obSaveConfig->setObjectName(QStringLiteral("obSaveConfig"));
    connect(obSaveConfig, &QPushButton::clicked, this, [this] { obSaveConfigClick(); });
    obCancel = TouchButton(QStringLiteral("Закрыть"), this, 160);
    obCancel->setObjectName(QStringLiteral("obCancel"));
    // close() goes through closeEvent, which refuses it while busy_.
    connect(obCancel, &QPushButton::clicked, this, [this] { close(); });
    bottom->addWidget(obSaveConfig);
    bottom->addWidget(obCancel);

    // Created stopped: the openers start it, and reject, closeEvent and OpenModal stop it.
    UpdateTimer = new QTimer(this);
    UpdateTimer->setInterval(100);
    connect(UpdateTimer, &QTimer::timeout, this, [this] { UpdateTimerTimer(); });
    // Tab changes made by the user reach tcModulesChanged; those made in code are wrapped in
    // loading_.
    connect(tcModules, &QTabBar::currentChanged, this, [this](int i) { tcModulesChanged(i); });
    root->setContentsMargins(8, 4, 8, 6);
    // On a smaller screen the tabs and pages scroll; "Сохранить" and
    // "Закрыть" stay in view.
    LayScrollable(*this, root, bottom);
    MarkToggles(this);
    SetSetupFont(this);
    SetDesignSize(*this, QSize(1180, 700), false);
}

// Looks up by CurrentTab, the loaded module, not by the tab bar's index, which already points at
// the new tab while a change is being decided. Callers check the result for null.
ModulePtr TfrmConfig::Module() const
{
    return ZRMModules.At(CurrentTab);
}

void TfrmConfig::RebuildTabs()
{
    // Removing and adding tabs emits currentChanged; loading_ makes tcModulesChanged ignore those
    // signals.
    loading_ = true;
    while (tcModules->count() > 0)
        tcModules->removeTab(0);
    for (int i = 0; i < ZRMModules.Count(); ++i)
        tcModules->addTab(QStringLiteral("Модуль №") + QString::number(i + 1));
    // Remembered so that UpdateTimerTimer can tell when the registry list was rebuilt.
    generation_ = ZRMModules.Generation();
    loading_ = false;
}

void TfrmConfig::OpenModeless(bool lightPalette)
{
    // With no modules the dialog is not shown at all.
    if (ZRMModules.Count() == 0)
        return;
    RebuildTabs();
    loading_ = true;
    // The tab is selected before LoadModuleConfig, because that call takes CurrentTab from the tab
    // bar.
    tcModules->setCurrentIndex(0);
    loading_ = false;
    LoadModuleConfig();
    UpdateTimer->start();
    ApplyColorScheme(lightPalette);
    show();
    raise();
}

void TfrmConfig::OpenModal(int moduleIndex, bool lightPalette)
{
    // An index outside 0..Count-1 leaves the dialog closed, as no modules would.
    if (ZRMModules.Count() == 0 || moduleIndex < 0 || moduleIndex >= ZRMModules.Count())
        return;
    RebuildTabs();
    loading_ = true;
    tcModules->setCurrentIndex(moduleIndex);
    loading_ = false;
    LoadModuleConfig();
    UpdateTimer->start();
    ApplyColorScheme(lightPalette);
    // Blocks until the dialog closes; the timer is then stopped here as well as by the close
    // handlers.
    ThePrompter().RunModal(*this);
    UpdateTimer->stop();
}

cfg::TEdits TfrmConfig::Edits() const
{
    // Reads the texts exactly as typed; parsing and range checks happen in the cfg functions.
    TEdits e;
    for (int ch = 0; ch < kChannels; ++ch)
        for (int k = 0; k < 3; ++k)
            e.Coef[ch][k] = eCoef[ch][k]->text();
    e.Address = eAddr->text();
    return e;
}

void TfrmConfig::SetEdits(const cfg::TEdits &e)
{
    for (int ch = 0; ch < kChannels; ++ch)
        for (int k = 0; k < 3; ++k)
            eCoef[ch][k]->setText(e.Coef[ch][k]);
    eAddr->setText(e.Address);
}

void TfrmConfig::FillFlags(QListWidget *list, const QString &section, std::vector<TFlagItem> defaults,
                           uint8_t flags)
{
    // An empty TextIniPath falls back to text.ini beside the executable.
    QString path = TextIniPath;
    if (path.isEmpty())
        path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("text.ini"));
    int skipped = 0;
    // FlagItems gives the defaults when the file or section is missing; skipped lines only produce
    // a warning.
    const auto items = FlagItems(path, section, std::move(defaults), &skipped);
    if (skipped > 0)
        qWarning("text.ini [%s]: %d line(s) skipped (a key must be a bit number, the value a label)",
                 qPrintable(section), skipped);
    list->clear();
    const TSysConfig &sc = Module()->SysConfig;
    const auto bytes = sc.ToBytes();
    // CSU bits are counted from the second byte of the system record and SysCommand bits from the
    // first, so bit numbers are relative to that starting byte.
    const std::size_t from = section == QStringLiteral("CSU") ? 1 : 0;
    (void)flags;
    for (const TFlagItem &it : items) {
        auto *li = new QListWidgetItem(it.Label, list);
        li->setData(Qt::UserRole, it.Bit);
        li->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Each item's check mark comes from the module's received system bytes.
        const bool set = BitIsSet(std::span<const uint8_t>(bytes.data() + from, bytes.size() - from), it.Bit);
        li->setCheckState(set ? Qt::Checked : Qt::Unchecked);
    }
}

void TfrmConfig::LoadModuleConfig()
{
    // Within this file CurrentTab is assigned only here, so it follows only an accepted tab
    // change.
    CurrentTab = tcModules->currentIndex();
    const ModulePtr m = Module();
    if (!m)
        return;
    // Loading overwrites any unsaved edits with the module's received values and current address.
    SetEdits(EditsOf(m->UserConfig, m->Address.load()));
    const TSysConfig &s = m->SysConfig;
    // The system maxima are stored scaled: MaxIc 1250 shows as 12.50, and MaxPow 1234 as 123.4.
    lbMaxIc->setText(Fixed(s.MaxIc * 0.01, 2));
    lbMaxId->setText(Fixed(s.MaxId * 0.01, 2));
    lbMaxU->setText(Fixed(s.MaxU * 0.01, 2));
    lbMaxPow->setText(Fixed(s.MaxPow * 0.1, 1));
    lbDischargeModulesCount->setText(QString::number(s.DischargeModulesCount));
    lbModulesCount->setText(QString::number(s.GroupModulesCount));
    lbGroupCount->setText(QString::number(s.GroupCount));
    FillFlags(lcbSysCommand, QStringLiteral("SysCommand"), DefaultSysCommandItems(), s.SysCommand);
    FillFlags(lcbSCU, QStringLiteral("CSU"), DefaultScuItems(), s.SCU);
    eBlockVersion->setText(BlockVersionText(*m));
    eSoftVersion->setText(SoftVersionText(*m));
    eSerialNum->setText(SerialText(*m));
    // Fills the received, ADC and value labels at once instead of waiting up to 100 ms for the
    // timer.
    UpdateTimerTimer();
}

void TfrmConfig::ApplyColorScheme(bool lightPalette)
{
    for (auto &row : eCoef)
        for (auto *e : row)
            ColorField(e, lightPalette);
    // Only the value fields are recoloured; labels and buttons keep the styles set at
    // construction.
    for (QWidget *w : {static_cast<QWidget *>(eAddr), static_cast<QWidget *>(eBlockVersion),
                       static_cast<QWidget *>(eSoftVersion), static_cast<QWidget *>(eSerialNum)})
        ColorField(w, lightPalette);
}

void TfrmConfig::UpdateTimerTimer()
{
    // Checked first, so nothing below reads a module that the current tab no longer names.
    if (ZRMModules.Generation() != generation_) {
        // The list was rebuilt under the dialog: its tabs name other modules now.
        RebuildTabs();
        if (ZRMModules.Count() == 0) {
            close();
            return;
        }
        loading_ = true;
        // Keeps the tab index when it still exists, else takes the last one: CurrentTab 3 with two
        // modules left selects tab 1.
        tcModules->setCurrentIndex(std::min(CurrentTab, ZRMModules.Count() - 1));
        loading_ = false;
        LoadModuleConfig();
        return;
    }
    const ModulePtr m = Module();
    if (!m)
        return;
    // Save is offered only while nothing is being sent and the module answers; IsConfigModified
    // reads this state too.
    obSaveConfig->setEnabled(!busy_ && IsAnswering(*m));
    const TUserConfig &rc = m->UserConfig;
    for (int ch = 0; ch < kChannels; ++ch)
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = CoefOf(rc, TChannel(ch), TCoef(k));
            SetTextIfChanged(lbRecv[ch][k], QString::number(v));
            SetTextIfChanged(lbRecvHex[ch][k], HexText(v, TCoef(k)));
        }
    // Only the active current channel is refreshed: discharge mode shows Id, any other mode Ic.
    // The other current group keeps its last labels.
    const bool discharge = m->Status.DeviceMode == proto::mdDischarge;
    const TChannel current = discharge ? chId : chIc;
    const TEdits e = Edits();
    // A typed coefficient that parses is used, so an edit is previewed before it is sent. An empty
    // or non-numeric field falls back to the received value.
    auto coef = [&](TChannel ch, TCoef k) {
        bool ok = false;
        const uint v = e.Coef[ch][k].trimmed().toUInt(&ok);
        return ok ? double(v) : double(CoefOf(rc, ch, k));
    };
    for (TChannel ch : {current, chU, chAdd}) {
        const uint16_t raw = RawOf(*m, ch);
        SetTextIfChanged(lbAdc[ch], QString::number(raw));
        // RawToValue combines K1, B and D with the raw ADC reading; the result is shown with one
        // decimal.
        SetTextIfChanged(lbValue[ch], Fixed(RawToValue(coef(ch, cfK1), raw, coef(ch, cfB), coef(ch, cfD)), 1));
    }
}

bool TfrmConfig::IsConfigModified() const
{
    const ModulePtr m = Module();
    // A disabled save, because the module is silent or a send is running, counts as unmodified, so
    // a tab change asks no question.
    if (!m || !obSaveConfig->isEnabled())
        return false;
    return IsModified(Edits(), m->UserConfig, m->Address.load());
}

bool TfrmConfig::SendUserConfig(bool eeprom)
{
    const ModulePtr m = Module();
    if (!m)
        return false;
    const TCompose c =
        ComposePending(Edits(), m->UserConfig, m->Address.load(), eeprom, AddressesInUse(*m), RunUnderWay(*m));
    // Set even when composition then fails: a typed address change during a run is put back in the
    // field.
    if (c.AddressKept)
        eAddr->setText(QString::number(m->Address.load()));  // the address the module keeps
    if (!c.Config) {
        ThePrompter().Message(c.Error, QString(), Prompter::Icon::Warning);
        return false;
    }
    // Nothing typed, pressed or closed while the module is asked: every
    // handler checks busy_, and the two buttons show it.
    busy_ = true;
    obSaveConfig->setEnabled(false);
    obCancel->setEnabled(false);
    const TSendResult r = SendConfirmed(*m, *c.Config, ConfirmTimeoutMs());
    busy_ = false;
    // Save stays disabled after the wait until UpdateTimerTimer re-enables it for an answering
    // module; Cancel is re-enabled here directly.
    obCancel->setEnabled(true);
    UpdateTimerTimer();
    if (r == TSendResult::Confirmed) {
        // The received values now hold what was sent; show the module's address.
        eAddr->setText(QString::number(m->Address.load()));
    }
    // When the address was kept, its note goes on its own line before the send result. The
    // information icon is used only for a confirmed send that kept no address.
    const QString outcome = c.AddressNote.isEmpty() ? SendResultText(r) : c.AddressNote + u'\n' + SendResultText(r);
    // During shutdown the outcome goes to NoteOnShutdown instead of a message box.
    if (ShuttingDown)
        NoteOnShutdown(QStringLiteral("модуль №%1: ").arg(CurrentTab + 1) + outcome);
    else
        ThePrompter().Message(outcome, QString(),
                              r == TSendResult::Confirmed && !c.AddressKept ? Prompter::Icon::Information
                                                                            : Prompter::Icon::Warning);
    // tcModulesChanged uses this return value to decide whether the tab change goes ahead.
    return r == TSendResult::Confirmed;
}

void TfrmConfig::obSaveConfigClick()
{
    // The method is public, so busy_ and the button state are checked again rather than relying on
    // the button's own enabling.
    if (busy_ || !obSaveConfig->isEnabled())
        return;
    SendUserConfig(obEEProm->isChecked());
}

void TfrmConfig::obSaveParamsClick()
{
    const ModulePtr m = Module();
    if (!m || busy_)
        return;
    // What is stored is the edited record as it would be sent, never a
    // pending record that was not filled yet.
    const TCompose c = ComposePending(Edits(), m->UserConfig, m->Address.load(), false, AddressesInUse(*m));
    if (!c.Config) {
        ThePrompter().Message(c.Error, QString(), Prompter::Icon::Warning);
        return;
    }
    TUserConfig record = *c.Config;
    record.Address = m->Address.load();  // the address changes only through the module
    // The record is stored as the pending one before SaveConfig(*m, true) is called.
    m->PendingUserConfig = record;
    if (QString why; !SaveConfig(*m, true, &why))
        ThePrompter().Message(QStringLiteral("Не удалось записать файл настроек: ") + why + QLatin1Char('.'),
                              QString(), Prompter::Icon::Warning);
}

void TfrmConfig::obEEPromClick()
{
    // clicked arrives after the toggle, so flipping the button back cancels the press.
    if (busy_)
        obEEProm->setChecked(!obEEProm->isChecked());  // refused while the module is asked
}

void TfrmConfig::obRecvToUserClick(TChannel ch, TCoef k)
{
    const ModulePtr m = Module();
    if (m && !busy_)
        eCoef[ch][k]->setText(QString::number(CoefOf(m->UserConfig, ch, k)));
}

void TfrmConfig::EditValue(TValueField *field)
{
    // Keyboard is an assignable function object, so it can be empty.
    if (busy_ || !Keyboard)
        return;
    QString text = field->text();
    // The field takes the new text only when Keyboard returns true.
    if (Keyboard(text, kmUnsignedInteger))
        field->setText(text);
}

void TfrmConfig::obCalcK1Click(TChannel ch)
{
    const ModulePtr m = Module();
    if (!m || busy_ || !Keyboard)
        return;
    // The prompt starts from the module's measured value with one decimal; an entry that does not
    // parse falls back to that value.
    const QString preset = Fixed(MeasuredOf(*m, ch), 1);
    QString text = preset;
    if (!Keyboard(text, kmReal))
        return;
    bool ok = false;
    double ref = text.trimmed().toDouble(&ok);
    if (!ok)
        ref = preset.toDouble();
    // A reference of 0 calibrates the offset instead: the current ADC label becomes B, and K1 and
    // D are left as they are.
    if (ref == 0) {
        eCoef[ch][cfB]->setText(lbAdc[ch]->text());
        return;
    }
    bool okB = false, okD = false;
    const uint b = eCoef[ch][cfB]->text().trimmed().toUInt(&okB);
    const uint d = eCoef[ch][cfD]->text().trimmed().toUInt(&okD);
    // An untyped or non-numeric B counts as 0, and such a D as 7; a D above 255 is clamped to 255.
    const auto r = CalcK1(ref, RawOf(*m, ch), okB ? b : 0, okD ? int(std::min<uint>(d, 255)) : 7);
    // When CalcK1 finds no valid pair, the fields stay untouched.
    if (!r)
        return;
    eCoef[ch][cfK1]->setText(QString::number(r->K1));
    eCoef[ch][cfD]->setText(QString::number(r->D));
}

void TfrmConfig::tcModulesChanged(int index)
{
    // Changes made in code, and reselecting the loaded tab, do nothing.
    if (loading_ || index == CurrentTab)
        return;
    bool allow = !busy_;
    if (allow && IsConfigModified()) {
        switch (ThePrompter().Ask(QStringLiteral("Вопрос"), QStringLiteral("Данные модуля не сохранены. Сохранить?"),
                                  Prompter::Buttons::YesNoCancel)) {
        case Prompter::Answer::Yes:
            // The edits are kept (and the tab with them) unless the module took them.
            allow = SendUserConfig(obEEProm->isChecked());
            break;
        case Prompter::Answer::No:
            break;
        default:
            // Cancel, or any other answer, keeps the current tab.
            allow = false;
        }
    }
    if (!allow) {
        loading_ = true;
        // Reverts to CurrentTab, which still names the loaded module.
        tcModules->setCurrentIndex(CurrentTab);
        loading_ = false;
        return;
    }
    // The accepted tab is loaded, which drops the previous module's edits when the answer was No.
    LoadModuleConfig();
}

void TfrmConfig::reject()
{
    // Refused while the module is asked, but for the end of the program,
    // which ends that wait at once.
    if (busy_ && !ShuttingDown)
        return;
    // Only a visible dialog with pending edits records them at shutdown.
    if (ShuttingDown && !busy_ && isVisible() && IsConfigModified())
        NoteOnShutdown(QStringLiteral("изменённые параметры модуля №%1 не переданы").arg(CurrentTab + 1));
    UpdateTimer->stop();
    QDialog::reject();
}

void TfrmConfig::closeEvent(QCloseEvent *e)
{
    // Window-close requests follow the same rule as reject.
    if (busy_ && !ShuttingDown) {
        e->ignore();
        return;
    }
    UpdateTimer->stop();
    QDialog::closeEvent(e);
}

void TfrmConfig::keyPressEvent(QKeyEvent *e)
{
    // Escape is swallowed while busy, before QDialog would turn it into reject.
    if (busy_ && e->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(e);
}

TfrmConfig &ConfigDialog()
{
    // Created without a parent and never deleted, so its state and last tab persist between
    // openings.
    static TfrmConfig *form = new TfrmConfig;
    return *form;
}
