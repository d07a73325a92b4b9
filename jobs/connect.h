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
};

// Copies what the connect needs from the settings, on the UI thread. An unknown driver
// setting is logged here and fails the job.
ConnectInput connectInput(const Settings &settings);

// Applies the settings and opens what is still closed; a connection that opened stays open.
// Throws DbError when either connection fails.
ConnectResult connectDatabases(db::Databases &dbs, const ConnectInput &input);

} // namespace quenlo
