#pragma once
// The demo plant: eight machines in three groups with orders, counters, archived shifts,
// state logs, scrap bookings, maintenance jobs, workers and their documents. Every time
// stamp is relative to a reference time, so equal references give equal databases.
#include <QDateTime>
#include <QString>

namespace quenlo::demo {

// Creates MDE.sqlite and KORVANEX.sqlite in the folder (replacing them) and fills them,
// then writes Maschine.ini and quenlo.ini beside them. Throws std::runtime_error
// (quenlo::db::DbError for the database) with a message naming what failed.
void buildDemo(const QString &folder, const QDateTime &reference);

// The machine the demo's terminal shows.
QString demoMachine();

} // namespace quenlo::demo
