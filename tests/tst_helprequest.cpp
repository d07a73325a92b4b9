// The help tab: contact buttons, the personal-code check and the e-mail queue row, on real
// SQLite files.
#include "app/clock.h"
#include "app/globalvars.h"
#include "app/messages.h"
#include "app/settings.h"
#include "dashboard/elementnames.h"
#include "database/schema.h"
#include "elements/markupbutton.h"
#include "elements/pinkeypad.h"
#include "elements/textelement.h"
#include "main_window/ttabbedform.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QUuid>
#include <QtTest>

using quenlo::testing::MainWindowFixture;
using Mode = quenlo::db::Executor::Mode;

namespace {

// The tests compare messages whole, down to the blank before the exclamation mark, so a new
// wording must change here and in the program together.
const QString kSent = QStringLiteral("email erfolgreich versendet !");
const QString kNotFound = QStringLiteral("Falscher Code / Mitarbeiter nicht gefunden !");
const QString kNoConnection = QStringLiteral("Bitte Verbindung zur Datenbank prüfen !");
// The message body is a single line; this text divides its parts and stands twice after the date.
const QString kSep = QStringLiteral("      -      ");
const QString kSubjectC05 = QStringLiteral("Maschine C05 benötigt Hilfe ...");

// Brings the table back after databaseErrorKeepsPanelOpen has dropped it. It needs the columns
// that emailRows reads, and a key that numbers itself, because the request then inserts a row
// without one.
const char *const kEmailTable = "CREATE TABLE email_server (sql_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                "Empfaenger TEXT, Absender TEXT, V_User TEXT, V_Computer TEXT, Betreff TEXT, "
                                "V_Message TEXT)";

// The body as the program must write it. Labels and separators stay even where a value is empty:
// for a machine without a row, "Fertigungsauftrag: " is followed at once by the separator.
QString expectedMessage(const QString &order, const QString &article, const QString &worker,
                        const QString &machine = QStringLiteral("C05"))
{
    return QStringLiteral("Maschine: ") + machine + kSep + QStringLiteral("Fertigungsauftrag: ") + order + kSep
        + QStringLiteral("Artikelnummer: ") + article + kSep + QStringLiteral("Mitarbeiter: ") + worker + kSep
        + QStringLiteral("Datum: 17.12.2026 09:05") + kSep + kSep + QStringLiteral("Mit freundlichen Grüßen") + kSep
        + QStringLiteral("Ihr MDE-email-System");
}

// Every row of the queue, in key order: sql_id and the six written columns.
QList<QStringList> emailRows(const QString &folder)
{
    // If the file does not open or the query fails, the list stays empty, so a test that expects
    // rows fails on its comparison.
    QList<QStringList> rows;
    // A fresh name for each call: addDatabase with a name already in use would replace that
    // connection.
    const QString name = QUuid::createUuid().toString();
    {
        // The inner block ends the query and the database object before removeDatabase, which
        // otherwise warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(folder + QStringLiteral("/KORVANEX.sqlite"));
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT sql_id, Empfaenger, Absender, V_User, V_Computer, Betreff, V_Message "
                                      "FROM email_server ORDER BY sql_id"))) {
                while (q.next()) {
                    QStringList row;
                    // The columns in the order of the SELECT. NULL gets a text of its own; read as
                    // an empty string it would pass for the empty recipient expected when no
                    // contact was picked.
                    for (int i = 0; i < 7; ++i)
                        row << (q.isNull(i) ? QStringLiteral("<NULL>") : q.value(i).toString());
                    rows << row;
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// A row as a request leaves it, in the column order of emailRows. Sender, user and computer are
// the same for each request. Where the database chooses the key, callers pass 0 and cut it off
// with mid(1).
QStringList row(int id, const QString &to, const QString &subject, const QString &message)
{
    return {QString::number(id), to, QStringLiteral("terminal@example.com"), QStringLiteral("Tablet"),
            QStringLiteral("Tablet"), subject, message};
}

// The row with key 123 is the one a request overwrites. Each of its other columns differs from
// what a request writes, so a column left out of the update shows up in the comparison.
const QStringList kOldRow = {QStringLiteral("123"), QStringLiteral("alt@example.com"), QStringLiteral("alt"),
                             QStringLiteral("PC"), QStringLiteral("PC"), QStringLiteral("alt"), QStringLiteral("alt")};
// Must come through a request unchanged. Its key 5 sorts before 123, so emailRows returns it first
// and the request's row last.
const QStringList kOtherRow = {QStringLiteral("5"), QStringLiteral("x@example.com"), QStringLiteral("x"),
                               QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("x")};

// Takes the fields in the order emailRows returns them, so that an untouched row compares equal to
// the constant it was made from.
void addQueueRow(const MainWindowFixture &fx, const QStringList &r)
{
    QVariantList values;
    for (const QString &v : r)
        values << v;
    fx.execKorvanex(QStringLiteral("INSERT INTO email_server (sql_id, Empfaenger, Absender, V_User, V_Computer, "
                                   "Betreff, V_Message) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                    values);
}

// The parameters are QVariant so that a test can store NULL for a name by passing QVariant().
void addWorker(const MainWindowFixture &fx, const QVariant &pin, const QVariant &first, const QVariant &last)
{
    fx.execKorvanex(QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES (?, ?, ?)"),
                    {pin, first, last});
}

// Types like a keyboard or an input method: one key event per character, so that every
// change arrives as a typing change.
void type(QWidget *edit, const QString &text)
{
    // One event per code point, not per UTF-16 unit, so that a character outside the BMP arrives
    // whole. The events go straight to the edit, which therefore needs neither focus nor a shown
    // window.
    for (const char32_t cp : text.toUcs4())
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString::fromUcs4(&cp, 1), Qt::NoModifier);
}

// The help tab on a terminal showing C05: machine file, one worker, the queue row 123 and an
// unrelated queue row. With a machine row, the start-up refresh fills the order button and
// the article text.
class HelpTab
{
public:
    // With false the server folder has no database files; the test that asks for this writes only
    // the machine file.
    explicit HelpTab(bool withFiles = true) : fx(withFiles, withFiles) {}
    // The pinned clock outlives this object, so it must be released or the next test would start
    // with the time of this one.
    ~HelpTab() { quenlo::unpinClock(); }

    // Call it before start(), whose refresh reads these rows. The order "1" stands for a machine
    // without an order.
    void seed(const QString &order = QStringLiteral("FA-100"), bool withMachineRow = true)
    {
        // The line end belongs to the file, not to the name: subject and body are compared with a
        // bare C05.
        fx.writeMachineFile("C05\r\n");
        if (withMachineRow)
            fx.addRunningMachine(QStringLiteral("C05"), order);
        addWorker(fx, QStringLiteral("1234"), QStringLiteral("Hans"), QStringLiteral("Huber"));
        addQueueRow(fx, kOtherRow);
        addQueueRow(fx, kOldRow);
    }

    // In Inline mode a check is over when type() returns, so results can be compared on the next
    // line; in Thread mode a test has to wait for pinCheckFinished. Without FormCreate the window
    // is neither connected nor filled by a refresh.
    void start(Mode mode = Mode::Inline, bool runFormCreate = true)
    {
        // The 42 seconds must not appear in the message, which ends the time at 09:05.
        quenlo::pinClock(QDateTime(QDate(2026, 12, 17), QTime(9, 5, 42)));
        w = fx.createWindow(mode);
        edit = w->element<QLineEdit>(QStringLiteral("Password"));
        QVERIFY(edit);
        // Records whether the panel was still open when each message was shown.
        quenlo::setMessageSink([this](const QString &m) {
            // Both lists grow together here, so an entry in one belongs to the entry at the same
            // place in the other.
            fx.messages << m;
            panelOpenAtMessage << !edit->isHidden();
        });
        if (runFormCreate) {
            w->FormCreate();
            // In Thread mode the refresh is still running when FormCreate returns; the tests need
            // the order and article on the screen first.
            QVERIFY(fx.waitIdle());
        }
    }

    // Picking a contact opens the code panel, empties the edit and sets Email_Index. click() also
    // works while the window is not shown, as in most of these tests.
    void pick(const char *button)
    {
        auto *b = w->element<QAbstractButton>(QString::fromLatin1(button));
        QVERIFY(b);
        b->click();
    }

    // The code panel and the four contact buttons take turns on the tab. A half-switched tab makes
    // both panelOpen() and panelClosed() false, so the negation of one cannot replace the other.
    bool panelOpen() const
    {
        // isHidden() reads the widget's own state; isVisible() would be false throughout in a
        // window that was never shown.
        bool open = !edit->isHidden() && !w->element(QStringLiteral("PasswordLabel"))->isHidden()
            && !w->element(QStringLiteral("PasswordButton"))->isHidden();
        for (const char *name : {"TMSFNCButton3", "TMSFNCButton4", "TMSFNCButton5", "TMSFNCButton6"})
            open = open && w->element(QString::fromLatin1(name))->isHidden();
        return open;
    }
    bool panelClosed() const
    {
        bool closed = edit->isHidden() && w->element(QStringLiteral("PasswordLabel"))->isHidden()
            && w->element(QStringLiteral("PasswordButton"))->isHidden();
        for (const char *name : {"TMSFNCButton3", "TMSFNCButton4", "TMSFNCButton5", "TMSFNCButton6"})
            closed = closed && !w->element(QString::fromLatin1(name))->isHidden();
        return closed;
    }

    MainWindowFixture fx;
    // Null until start() has run, like edit, so pick(), panelOpen() and panelClosed() need start()
    // first.
    TTabbedForm *w = nullptr;
    QLineEdit *edit = nullptr;
    // One entry per message, true if the code edit was still there when the message came. It shows
    // the order of message and closing, which the end state cannot.
    QList<bool> panelOpenAtMessage;
};

} // namespace

// The usual course is seed(), start(), pick() and type(); the outcome is then read in three
// places: the messages, the panel and the rows of the queue. Each test has its own HelpTab and
// with it its own database files.
class TestHelpRequest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the slots in this order. A slot ending in _data fills the table for the slot of
    // the same name, which then runs once per row.
    void contactButtonsShowLabels();
    void contactPicksRecipient_data();
    void contactPicksRecipient();
    void requestWritesQueueRow_data();
    void requestWritesQueueRow();
    void missingQueueRowIsInserted();
    void workerName_data();
    void workerName();
    void firstWorkerWithTheCode();
    void codeLookedUpLiterally_data();
    void codeLookedUpLiterally();
    void onlyFourCharactersStartTheCheck_data();
    void onlyFourCharactersStartTheCheck();
    void databaseErrorKeepsPanelOpen_data();
    void databaseErrorKeepsPanelOpen();
    void noConnection();
    void throughDatabaseThread();
    void keypadEntersTheCode();
};

void TestHelpRequest::contactButtonsShowLabels()
{
    HelpTab t;
    quenlo::Settings s = quenlo::settings();
    // The second label holds an ampersand and angle brackets, which a caption with markup could
    // take for an entity, a tag or a shortcut; they must be shown as written.
    s.contactLabel = {QStringLiteral("Schichtleiter"), QStringLiteral("Q&S <Leitung>"), QStringLiteral("Instandhaltung"),
                      QStringLiteral("Werkzeugbau")};
    // The labels must be set before the window is created. FormCreate is left out, so creating the
    // window alone has to put them on the buttons.
    quenlo::setSettings(s);
    t.start(Mode::Inline, false);

    // Contacts and button names do not run in step: contacts 1 to 4 sit on buttons 4, 6, 3 and 5.
    const std::pair<const char *, QString> expected[] = {
        {"TMSFNCButton4", QStringLiteral("Schichtleiter")},
        {"TMSFNCButton6", QStringLiteral("Q&S <Leitung>")},
        {"TMSFNCButton3", QStringLiteral("Instandhaltung")},
        {"TMSFNCButton5", QStringLiteral("Werkzeugbau")},
    };
    for (const auto &[name, label] : expected) {
        auto *b = t.w->element<quenlo::MarkupButton>(QString::fromLatin1(name));
        QVERIFY2(b, name);
        QCOMPARE(b->plainText(), label);
        QCOMPARE(b->picturePath(), QStringLiteral(":/pictures/envelope.svg"));
        QCOMPARE(b->pictureSize(), 64);
        QCOMPARE(b->pictureSide(), Qt::RightEdge);
        // Bold at size 20 throughout.
        const QList<quenlo::MarkupLine> lines = b->captionLines();
        QCOMPARE(lines.size(), 1);
        // A caption may be split into several runs, so each one is checked, not just the first.
        for (const quenlo::MarkupRun &run : lines.first()) {
            QCOMPARE(run.pixelSize, 20);
            QVERIFY(run.bold);
        }
    }
}

void TestHelpRequest::contactPicksRecipient_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("index");
    // The addresses a to d follow the contact number, not the number in the button's name.
    QTest::addColumn<QString>("recipient");
    QTest::newRow("contact 1") << "TMSFNCButton4" << 1 << "a@example.com";
    QTest::newRow("contact 2") << "TMSFNCButton6" << 2 << "b@example.com";
    QTest::newRow("contact 3") << "TMSFNCButton3" << 3 << "c@example.com";
    QTest::newRow("contact 4") << "TMSFNCButton5" << 4 << "d@example.com";
    // The panel is visible as designed until the first tab tap; typing without a contact
    // sends to nobody.
    QTest::newRow("no contact picked") << "" << 0 << "";
}

