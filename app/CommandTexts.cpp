/*
 * Builds the notice and log texts for commands that touch many modules. ModuleNumbersText is the
 * core: it sorts the numbers, drops duplicates and collapses runs. The other functions group
 * modules by reason or by kind of hold, choose the singular or plural wording by count, and pass
 * every list through it.
 */
#include "app/CommandTexts.h"

#include <QStringList>

#include <algorithm>

namespace {

QString Number(int n)
{
    return QStringLiteral("№") + QString::number(n);
}

}  // namespace

QString ModuleNumbersText(std::vector<int> numbers)
{
    // The vector is taken by value, so sorting and removing duplicates leave the caller's list as
    // it was.
    std::sort(numbers.begin(), numbers.end());
    // std::unique removes only neighbouring repeats, which is why the sort comes first.
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    QStringList parts;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t end = i + 1;  // one past the run that starts at i
        // A run ends at the first gap. Example: {1, 2, 3, 5}: from 1, end stops at index 3 (5 is
        // not 4), giving a run of three, "№1–№3"; then 5 alone gives "№5", for "№1–№3, №5".
        while (end < numbers.size() && numbers[end] == numbers[end - 1] + 1)
            ++end;
        // A run of two stays as two separate numbers: {4, 5} gives "№4, №5".
        if (end - i >= 3) {
            parts << Number(numbers[i]) + QStringLiteral("–") + Number(numbers[end - 1]);
        } else {
            for (std::size_t k = i; k < end; ++k)
                parts << Number(numbers[k]);
        }
        i = end;
    }
    return parts.join(QStringLiteral(", "));
}

QString ReasonsByModulesText(const std::vector<std::pair<int, QString>> &reasons)
{
    // The linear search keeps the reasons in the order they first appear. Within a reason, numbers
    // stay in input order until ModuleNumbersText sorts them.
    std::vector<std::pair<QString, std::vector<int>>> byReason;  // in order of first appearance
    for (const auto &[number, reason] : reasons) {
        auto it = std::find_if(byReason.begin(), byReason.end(), [&](const auto &r) { return r.first == reason; });
        if (it == byReason.end())
            byReason.push_back({reason, {number}});
        else
            it->second.push_back(number);
    }
    QStringList lines;
    for (const auto &[reason, numbers] : byReason)
        lines << ModuleNumbersText(numbers) + QStringLiteral(": ") + reason;
    return lines.join(QLatin1Char('\n'));
}

QString StopsHeldText(const QString &what, const std::vector<int> &numbers)
{
    // Only a count of exactly one takes the singular wording; every other count, zero included,
    // takes the plural.
    const bool one = numbers.size() == 1;
    return (one ? QStringLiteral("%1 ждёт останова модуля %2: модуль отвечает и продолжает работу, "
                                 "останов посылается снова.")
                : QStringLiteral("%1 ждёт останова модулей %2: модули отвечают и продолжают работу, "
                                 "останов посылается снова."))
        .arg(what, ModuleNumbersText(numbers));
}

QString StopsUnconfirmedText(const std::vector<int> &numbers)
{
    const bool one = numbers.size() == 1;
    return (one ? QStringLiteral("Модуль %1 не подтвердил останов: связь с ним сохранена, останов посылается снова. "
                                 "Связь будет разорвана, когда модуль остановится.")
                : QStringLiteral("Модули %1 не подтвердили останов: связь с ними сохранена, останов посылается снова. "
                                 "Связь будет разорвана, когда модули остановятся."))
        .arg(ModuleNumbersText(numbers));
}

QString StopsWaitText(const QString &what, const TStopsHeld &held)
{
    QStringList lines;
    // The lines always come in this order: going, unconfirmed, silent. A kind with no modules adds
    // no line, so an empty hold gives an empty text.
    if (!held.Going.empty())
        lines << StopsHeldText(what, held.Going);
    if (!held.Unconfirmed.empty())
        lines << QStringLiteral("%1 ждёт подтверждения останова %2 %3.")
                     .arg(what, held.Unconfirmed.size() == 1 ? QStringLiteral("модуля") : QStringLiteral("модулей"),
                          ModuleNumbersText(held.Unconfirmed));
    if (!held.Silent.empty())
        lines << (held.Silent.size() == 1 ? QStringLiteral("Модуль %1 не отвечает: его останов не подтверждён.")
                                          : QStringLiteral("Модули %1 не отвечают: их останов не подтверждён."))
                     .arg(ModuleNumbersText(held.Silent));
    return lines.join(QLatin1Char('\n'));
}

QString LeftGoingText(const std::vector<int> &numbers, bool byOperator, const QString &bound)
{
    // The bound text is used only when the operator did not decide; with the operator it is
    // ignored.
    const QString how = byOperator ? QStringLiteral("по решению оператора")
                                   : QStringLiteral("без оператора, ожидание ограничено: ") + bound;
    return (numbers.size() == 1 ? QStringLiteral("Выход из программы (%1): модуль %2 оставлен работать, "
                                                 "его останов не подтверждён")
                                : QStringLiteral("Выход из программы (%1): модули %2 оставлены работать, "
                                                 "их останов не подтверждён"))
        .arg(how, ModuleNumbersText(numbers));
}
