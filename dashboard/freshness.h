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

// What the mark measures against, as the refresh timer stands.
struct RefreshClock {
    // When the timer was last started from stopped; invalid while it is stopped. A timer that
    // was stopped (another tab, the machine selection window) has missed its ticks by design,
    // so its data count as young again from that moment.
    QDateTime startedAt;
    int intervalMs = 0; // <= 0 counts as the design's 10 s
};

inline constexpr int kFreshnessDefaultIntervalMs = 10000;

// "Noch keine Daten" while no refresh has completed (lastCompleted invalid). Otherwise hidden
// while the timer is stopped, and while the later of lastCompleted and the timer's start is
// younger than 2.5 intervals; else "Keine aktuellen Daten – Stand hh:mm:ss" with the time of
// the last completed refresh.
FreshnessMark freshnessMark(const QDateTime &lastCompleted, const RefreshClock &timer, const QDateTime &now);

// How long after the later of lastCompleted and the timer's start the mark appears.
qint64 freshnessLimitMs(int intervalMs);

// When the mark will appear while nothing else happens; invalid when it never will (shown
// already, no refresh yet, or the timer stopped).
QDateTime freshnessDeadline(const QDateTime &lastCompleted, const RefreshClock &timer, const QDateTime &now);

} // namespace quenlo