void TestHelpRequest::contactPicksRecipient()
{
    QFETCH(QString, button);
    QFETCH(int, index);
    QFETCH(QString, recipient);

    HelpTab t;
    t.seed();
    t.start();
    // Only an active window has a focus widget, and the focus is checked below.
    t.w->show();
    QVERIFY(QTest::qWaitForWindowActive(t.w));

    // A leftover that picking a contact must clear. If it stayed, typing 1234 would start the
    // check at the second key, with 9912. setText itself starts none, as it is not a typing
    // change.
    t.edit->setText(QStringLiteral("99"));
    if (!button.isEmpty()) {
        t.pick(button.toLatin1().constData());
        QVERIFY(t.panelOpen());
        QCOMPARE(t.edit->text(), QString());
        QCOMPARE(QApplication::focusWidget(), t.edit);
    } else {
        t.edit->clear();
    }
    // Email_Index is global and the row before "no contact picked" leaves 4 in it, so the 0
    // expected there also shows that it is reset between runs.
    QCOMPARE(Email_Index, index);

    QSignalSpy finished(t.w, &TTabbedForm::pinCheckFinished);
    type(t.edit, QStringLiteral("1234"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(t.fx.messages, QStringList{kSent});
    // The last row is the one with key 123, and column 1 is the recipient.
    QCOMPARE(emailRows(t.fx.folder()).last().at(1), recipient);
    QVERIFY(t.panelClosed());
}

void TestHelpRequest::requestWritesQueueRow_data()
{
    QTest::addColumn<bool>("machineRow");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("orderText");
    QTest::addColumn<QString>("article");
    QTest::newRow("with an order") << true << "FA-100" << "FA-100" << "ART-4711";
    // The order "1" must reach the reader as "kein Auftrag !", not as a number.
    QTest::newRow("no order") << true << "1" << "kein Auftrag !" << "ART-4711";
    // Without a machine row there is no order or article to show, yet the request is still sent
    // with both left empty.
    QTest::newRow("machine not in INFO") << false << "" << "" << "";
}

void TestHelpRequest::requestWritesQueueRow()
{
    QFETCH(bool, machineRow);
    QFETCH(QString, order);
    QFETCH(QString, orderText);
    QFETCH(QString, article);

    HelpTab t;
    t.seed(order, machineRow);
    t.start();
    // Subject and body name GlobMaschine, whatever the machine button shows.
    t.w->element<quenlo::MarkupButton>(QStringLiteral("TMSFNCButton2"))->setPlainCaption(QStringLiteral("X99"));

    t.pick("TMSFNCButton4");
    QSignalSpy finished(t.w, &TTabbedForm::pinCheckFinished);
    // Three characters must leave the queue as it was; the fourth, typed below, starts the check.
    type(t.edit, QStringLiteral("123"));
    QCOMPARE(finished.count(), 0);
    QCOMPARE(emailRows(t.fx.folder()), (QList<QStringList>{kOtherRow, kOldRow}));
    type(t.edit, QStringLiteral("4"));

    QCOMPARE(finished.count(), 1);
    QCOMPARE(t.fx.messages, QStringList{kSent});
    QCOMPARE(t.panelOpenAtMessage, QList<bool>{true}); // message first, then the panel closes
    QVERIFY(t.panelClosed());
    // Closing the panel leaves the code in the edit; the next pick clears it.
    QCOMPARE(t.edit->text(), QStringLiteral("1234"));
    // The whole table is compared: row 123 is overwritten in place, row 5 is untouched and nothing
    // is added.
    QCOMPARE(emailRows(t.fx.folder()),
             (QList<QStringList>{kOtherRow, row(123, QStringLiteral("a@example.com"), kSubjectC05,
                                                expectedMessage(orderText, article, QStringLiteral("Hans Huber")))}));
}

void TestHelpRequest::missingQueueRowIsInserted()
{
    HelpTab t;
    t.fx.writeMachineFile("C05\r\n");
    t.fx.addRunningMachine();
    addWorker(t.fx, QStringLiteral("1234"), QStringLiteral("Hans"), QStringLiteral("Huber"));
    addWorker(t.fx, QStringLiteral("4711"), QStringLiteral("Maria"), QStringLiteral("Schmidt"));
    addQueueRow(t.fx, kOtherRow);
    t.start();

    t.pick("TMSFNCButton6");
    type(t.edit, QStringLiteral("1234"));
    t.pick("TMSFNCButton5");
    type(t.edit, QStringLiteral("4711"));

    QCOMPARE(t.fx.messages, (QStringList{kSent, kSent}));
    const QList<QStringList> rows = emailRows(t.fx.folder());
    // Two requests make two new rows beside the old one. Had the first been stored under key 123,
    // the second would have overwritten it and only two rows would be left.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0), kOtherRow);
    // The database numbers the new rows; neither becomes the queue row 123.
    QVERIFY(rows.at(1).at(0) != QLatin1String("123") && rows.at(2).at(0) != QLatin1String("123"));
    // The key is cut off on both sides, as the database chose it.
    QCOMPARE(rows.at(1).mid(1), row(0, QStringLiteral("b@example.com"), kSubjectC05,
                                    expectedMessage(QStringLiteral("FA-100"), QStringLiteral("ART-4711"),
                                                    QStringLiteral("Hans Huber")))
                                    .mid(1));
    QCOMPARE(rows.at(2).mid(1), row(0, QStringLiteral("d@example.com"), kSubjectC05,
                                    expectedMessage(QStringLiteral("FA-100"), QStringLiteral("ART-4711"),
                                                    QStringLiteral("Maria Schmidt")))
                                    .mid(1));
}

void TestHelpRequest::workerName_data()
{
    QTest::addColumn<QVariant>("first");
    QTest::addColumn<QVariant>("last");
    QTest::addColumn<QString>("name"); // empty: not found

    QTest::newRow("both names") << QVariant(QStringLiteral("Hans")) << QVariant(QStringLiteral("Huber")) << "Hans Huber";
    // Joining gives "Hans" and a blank; the cut at the ends removes the blank.
    QTest::newRow("first name only") << QVariant(QStringLiteral("Hans")) << QVariant() << "Hans";
    QTest::newRow("last name only, first NULL") << QVariant() << QVariant(QStringLiteral("Huber")) << "Huber";
    QTest::newRow("last name only, first empty") << QVariant(QString()) << QVariant(QStringLiteral("Huber")) << "Huber";
    // The names are joined first and cut afterwards: the tab, the outer blank and the line end go,
    // while the blank after Anna, the joining one and the one before Berg stay, which makes three.
    QTest::newRow("blanks kept inside, cut at the ends")
        << QVariant(QStringLiteral(" \tAnna ")) << QVariant(QStringLiteral(" Berg\r\n")) << "Anna   Berg";
    QTest::newRow("quotes and SQL written unchanged")
        << QVariant(QStringLiteral("D'Artagnan")) << QVariant(QStringLiteral("O'Neil'); DROP TABLE email_server;--"))
        << "D'Artagnan O'Neil'); DROP TABLE email_server;--";
    // A worker without a usable name counts as not found, although the code matches.
    QTest::newRow("both names empty") << QVariant(QString()) << QVariant(QString()) << "";
    QTest::newRow("both names NULL") << QVariant() << QVariant() << "";
    QTest::newRow("control characters only") << QVariant(QStringLiteral("\t")) << QVariant(QStringLiteral(" \r\n")) << "";
}

void TestHelpRequest::workerName()
{
    QFETCH(QVariant, first);
    QFETCH(QVariant, last);
    QFETCH(QString, name);

    HelpTab t;
    t.fx.writeMachineFile("C05\r\n");
    t.fx.addRunningMachine();
    addWorker(t.fx, QStringLiteral("5555"), first, last);
    addQueueRow(t.fx, kOldRow);
    t.start();

    t.pick("TMSFNCButton4");
    type(t.edit, QStringLiteral("5555"));

    QVERIFY(t.panelClosed());
    // Not found closes the panel too, but leaves the queue row as it was.
    if (name.isEmpty()) {
        QCOMPARE(t.fx.messages, QStringList{kNotFound});
        QCOMPARE(emailRows(t.fx.folder()), QList<QStringList>{kOldRow});
    } else {
        QCOMPARE(t.fx.messages, QStringList{kSent});
        QCOMPARE(emailRows(t.fx.folder()),
                 QList<QStringList>{row(123, QStringLiteral("a@example.com"), kSubjectC05,
                                        expectedMessage(QStringLiteral("FA-100"), QStringLiteral("ART-4711"), name))});
    }
}

void TestHelpRequest::firstWorkerWithTheCode()
{
    HelpTab t;
    t.fx.writeMachineFile("C05\r\n");
    t.fx.addRunningMachine();
    // Two workers share a code: the one stored first is named in the message.
    addWorker(t.fx, QStringLiteral("0815"), QStringLiteral("Erste"), QStringLiteral("Person"));
    addWorker(t.fx, QStringLiteral("0815"), QStringLiteral("Zweite"), QStringLiteral("Person"));
    addQueueRow(t.fx, kOldRow);
    t.start();

    t.pick("TMSFNCButton4");
    type(t.edit, QStringLiteral("0815"));
    QCOMPARE(t.fx.messages, QStringList{kSent});
    // Column 6 is the message. The separator after the name makes sure that nothing follows it.
    QVERIFY(emailRows(t.fx.folder()).first().at(6).contains(QStringLiteral("Mitarbeiter: Erste Person") + kSep));
}

void TestHelpRequest::codeLookedUpLiterally_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("found");
    QTest::newRow("quotes") << "1'3'" << "1'3'" << true;
    // Set between quotes in the SQL text, this would read ''OR'', a condition instead of a value.
    QTest::newRow("quote closing the literal") << "1234" << "'OR'" << false;
    QTest::newRow("percent sign") << "12%4" << "12%4" << true;
    // With LIKE this pattern would match 1234; the look-up must compare for equality.
    QTest::newRow("percent is no wildcard") << "1234" << "1%%%" << false;
    QTest::newRow("underscore is no wildcard") << "1234" << "1__4" << false;
    QTest::newRow("umlauts") << "ÄÖÜß" << "ÄÖÜß" << true;
    // Three characters but four UTF-16 units, as the emoji takes two. The check starts, so the
    // length that counts is in units.
    QTest::newRow("outside the BMP") << "ä😀x" << "ä😀x" << true;
    // As on SQL Server under the plants' collation.
    QTest::newRow("letter case ignored") << "abcd" << "ABCD" << true;
    // The stored code has only three characters; the blank brings the typed text to the four that
    // start a check.
    QTest::newRow("trailing blank ignored") << "abc" << "ABC " << true;
    QTest::newRow("leading blank counts") << "abc" << " abc" << false;
}

void TestHelpRequest::codeLookedUpLiterally()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, found);

    HelpTab t;
    t.fx.writeMachineFile("C05\r\n");
    t.fx.addRunningMachine();
    addWorker(t.fx, stored, QStringLiteral("Hans"), QStringLiteral("Huber"));
    addQueueRow(t.fx, kOldRow);
    t.start();

    t.pick("TMSFNCButton4");
    type(t.edit, typed);
    QCOMPARE(t.edit->text(), typed);
    // Either message proves that the check ran; without one the list would be empty.
    QCOMPARE(t.fx.messages, QStringList{found ? kSent : kNotFound});
    QCOMPARE(emailRows(t.fx.folder()).size(), 1);
    // The row must be unchanged exactly when the code was not found.
    QCOMPARE(emailRows(t.fx.folder()).first() == kOldRow, !found);
}

