#pragma once
// DBConnectSQL's job: both connections opened from the settings.
#include "database/executor.h"

namespace quenlo {

struct Settings;

struct ConnectInput {
    db::ConnectionSettings connection;
    bool driverKnown = true; // false: the driver setting names no dialect, and the job fails
};

struct ConnectResult {
    bool mdeOpen = false;
    bool korvanexOpen = false;
    // > 0: no login was sent, a refused one makes the next wait this many seconds more.
    int loginWaitSeconds = 0;
};

// Copies what the connect needs from the settings, on the UI thread; machine (GlobMaschine)
// names the terminal in the server's session list. An unknown driver setting is logged here
// and fails the job.
ConnectInput connectInput(const Settings &settings, const QString &machine = QString());

// Applies the settings and opens what is still closed; a connection that opened stays open.
// Throws DbError when either connection fails. While a refused login's wait runs, nothing is
// sent and the result says how long it still runs.
ConnectResult connectDatabases(db::Databases &dbs, const ConnectInput &input);

} // namespace quenlo
