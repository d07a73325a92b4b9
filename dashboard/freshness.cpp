#include "dashboard/freshness.h"

namespace quenlo {

qint64 freshnessLimitMs(int intervalMs)
{
    const qint64 interval = intervalMs > 0 ? intervalMs : kFreshnessFallbackIntervalMs;
    // Two and a half intervals: one late tick is no reason to alarm anyone, two missed ones are.
    return interval * 5 / 2;
}

FreshnessMark freshnessMark(const QDateTime &lastCompleted, const QDateTime &now, int intervalMs)
{
    if (!lastCompleted.isValid())
        return {true, QStringLiteral("Noch keine Daten")};
    if (lastCompleted.msecsTo(now) < freshnessLimitMs(intervalMs))
        return {false, QString()};
    return {true, QStringLiteral("Keine aktuellen Daten \u2013 Stand ") + lastCompleted.toString(QStringLiteral("hh:mm:ss"))};
}

} // namespace quenlo