void TestHelpRequest::onlyFourCharactersStartTheCheck_data()
{
    QTest::addColumn<QString>("before"); // set without a typing change
    QTest::addColumn<QString>("typed");  // typed key by key
    QTest::addColumn<QString>("pasted"); // inserted in one change
    QTest::newRow("three typed") << "" << "123" << "";
    // setText puts 1234 there without a check; the typed 5 makes five characters, which start none
    // either.
    QTest::newRow("fifth typed after a failed check") << "1234" << "5" << "";
    // The length jumps from 0 to 5 in one change and is never four.
    QTest::newRow("five pasted") << "" << "" << "12345";
}

void TestHelpRequest::onlyFourCharactersStartTheCheck()
{
    QFETCH(QString, before);
    QFETCH(QString, typed);
    QFETCH(QString, pasted);

    HelpTab t;
    t.seed();
    // Workers for every text the edit passes through: a check on any of them would write.
    for (const QString &pin : {QStringLiteral("1"), QStringLiteral("12"), QStringLiteral("123"), QStringLiteral("12345")})
        addWorker(t.fx, pin, QStringLiteral("Falsch"), QStringLiteral("Gefunden"));
    t.start();
    t.pick("TMSFNCButton4");
    QSignalSpy finished(t.w, &TTabbedForm::pinCheckFinished);

    t.edit->setText(before);
    type(t.edit, typed);
    if (!pasted.isEmpty())
        t.edit->insert(pasted);

    QCOMPARE(t.edit->text(), before + typed + pasted);
    // Inline mode would have finished a check by now, so a count of 0 means that none was started.
    QCOMPARE(finished.count(), 0);
    QCOMPARE(t.fx.messages, QStringList());
    QVERIFY(t.panelOpen());
    QCOMPARE(emailRows(t.fx.folder()), (QList<QStringList>{kOtherRow, kOldRow}));
}

