/*
 * Applies an operator's method choice to one module or to every listed module. ApplyChoice first
 * checks the panel's current and voltage texts. It then finds the target again through
 * TChoiceModules, stops it when it is not stopped and binds the method. It overrides the bound
 * current and voltage with the panel values and hands the new panel texts to OnModuleMethodBound.
 * ProgramModules supplies those operations over ZRMModules and DM. ShuttingDown is read before and
 * after each stop, because a stop waits with events running.
 */
#include "methods/MethodChoice.h"

#include "methods/MethodsCommon.h"
#include "modules/RunControl.h"
#include "modules/ZRMRegistry.h"
#include "shell/Common.h"
#include "shell/Settings.h"

TCommonChoice CommonChoice;
std::function<void(TZRMModule &, const TModulePanelTexts &, bool)> OnModuleMethodBound;
std::function<void(const QString &)> OnCommonCycleCount;

TChoiceTarget TargetOf(const TZRMModule *m)
{
    if (!m)
        return {};
    // Address is read once through load(); ListIndex is kept only for the operator's message, not
    // to find the module.
    return TChoiceTarget{false, m->ConnectString, m->Address.load(), m->ListIndex};
}

QString CycleCountText(int cycles)
{
    // Zero or negative counts read as endless: 0 gives "∞", 3 gives "3".
    return cycles < 1 ? QStringLiteral("∞") : QString::number(cycles);
}

TModulePanelTexts MethodPanelTexts(const TMethodAKB &m)
{
    TModulePanelTexts t;
    t.Iset = OneDecimal(m.Currency);
    t.Uset = OneDecimal(m.Voltage);
    // A freshly bound method has run no time yet.
    t.Tmeth = QStringLiteral("00:00:00");
    t.Tleave = PadZero(m.Hour, 2) + QLatin1Char(':') + PadZero(m.Min, 2) + QLatin1Char(':') + PadZero(m.Sec, 2);
    t.CycleCount = CycleCountText(m.CycleCount);
    for (const TStage &s : m.Stages)
        t.Etaps << s.Name;
    t.MethodButton = m.ModelName.left(19) + QLatin1Char('\n') + m.MethodName.left(19);
    return t;
}

TChoiceModules ProgramModules()
{
    TChoiceModules mods;
    mods.Find = [](const TChoiceTarget &t) { return FindModuleOn(t.ConnectString, t.Address); };
    mods.All = [] {
        std::vector<ModulePtr> all;
        // At may give an empty pointer; such slots are left out of the list.
        for (int i = 0; i < ZRMModules.Count(); ++i)
            if (ModulePtr m = ZRMModules.At(i))
                all.push_back(std::move(m));
        return all;
    };
    mods.Stop = [](TZRMModule &m) {
        if (m.RunControl)
            m.RunControl->Stop(true);
    };
    mods.Bind = [](TZRMModule &m, int32_t methodId, int32_t modelId) -> db::Status {
        // Without the data module there is nothing to bind from, so the bind fails with code 0.
        if (!DM)
            return db::Error{0, QStringLiteral("База методов не открыта"), {}};
        return m.BindMethod(*DM, methodId, modelId);
    };
    return mods;
}

namespace {

// Stops the module when it runs or is paused; false when it left the list
// during the stop's wait (then it is not touched again).
bool StoppedAndStillListed(TZRMModule &m, const TChoiceModules &mods)
{
    if (m.RunState != rsStopped)
        mods.Stop(m);
    // Retired is read after the stop, since the stop's wait lets events remove the module from the
    // list.
    return !m.Retired();
}

void Refresh(TZRMModule &m, bool all)
{
    // The new method's stage list starts with no row selected; a start then
    // begins with the first stage.
    m.SelectedStage = -1;
    if (OnModuleMethodBound)
        OnModuleMethodBound(m, MethodPanelTexts(m.BoundMethod), all);
}

}  // namespace

QString PanelEntryError(bool current, const QString &text)
{
    // Defaults 0 and 1 tell a number from a non-number: "abc" gives 0 and 1, which differ, so no
    // error; "5" gives 5 both times and is range-checked.
    const double v = EntryReal(text, 0);
    if (v != EntryReal(text, 1))  // no number: the value before stays
        return {};
    return MethodEntryError(current ? TMethodValue::Currency : TMethodValue::Voltage, v, v);
}

TChoiceOutcome ApplyChoice(const TChoiceTarget &target, const TChoiceRequest &req, const TChoiceModules &mods)
{
    TChoiceOutcome out;
    // Nothing is bound once the program is ending, also after a stop's wait.
    if (ShuttingDown)
        return out;
    // Both texts are checked before any stop, the current's first; the first error refuses the
    // whole choice.
    for (const QString &bad : {PanelEntryError(true, req.PanelI), PanelEntryError(false, req.PanelU)})
        if (!bad.isEmpty()) {
            out.Status = db::Error{0, bad, {}};
            return out;
        }
    if (!target.All) {
        const ModulePtr m = mods.Find(target);  // held through the stop's wait
        if (!m || !StoppedAndStillListed(*m, mods)) {
            out.TargetLost = true;
            return out;
        }
        // Checked again because the stop's wait may have let the shut-down begin.
        if (ShuttingDown)
            return out;
        out.Status = mods.Bind(*m, req.MethodId, req.ModelId);
        if (!out.Status)
            return out;
        // EntryReal falls back to the value Bind loaded, so a panel text that is no number keeps
        // it.
        m->BoundMethod.Currency = EntryReal(req.PanelI, m->BoundMethod.Currency);
        m->BoundMethod.Voltage = EntryReal(req.PanelU, m->BoundMethod.Voltage);
        Refresh(*m, false);
        return out;
    }

    // The common choice is recorded before the loop, so it holds even when some binds fail.
    CommonChoice.CommonMethodId = req.MethodId;
    CommonChoice.CommonModelId = req.ModelId;
    CommonChoice.CommonIset = EntryReal(req.PanelI, CommonChoice.CommonIset);
    CommonChoice.CommonUset = EntryReal(req.PanelU, CommonChoice.CommonUset);
    for (const ModulePtr &m : mods.All()) {
        if (m->Retired() || !StoppedAndStillListed(*m, mods))
            continue;
        if (ShuttingDown)
            return out;
        if (db::Status s = mods.Bind(*m, req.MethodId, req.ModelId); !s) {
            // Only the first failure is kept; the later modules are still tried.
            if (out.Status)
                out.Status = s;
            continue;
        }
        m->BoundMethod.Currency = CommonChoice.CommonIset;
        m->BoundMethod.Voltage = CommonChoice.CommonUset;
        Refresh(*m, true);
    }
    // Shown once after the loop, whether or not any bind failed.
    if (OnCommonCycleCount)
        OnCommonCycleCount(CycleCountText(req.CycleCount));
    return out;
}
