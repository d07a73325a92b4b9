#pragma once
// One refresh of the dashboard (DOUpdateMaschine), computed on the database thread.
#include "dashboard/elementwrite.h"
#include "database/executor.h"

#include <QString>

namespace quenlo {

struct RefreshInput {
    QString machine;         // GlobMaschine
    qint32 isConnected = 0;  // IsConnected when the refresh started
    QString orderButtonText; // text of TMSFNCButton1 before the run (read by the maintenance test)
};

struct RefreshResult {
    ElementWrites writes;    // in program order; on failure the writes before the failing step
    bool failed = false;
    bool complete = false;   // every step ran: the dashboard shows the machine's row as read now
    QString error;           // the failing step's message
    QString failedStep;      // the failing step's name (for the log)
    QString notice;          // a problem of the input the user should hear of once (not an error)
    QString dbaNote;         // a fault of the database its administrators must mend; logged once
};

// Runs every step of the refresh against the two databases. Never throws: an error ends the
// run and is returned with the writes made so far.
RefreshResult computeRefresh(db::Databases &dbs, const RefreshInput &input);

// State colour of a Farbe value (Windows colour number 0x00BBGGRR) as ARGB; farbeEmpty when
// the column read as text is empty.
quint32 stateColour(bool farbeEmpty, qint32 farbe);

} // namespace quenlo