void TestHelpRequest::databaseErrorKeepsPanelOpen_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("recreate");
    // The two rows fail at different steps: here the worker is found and writing the request
    // fails, in the next one the look-up itself fails.
    QTest::newRow("queue table missing") << "email_server" << QString::fromLatin1(kEmailTable);
    QTest::newRow("worker table missing") << "Mitarbeiter"
                                          << "CREATE TABLE Mitarbeiter (PIN TEXT, Vorname TEXT, Nachname TEXT)";
}

void TestHelpRequest::databaseErrorKeepsPanelOpen()
{
    QFETCH(QString, table);
    QFETCH(QString, recreate);

    // A code that is unlikely to turn up in an error text by chance, since the text is searched
    // for it below.
    const QString pin = QStringLiteral("Q7#x");
    HelpTab t;
    t.fx.writeMachineFile("C05\r\n");
    t.fx.addRunningMachine();
    addWorker(t.fx, pin, QStringLiteral("Hans"), QStringLiteral("Huber"));
    t.start();
    // Dropped only after start(), so that the start-up runs undisturbed and just the check meets
    // the missing table.
    t.fx.execKorvanex(QStringLiteral("DROP TABLE ") + table);

    QSignalSpy finished(t.w, &TTabbedForm::pinCheckFinished);
    t.pick("TMSFNCButton4");
    type(t.edit, pin);

    QCOMPARE(finished.count(), 1);
    QCOMPARE(t.fx.messages.size(), 1);
    const QString error = t.fx.messages.first();
    QVERIFY2(error.contains(table, Qt::CaseInsensitive), qPrintable(error));
    QVERIFY(!error.contains(pin));
    // Unlike an unknown code or a missing connection, a database error leaves the panel open with
    // the code in it, so that the worker can try again.
    QVERIFY(t.panelOpen());
    QCOMPARE(t.edit->text(), pin);

    // Once the table is back, deleting the last character and typing it again checks again.
    t.fx.execKorvanex(recreate);
    // The new worker table is empty, so the worker has to be added again; in the other case he is
    // still there.
    if (table == QLatin1String("Mitarbeiter"))
        addWorker(t.fx, pin, QStringLiteral("Hans"), QStringLiteral("Huber"));
    // Backspace leaves three characters, which start nothing; typing the last one again makes four
    // and starts the second check.
    QTest::keyClick(t.edit, Qt::Key_Backspace);
    type(t.edit, pin.right(1));
    QCOMPARE(finished.count(), 2);
    QCOMPARE(t.fx.messages.last(), kSent);
    QVERIFY(t.panelClosed());
    const QList<QStringList> rows = emailRows(t.fx.folder());
    // No queue row was seeded, so the second try inserts one; a single row shows that the failed
    // try left none behind.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().at(6), expectedMessage(QStringLiteral("FA-100"), QStringLiteral("ART-4711"),
                                                 QStringLiteral("Hans Huber")));
}

