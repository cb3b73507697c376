#pragma once
// Texts of the commands for many modules: modules that share a reason are
// named in one sentence, so a box for sixteen modules stays a few lines.
#include <QString>

#include <utility>
#include <vector>

// The module numbers, ascending and each once, with runs of three or more
// as ranges: {12, 1, 2, 3, 4, 5, 6, 7, 8, 9} -> "№1–№9, №12"; {1, 2, 5} ->
// "№1, №2, №5".
QString ModuleNumbersText(std::vector<int> numbers);

// One line per distinct reason, in the order the reasons first come, each
// naming its modules: {(1, a), (2, a), (3, a), (7, b), (12, a)} ->
// "№1–№3, №12: a\n№7: b". Empty for no pairs.
QString ReasonsByModulesText(const std::vector<std::pair<int, QString>> &reasons);

// What the waits for stops that hold a command are called in its notice.
inline const QString kDisconnectWaitName = QStringLiteral("Отключение");
inline const QString kExitWaitName = QStringLiteral("Выход из программы");

// A wait for stops ("Отключение", "Выход из программы") held by modules whose
// devices answer and still go against their stop: which ones, and that the
// stop goes on being sent.
QString StopsHeldText(const QString &what, const std::vector<int> &numbers);

// What a wait for stops waits for, module by module (numbers).
struct TStopsHeld {
    std::vector<int> Going;        // answer, and have read going against their stop
    std::vector<int> Unconfirmed;  // answer; their stop not confirmed yet
    std::vector<int> Silent;       // heard no more, with their stop not confirmed
    bool operator==(const TStopsHeld &) const = default;
};
// One sentence for each kind that has modules: those that hold the wait
// (StopsHeldText), those whose stop is not confirmed yet, those that do not
// answer. Empty when none has.
QString StopsWaitText(const QString &what, const TStopsHeld &held);

// The exit's offer to end without the stops, on its notice's button.
inline const QString kLeaveGoingButtonText = QStringLiteral("Закрыть программу");
inline const QString kLeaveGoingOfferText =
    QStringLiteral("«Закрыть программу» закроет программу, оставив эти модули работать.");
// The text log's line when the exit ends with devices left going: by the
// operator's word, or with nobody to ask, after `bound`.
QString LeftGoingText(const std::vector<int> &numbers, bool byOperator, const QString &bound = QString());

// The links "Отключить" (and the set-up guard) keeps for modules that answer
// while their stop is not confirmed: they stay open until it is.
QString StopsUnconfirmedText(const std::vector<int> &numbers);
