#pragma once
// The fleet report for plant IT (quenlo --fleet): every terminal's heartbeats in WIFI_CHECK,
// so that a terminal whose network dropped is found at the desk instead of on the floor.
// The job reads; the report functions below it are pure and print text or JSON.
#include "database/executor.h"
#include "jobs/connect.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace quenlo {

struct Settings;

constexpr int kHeartbeatsPerHour = 360;   // one per refresh, every ten seconds
constexpr int kSilentAfterSeconds = 60;   // a terminal is missing after six refreshes

struct FleetInput {
    ConnectInput connect; // only MDE is opened
    QDateTime now;        // the program clock, to the second
};

// One terminal as the heartbeat table knows it. Machine numbers that differ only in letter
// case or trailing blanks are one terminal, as SQL Server compares them.
struct FleetTerminal {
    QString machine;  // as its newest row spells it, without trailing blanks
    QDateTime last;   // its newest heartbeat; invalid when no row has a Datum
    int lastHour = 0; // its heartbeats from now - 1 h on
};

struct FleetResult {
    QList<FleetTerminal> terminals; // highest machine number first, as the database orders them
};

// Copies what the job needs, on the calling thread.
FleetInput fleetInput(const Settings &settings, const QDateTime &now);

// Opens MDE with the settings and walks the heartbeat index: two seeks per terminal,
// whatever the table's size. Throws DbError.
FleetResult readFleet(db::Databases &dbs, const FleetInput &input);

// ---------------------------------------------------------------- the report (pure)

struct FleetLine {
    QString machine;
    QDateTime last;         // invalid: never
    qint64 secondsSince = 0; // from last to now; only with a valid last
    int lastHour = 0;
    bool missing = false;   // no heartbeat for more than kSilentAfterSeconds
};

// The missing terminals first, then by machine number.
QList<FleetLine> fleetLines(const QList<FleetTerminal> &terminals, const QDateTime &now);

// A table with German heads for people.
QString fleetText(const QList<FleetLine> &lines);

// The same for monitoring tools.
QByteArray fleetJson(const QList<FleetLine> &lines, const QDateTime &now);

// 0 when every terminal reports, 1 when one is missing.
int fleetExitCode(const QList<FleetLine> &lines);

// Exit code when the heartbeats cannot be read.
constexpr int kFleetUnreadable = 2;

struct FleetRun {
    int exitCode = 0;
    QByteArray out; // the report (UTF-8)
    QString error;  // German message for stderr; empty when the report was made
};

// The whole command: the job on the database thread, then the report. Needs a running
// QCoreApplication; waits for the job (a SQL Server login gives up after 15 s).
FleetRun runFleet(const Settings &settings, bool json);

} // namespace quenlo