void TestHelpRequest::noConnection()
{
    HelpTab t(false); // the server folder holds no database files
    t.fx.writeMachineFile("C05\r\n");
    t.start();
    QCOMPARE(IsConnected, 0);
    // The start-up has already counted its own attempts, so only the difference is compared.
    const qint32 attempts = VCounter;

    QSignalSpy finished(t.w, &TTabbedForm::pinCheckFinished);
    t.pick("TMSFNCButton4");
    type(t.edit, QStringLiteral("1234"));

    QCOMPARE(VCounter, attempts + 1); // one more connection attempt
    QCOMPARE(finished.count(), 1);
    QCOMPARE(t.fx.messages, QStringList{kNoConnection});
    QCOMPARE(t.panelOpenAtMessage, QList<bool>{true});
    QVERIFY(t.panelClosed());
    // SQLite by default creates a missing file when it opens it; the failed attempt must not leave
    // an empty database behind.
    QVERIFY(!QFile::exists(t.fx.folder() + QStringLiteral("/KORVANEX.sqlite")));
}

void TestHelpRequest::throughDatabaseThread()
{
    HelpTab t;
    t.seed();
    t.start(Mode::Thread, false);
    // Not connected yet: the check connects first, on the database thread. The screen holds
    // what a refresh would have left.
    QCOMPARE(IsConnected, 0);
    // Set by hand, as no refresh has run. Order and article differ from the seeded FA-100 and
    // ART-4711, so the message shows that it takes them from the screen and not from the machine's
    // row.
    GlobMaschine = QStringLiteral("C05");
    t.w->element<quenlo::MarkupButton>(QStringLiteral("TMSFNCButton1"))->setPlainCaption(QStringLiteral("FA-200"));
    t.w->element<quenlo::TextElement>(QStringLiteral("Text6"))->setText(QStringLiteral("ART-0042"));

    QSignalSpy finished(t.w, &TTabbedForm::pinCheckFinished);
    t.pick("TMSFNCButton6");
    type(t.edit, QStringLiteral("1234"));
    // The check is under way; the same four characters again start no second one.
    QTest::keyClick(t.edit, Qt::Key_Backspace);
    // The edit reaches four characters a second time while the first check is still running.
    type(t.edit, QStringLiteral("4"));
    QVERIFY(finished.wait(30000));
    QVERIFY(t.fx.waitIdle());

    // wait() returns at the first signal; after waitIdle() a second check would be counted here as
    // well.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(IsConnected, 1);
    QCOMPARE(t.fx.messages, QStringList{kSent});
    QVERIFY(t.panelClosed());
    QCOMPARE(emailRows(t.fx.folder()),
             (QList<QStringList>{kOtherRow, row(123, QStringLiteral("b@example.com"), kSubjectC05,
                                                expectedMessage(QStringLiteral("FA-200"), QStringLiteral("ART-0042"),
                                                                QStringLiteral("Hans Huber")))}));
}

