#pragma once
// The exit's wait for the stops. The program does not end while a device
// that answers may still be going, unless the operator says so: its stop
// goes on being sent (KeepMode) for as long as the module answers, and the
// wait says which modules hold it and why. A module heard no more (its link
// closed, or it stopped answering) cannot be waited for: it is let go and
// said silent.
//  - With an operator ("Да", "Нет"): once the wait has lasted kOfferAfterMs
//    with a module still holding it, the notice offers to close the program
//    anyway (Offered); Leave is the operator's word.
//  - With nobody to ask (a signal, or the way out after the window closed
//    some other way): a device that answers and reads going is let go once
//    its stop went out kUnaskedStopCopies times, and the whole wait ends
//    kUnaskedBoundMs after nobody could be asked at the latest.
// A link that closed under a module is opened again meanwhile (LinkRestore),
// and the wait holds for it as for a module that answers.
// What was left going is written to the text log (End), and each run's end
// row says so (StopModules: TStopReason::LeftGoing).
//
// Main thread. Times on the caller's clock, in ms.
#include "app/CommandTexts.h"
#include "modules/ZRMModule.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

// Where a module stands in the exit's wait; one look keeps its want
// (KeepMode), which sends the stop again when its time has come.
enum class TExitHold {
    None,         // its stop met, nothing owed, or retired
    Going,        // answers and has read going against its stop
    Unconfirmed,  // answers; its stop not confirmed yet (on its way, or the device within its reaction time)
    Silent,       // does not answer, its stop not confirmed
    Restoring,    // its link is closed and being opened again: its stop goes out once it is back
    NoLink,       // its link is closed for good, its stop not confirmed: nothing reaches it
};
TExitHold ExitHold(TZRMModule &m, uint64_t now);

class TExitWait {
public:
    // The operator is offered to close anyway once the wait has lasted this
    // long with a module still holding it: a device that takes its stop does
    // so within a second or two on any healthy line.
    static constexpr uint64_t kOfferAfterMs = 5000;
    // With nobody to ask, a device that answers and reads going is let go
    // once its stop went out this often: a line that lost that many copies
    // in a row is not letting them through.
    static constexpr int kUnaskedStopCopies = 10;
    // ...and the wait ends this long after nobody could be asked at the
    // latest: a system that ends the program gives it about 90 s before it
    // kills it (systemd's default), and the settings save, the run log's
    // flush (its own bound) and the joins must fit in what is left.
    static constexpr uint64_t kUnaskedBoundMs = 60000;

    // `askable`: an operator is there to be asked. `text` is the text log.
    TExitWait(uint64_t now, bool askable, std::function<void(const QString &)> text);

    // Nobody can be asked from now on (a signal came meanwhile).
    void NobodyToAsk(uint64_t now);
    // The operator's word: the program closes, leaving the modules going.
    void Leave();

    // One look at the modules of the wait: true when it may end. What holds
    // it is written to the text log whenever it changes.
    bool Look(const std::vector<TZRMModule *> &modules, uint64_t now);

    // After a look: what holds the wait (module numbers), and whether the
    // offer to close anyway stands.
    const TStopsHeld &Held() const { return held_; }
    bool Offered() const { return offered_; }
    bool Askable() const { return askable_; }

    // After the wait: the text log's line on the devices left going, when
    // any was. Once.
    void End();

private:
    bool askable_;
    std::function<void(const QString &)> text_;
    uint64_t begun_;
    uint64_t unaskedFrom_;  // when nobody could be asked any more
    bool leave_ = false;
    bool offered_ = false;
    bool ended_ = false;
    TStopsHeld held_;
    QString said_;            // the last text written to the text log
    std::vector<int> left_;   // going or unconfirmed when the wait ended
};
