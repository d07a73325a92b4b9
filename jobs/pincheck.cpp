#include "jobs/pincheck.h"

#include "app/clock.h"
#include "app/machinefile.h"
#include "database/dberror.h"
#include "database/query.h"
#include "database/statements.h"

namespace quenlo {

QString helpRequestMessage(const PinCheckInput &r, const QString &worker, const QDateTime &when)
{
    const QString sep = QStringLiteral("      -      ");
    return QStringLiteral("Maschine: ") + r.machine + sep + QStringLiteral("Fertigungsauftrag: ") + r.order + sep
        + QStringLiteral("Artikelnummer: ") + r.article + sep + QStringLiteral("Mitarbeiter: ") + worker + sep
        + QStringLiteral("Datum: ") + when.toString(QStringLiteral("dd.MM.yyyy hh:mm")) + sep + sep
        + QStringLiteral("Mit freundlichen Grüßen") + sep + QStringLiteral("Ihr MDE-email-System");
}

PinCheckResult runPinCheck(db::Databases &dbs, const PinCheckInput &r)
{
    PinCheckResult result;
    // The worker typed the code again after a write that got no answer: if its row arrived,
    // the request is in the queue and a second one would send the mail twice.
    if (r.unanswered && r.unanswered->pin == r.pin && db::emailRowWritten(dbs.korvanex, r.unanswered->row)) {
        result.sent = true;
        result.worker = r.unanswered->worker;
        return result;
    }
    {
        db::Query query(dbs.korvanex);
        query.open(db::Stmt::WorkerByPin, {r.pin});
        if (!query.eof())
            result.worker = trimControl(query.asString(QStringLiteral("Vorname")) + QLatin1Char(' ')
                                        + query.asString(QStringLiteral("Nachname")));
    }
    if (result.worker.isEmpty())
        return result;

    // Every column is written as text; an empty value is the empty text, not NULL.
    const auto text = [](const QString &v) { return QVariant(v.isNull() ? QStringLiteral("") : v); };
    const QString tablet = QStringLiteral("Tablet");
    const QVariantList row{text(r.recipient),
                           text(r.sender),
                           tablet,
                           tablet,
                           QString(QStringLiteral("Maschine ") + r.machine + QStringLiteral(" benötigt Hilfe ...")),
                           helpRequestMessage(r, result.worker, now())};
    // The queue row is rewritten; without it a new row takes the request. A failure here may
    // come after the server did the write (a connection cut, a time-out after sending): the
    // request goes back with the error, so that the next try can look for its row.
    try {
        db::writeEmailRow(dbs.korvanex, row);
    } catch (const db::DbError &e) {
        result.writeError = e.message();
        result.unanswered = UnansweredHelpRequest{r.pin, result.worker, row};
        return result;
    }
    result.sent = true;
    return result;
}

} // namespace quenlo
