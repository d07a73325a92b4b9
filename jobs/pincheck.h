#pragma once
// The help request's job: the personal code looked up, and on a match the help-request row
// of the e-mail queue written (a mail service outside the terminal sends it on).
#include "database/executor.h"

#include <QDateTime>
#include <QString>

namespace quenlo {

// What the check needs from the screen and the settings, copied on the UI thread.
struct PinCheckInput {
    QString pin;
    QString machine;   // GlobMaschine
    QString order;     // the order button's caption as the last refresh left it
    QString article;   // Text6
    QString recipient; // address of the chosen contact
    QString sender;
};

struct PinCheckResult {
    bool sent = false; // false: no worker has this code, nothing was written
    QString worker;    // first and last name of the code's worker
};

// Throws on a database error, before or after the lookup.
PinCheckResult runPinCheck(db::Databases &dbs, const PinCheckInput &input);

// The body of the help-request e-mail.
QString helpRequestMessage(const PinCheckInput &input, const QString &worker, const QDateTime &when);

} // namespace quenlo
