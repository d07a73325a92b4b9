// The help tab: a worker picks a contact, types a personal code, and the terminal writes the
// help-request row of the e-mail queue, which a mail service outside the terminal sends on.
#include "main_window/ttabbedform.h"

#include "app/globalvars.h"
#include "app/messages.h"
#include "app/settings.h"
#include "dashboard/elementnames.h"
#include "elements/markupbutton.h"
#include "elements/textelement.h"
#include "jobs/pincheck.h"
#include "main_window/layout.h"

#include <QLineEdit>
#include <QTimer>

using namespace quenlo;

void TTabbedForm::applyContactLabels()
{
    for (int i = 0; i < 4; ++i) {
        if (auto *b = element<MarkupButton>(el::kContactButtons[i])) {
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
    for (QLatin1String name : {el::Password, el::PasswordButton, el::PasswordLabel, el::PinKeypad}) {
        if (QWidget *w = element(name))
            w->show();
    }
    for (QLatin1String name : el::kContactButtons) {
        if (QWidget *w = element(name))
            w->hide();
    }
    if (auto *edit = element<QLineEdit>(el::Password)) {
        edit->clear();
        edit->setFocus(Qt::OtherFocusReason);
    }
}

void TTabbedForm::PasswordTyping()
{
    auto *edit = element<QLineEdit>(el::Password);
    if (!edit || edit->text().size() != 4 || m_pinCheck.busy())
        return;
    // Under way from here until finishPinCheck, the connect included; taps on the keys wait.
    m_pinCheck.begin();
    if (QWidget *keypad = element(el::PinKeypad))
        keypad->setEnabled(false);
    // A login or a lock can hold the check for seconds: past a short wait the worker sees that
    // it is under way, rather than a screen that seems to ignore the code.
    if (!m_pinBusyTimer) {
        m_pinBusyTimer = new QTimer(this);
        m_pinBusyTimer->setSingleShot(true);
        m_pinBusyTimer->setInterval(kPinBusyAfterMs);
        connect(m_pinBusyTimer, &QTimer::timeout, this, [this]() {
            QWidget *tab = element(el::TabItem4);
            if (!tab || !m_pinCheck.busy())
                return;
            if (!m_pinBusy) {
                m_pinBusy = new BusyOverlay(tab, QStringLiteral("Bitte warten …"));
                m_pinBusy->setObjectName(QStringLiteral("PinBusy"));
            }
            m_pinBusy->setActive(true);
        });
    }
    m_pinBusyTimer->start();
    whenConnected([this, pin = edit->text()]() { checkPin(pin); });
}

void TTabbedForm::checkPin(const QString &pin)
{
    if (IsConnected == 0) {
        finishPinCheck(QStringLiteral("Bitte Verbindung zur Datenbank prüfen !"), true);
        return;
    }
    PinCheckInput input;
    input.pin = pin;
    input.machine = GlobMaschine;
    if (auto *b = element<MarkupButton>(el::TMSFNCButton1))
        input.order = b->plainText();
    if (auto *t = element<TextElement>(el::Text6))
        input.article = t->text();
    if (Email_Index >= 1 && Email_Index <= 4)
        input.recipient = settings().contactAddress[Email_Index - 1];
    input.sender = settings().senderAddress;
    input.unanswered = m_unansweredHelpRequest;

    m_executor->submit<PinCheckResult>(
        [input](db::Databases &dbs) { return runPinCheck(dbs, input); }, this,
        [this](const PinCheckResult &result) {
            m_unansweredHelpRequest = result.unanswered;
            if (!result.writeError.isEmpty()) {
                // As any failure: not reported as sent, the panel stays open for another try.
                stopPinBusy();
                showError(result.writeError);
                finishPinCheck(QString(), false);
                return;
            }
            finishPinCheck(result.sent ? QStringLiteral("email erfolgreich versendet !")
                                       : QStringLiteral("Falscher Code / Mitarbeiter nicht gefunden !"),
                           true);
        },
        [this](const QString &error) {
            // Nothing was reported as sent; the panel stays open with the typed code, so
            // that retyping its last character runs the check again.
            stopPinBusy();
            showError(error);
            finishPinCheck(QString(), false);
        });
}

// Every path of a check ends here; the message comes first, then the panel closes.
void TTabbedForm::stopPinBusy()
{
    if (m_pinBusyTimer)
        m_pinBusyTimer->stop();
    if (m_pinBusy)
        m_pinBusy->setActive(false);
}

void TTabbedForm::finishPinCheck(const QString &message, bool closePanel)
{
    stopPinBusy();
    if (!message.isEmpty())
        showMessage(message);
    if (closePanel)
        closePinPanel();
    m_pinCheck.end();
    if (QWidget *keypad = element(el::PinKeypad))
        keypad->setEnabled(true);
    emit pinCheckFinished();
}
