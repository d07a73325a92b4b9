#pragma once
// The freshness mark of the dashboard: a dashboard whose refreshes keep failing still shows
// its last values, which would pass for live ones without a sign.
#include <QDateTime>
#include <QString>

namespace quenlo {

struct FreshnessMark {
    bool visible = true;
    QString text;
};

// The refresh interval the mark measures against while the refresh timer is stopped.
inline constexpr int kFreshnessFallbackIntervalMs = 10000;

// Hidden while the last completed refresh is younger than 2.5 refresh intervals; otherwise
// "Keine aktuellen Daten – Stand hh:mm:ss" with the time of that refresh, or "Noch keine Daten"
// when none has completed (lastCompleted invalid). intervalMs <= 0 (timer stopped) counts as
// the fallback interval.
FreshnessMark freshnessMark(const QDateTime &lastCompleted, const QDateTime &now, int intervalMs);

// How long after lastCompleted the mark appears.
qint64 freshnessLimitMs(int intervalMs);

} // namespace quenlo