void TestHelpRequest::keypadEntersTheCode()
{
    HelpTab t;
    t.seed();
    // Inline mode would finish the check within the fourth tap, and the state in between could not
    // be seen.
    t.start(Mode::Thread);
    t.w->resize(1080, 1920);
    t.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.w));
    // The taps go to positions taken from the keypad's layout, so its tab must be in front in a
    // shown window.
    t.w->TabControl1->setCurrentWidget(t.w->element(quenlo::el::TabItem4));
    auto *keypad = t.w->element<quenlo::PinKeypad>(quenlo::el::PinKeypad);
    QVERIFY(keypad);

    t.pick("TMSFNCButton6");
    QVERIFY(t.panelOpen());
    QVERIFY(!keypad->isHidden());
    QSignalSpy finished(t.w, &TTabbedForm::pinCheckFinished);
    // Counts typing changes: the keypad has to enter its digits as such, because setText would not
    // start the check.
    QSignalSpy edited(t.edit, &QLineEdit::textEdited);
    const auto tap = [&](QChar key) { QTest::mouseClick(keypad, Qt::LeftButton, {}, keypad->keyRect(key).center()); };
    for (const QChar key : QStringLiteral("123"))
        tap(key);
    QCOMPARE(t.edit->text(), QStringLiteral("123"));
    QVERIFY(!t.w->isCheckingPin());
    tap(QLatin1Char('4'));
    QCOMPARE(t.edit->text(), QStringLiteral("1234"));
    QVERIFY(t.w->isCheckingPin());
    // While the check runs, the keys rest: a delete and the same digit again start nothing.
    QVERIFY(!keypad->isEnabled());
    // A disabled widget ignores the mouse, so neither the delete key nor the digit reaches the
    // edit, and the count of changes stays at four.
    tap(QLatin1Char('\b'));
    tap(QLatin1Char('4'));
    QCOMPARE(t.edit->text(), QStringLiteral("1234"));
    QCOMPARE(edited.count(), 4);

    QVERIFY(finished.wait(30000));
    QVERIFY(t.fx.waitIdle());
    // Lets events still queued be handled before the end state of panel and keypad is read.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(t.fx.messages, QStringList{kSent});
    QVERIFY(t.panelClosed());
    QVERIFY(keypad->isHidden());
    QVERIFY(keypad->isEnabled());
    // Still the two seeded rows: the request went into row 123, and column 5 of it is the subject.
    QCOMPARE(emailRows(t.fx.folder()).size(), 2);
    QCOMPARE(emailRows(t.fx.folder()).last().at(5), kSubjectC05);
}

QUENLO_TEST_MAIN(TestHelpRequest)
#include "tst_helprequest.moc"
