#pragma once
// The help request's job: the personal code looked up, and on a match the help-request row
// of the e-mail queue written (a mail service outside the terminal sends it on).
#include "database/executor.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <optional>

namespace quenlo {

// A help request whose write got no answer (the connection broke, or the time ran out after
// the statement went out): the row may be in the queue or not.
struct UnansweredHelpRequest {
    QString pin;
    QString worker;
    QVariantList row; // the six values as they were sent
};

// What the check needs from the screen and the settings, copied on the UI thread.
struct PinCheckInput {
    QString pin;
    QString machine;   // GlobMaschine
    QString order;     // the order button's caption as the last refresh left it
    QString article;   // Text6
    QString recipient; // address of the chosen contact
    QString sender;
    // The last request of this terminal, when its write got no answer.
    std::optional<UnansweredHelpRequest> unanswered;
};

struct PinCheckResult {
    bool sent = false; // false: no worker has this code, nothing was written
    QString worker;    // first and last name of the code's worker
    // The write of the queue row failed: the message, and the request, whose row may or may
    // not have arrived (the next check with the same code looks for it first).
    QString writeError;
    std::optional<UnansweredHelpRequest> unanswered;
};

// Throws on a database error before the queue row is written. When the same code comes again
// after an unanswered write, the row of that write is looked for first: found, the request
// counts as sent and is not written twice.
PinCheckResult runPinCheck(db::Databases &dbs, const PinCheckInput &input);

// The body of the help-request e-mail.
QString helpRequestMessage(const PinCheckInput &input, const QString &worker, const QDateTime &when);

} // namespace quenlo
