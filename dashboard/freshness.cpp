#include "dashboard/freshness.h"

#include <algorithm>

namespace quenlo {

qint64 freshnessLimitMs(int intervalMs)
{
    const qint64 interval = intervalMs > 0 ? intervalMs : kFreshnessDefaultIntervalMs;
    // Two and a half intervals: one late tick is no reason to alarm anyone, two missed ones are.
    return interval * 5 / 2;
}

namespace {

// The moment the data's age is counted from; invalid while nothing is measured.
QDateTime measuredFrom(const QDateTime &lastCompleted, const RefreshClock &timer)
{
    if (!lastCompleted.isValid() || !timer.startedAt.isValid())
        return {};
    return std::max(lastCompleted, timer.startedAt);
}

} // namespace

FreshnessMark freshnessMark(const QDateTime &lastCompleted, const RefreshClock &timer, const QDateTime &now)
{
    if (!lastCompleted.isValid())
        return {true, QStringLiteral("Noch keine Daten")};
    const QDateTime from = measuredFrom(lastCompleted, timer);
    if (!from.isValid() || from.msecsTo(now) < freshnessLimitMs(timer.intervalMs))
        return {false, QString()};
    return {true, QStringLiteral("Keine aktuellen Daten \u2013 Stand ") + lastCompleted.toString(QStringLiteral("hh:mm:ss"))};
}

QDateTime freshnessDeadline(const QDateTime &lastCompleted, const RefreshClock &timer, const QDateTime &now)
{
    const QDateTime from = measuredFrom(lastCompleted, timer);
    if (!from.isValid())
        return {};
    const QDateTime due = from.addMSecs(freshnessLimitMs(timer.intervalMs));
    return due > now ? due : QDateTime();
}

} // namespace quenlo
