// The help tab: a worker picks a contact, types a personal code, and the terminal writes the
// help-request row of the e-mail queue, which a mail service outside the terminal sends on.
#include "main_window/ttabbedform.h"

#include "app/clock.h"
#include "app/globalvars.h"
#include "app/machinefile.h"
#include "app/messages.h"
#include "app/settings.h"
#include "database/query.h"
#include "database/statements.h"
#include "elements/markupbutton.h"
#include "elements/textelement.h"
#include "main_window/layout.h"

#include <QLineEdit>

using namespace quenlo;

namespace {

// What the check needs from the screen and the settings, copied on the UI thread.
struct HelpRequest {
    QString pin;
    QString machine;   // GlobMaschine
    QString order;     // the order button's caption as the last refresh left it
    QString article;   // Text6
    QString recipient; // address of the chosen contact
    QString sender;
};

enum class PinOutcome { NotFound, Sent };

QString composeMessage(const HelpRequest &r, const QString &worker, const QDateTime &when)
{
    const QString sep = QStringLiteral("      -      ");
    return QStringLiteral("Maschine: ") + r.machine + sep + QStringLiteral("Fertigungsauftrag: ") + r.order + sep
        + QStringLiteral("Artikelnummer: ") + r.article + sep + QStringLiteral("Mitarbeiter: ") + worker + sep
        + QStringLiteral("Datum: ") + when.toString(QStringLiteral("dd.MM.yyyy hh:mm")) + sep + sep
        + QStringLiteral("Mit freundlichen Grüßen") + sep + QStringLiteral("Ihr MDE-email-System");
}

// Runs on the database thread. Throws on a database error, before or after the lookup.
PinOutcome runPinCheck(db::Databases &dbs, const HelpRequest &r)
{
    QString worker;
    {
        db::Query query(dbs.korvanex);
        query.open(db::Stmt::WorkerByPin, {r.pin});
        if (!query.eof())
            worker = trimControl(query.asString(QStringLiteral("Vorname")) + QLatin1Char(' ')
                                 + query.asString(QStringLiteral("Nachname")));
    }
    if (worker.isEmpty())
        return PinOutcome::NotFound;

    // Every column is written as text; an empty value is the empty text, not NULL.
    const auto text = [](const QString &v) { return QVariant(v.isNull() ? QStringLiteral("") : v); };
    const QString tablet = QStringLiteral("Tablet");
    const QVariantList row{text(r.recipient),
                           text(r.sender),
                           tablet,
                           tablet,
                           QString(QStringLiteral("Maschine ") + r.machine + QStringLiteral(" benötigt Hilfe ...")),
                           composeMessage(r, worker, now())};
    // The queue row is rewritten; without it a new row takes the request.
    if (db::Query::exec(dbs.korvanex, db::Stmt::EmailRowUpdate, row) == 0)
        db::Query::exec(dbs.korvanex, db::Stmt::EmailRowInsert, row);
    return PinOutcome::Sent;
}

// Contact buttons in contact order 1..4.
const char *const kContactButtons[4] = {"TMSFNCButton4", "TMSFNCButton6", "TMSFNCButton3", "TMSFNCButton5"};

} // namespace

void TTabbedForm::applyContactLabels()
{
    for (int i = 0; i < 4; ++i) {
        if (auto *b = element<MarkupButton>(QString::fromLatin1(kContactButtons[i]))) {
            b->setMarkup(contactMarkup(settings().contactLabel[i]));
            b->setPicture(QStringLiteral(":/pictures/envelope.svg"), 64, Qt::RightEdge);
        }
    }
}

void TTabbedForm::TMSFNCButton4Click()
{
    contactButtonClicked(1);
}

void TTabbedForm::TMSFNCButton6Click()
{
    contactButtonClicked(2);
}

void TTabbedForm::TMSFNCButton3Click()
{
    contactButtonClicked(3);
}

void TTabbedForm::TMSFNCButton5Click()
{
    contactButtonClicked(4);
}

void TTabbedForm::contactButtonClicked(int index)
{
    Email_Index = index;
    for (const char *name : {"Password", "PasswordButton", "PasswordLabel"}) {
        if (QWidget *w = element(QString::fromLatin1(name)))
            w->show();
    }
    for (const char *name : {"TMSFNCButton3", "TMSFNCButton4", "TMSFNCButton5", "TMSFNCButton6"}) {
        if (QWidget *w = element(QString::fromLatin1(name)))
            w->hide();
    }
    if (auto *edit = element<QLineEdit>(QStringLiteral("Password"))) {
        edit->clear();
        edit->setFocus(Qt::OtherFocusReason);
    }
}

void TTabbedForm::PasswordTyping()
{
    auto *edit = element<QLineEdit>(QStringLiteral("Password"));
    if (!edit || edit->text().size() != 4 || m_pinCheckInFlight)
        return;
    m_pinCheckInFlight = true;
    const QString pin = edit->text();

    // Every path ends here; the message comes first, then the panel closes.
    auto finish = [this](const QString &message, bool closePanel) {
        if (!message.isEmpty())
            showMessage(message);
        if (closePanel)
            closePinPanel();
        m_pinCheckInFlight = false;
        emit pinCheckFinished();
    };

    auto check = [this, pin, finish]() {
        if (IsConnected == 0) {
            finish(QStringLiteral("Bitte Verbindung zur Datenbank prüfen !"), true);
            return;
        }
        HelpRequest request;
        request.pin = pin;
        request.machine = GlobMaschine;
        if (auto *b = element<MarkupButton>(QStringLiteral("TMSFNCButton1")))
            request.order = b->plainText();
        if (auto *t = element<TextElement>(QStringLiteral("Text6")))
            request.article = t->text();
        if (Email_Index >= 1 && Email_Index <= 4)
            request.recipient = settings().contactAddress[Email_Index - 1];
        request.sender = settings().senderAddress;

        m_executor->submit<PinOutcome>(
            [request](db::Databases &dbs) { return runPinCheck(dbs, request); }, this,
            [finish](PinOutcome outcome) {
                finish(outcome == PinOutcome::Sent ? QStringLiteral("email erfolgreich versendet !")
                                                   : QStringLiteral("Falscher Code / Mitarbeiter nicht gefunden !"),
                       true);
            },
            [this](const QString &error) {
                // Nothing was reported as sent; the panel stays open with the typed code, so
                // that retyping its last character runs the check again.
                showError(error);
                m_pinCheckInFlight = false;
                emit pinCheckFinished();
            });
    };

    if (IsConnected == 0)
        DBConnectSQL(check);
    else
        check();
}
