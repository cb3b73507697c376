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

// A wait for stops ("Отключение", "Выход из программы") held by modules whose
// devices answer and still go against their stop: which ones, and that the
// stop goes on being sent.
QString StopsHeldText(const QString &what, const std::vector<int> &numbers);

// The links "Отключить" (and the set-up guard) keeps for modules that answer
// while their stop is not confirmed: they stay open until it is.
QString StopsUnconfirmedText(const std::vector<int> &numbers);
