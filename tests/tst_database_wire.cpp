// The SQL Server path over the wire: our statements through Qt's ODBC driver and FreeTDS to
// the TDS test server, which runs them against SQLite files made here.
#include "app/clock.h"
#include "database/dberror.h"
#include "database/query.h"
#include "database/schema.h"
#include "database/statements.h"
#include "support/db_error_of.h"
#include "support/db_sqlite_file.h"
#include "support/password_file.h"
#include "support/tds_server.h"
#include "support/test_main.h"

#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace quenlo;
using db::Connection;
using db::Query;
using db::Stmt;
using quenlo::testing::errorOf;

class WireDatabaseTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wrongPasswordFailsWithoutShowingIt();
    void passwordFileIsReadAtEachLogin_data();
    void passwordFileIsReadAtEachLogin();
    void nothingKeepsThePasswordAfterLogin_data();
    void nothingKeepsThePasswordAfterLogin();
    void encryptionRequiredSendsNoLoginToAServerThatDeclines();
    void valuesArriveInTheirTypes();
    void largeDocumentArrivesWhole();
    void textComparesWithoutCaseAndTrailingBlanks();
    void dateTextIsReadDayFirst();
    void serverErrorsArriveAsDbErrors();
    void longTextsCompareLikeShortOnes_data();
    void longTextsCompareLikeShortOnes();
    void refusedLoginInWordsOfItsOwn_data();
    void refusedLoginInWordsOfItsOwn();
    void refusedLoginsWaitLongerEachTime();
    void unreachableServerIsTriedAgainAtOnce();
    void loginNamesProgramAndTerminal();
    void sessionWaitsForLocksOnlySoLong();
    void statementThatGetsNoAnswerIsCutShort();
    void cutAfterInsertWritesTheRowAndLosesTheAnswer();
    void heldTableFailsAfterTheLockTimeout();

private:
    QString file(const QString &database) const { return m_dir->filePath(database + QStringLiteral(".sqlite")); }
    void openBoth();
    // Rows in INFO, read through the MDE connection.
    int infoRows();

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::TdsServer> m_server;
    std::unique_ptr<Connection> m_mde, m_korvanex;
};

void WireDatabaseTest::initTestCase()
{
    QVERIFY2(QFile::exists(test::TdsServer::script()), qPrintable(test::TdsServer::script()));
}

void WireDatabaseTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    db::createSqliteDatabases(m_dir->path());
    m_server = std::make_unique<test::TdsServer>(m_dir->path());
    m_mde = std::make_unique<Connection>(QStringLiteral("wire-mde"));
    m_korvanex = std::make_unique<Connection>(QStringLiteral("wire-korvanex"));
    m_server->pointAt(*m_mde, QStringLiteral("MDE"));
    m_server->pointAt(*m_korvanex, QStringLiteral("KORVANEX"));
}

void WireDatabaseTest::cleanup()
{
    unpinClock();
    m_mde.reset();
    m_korvanex.reset();
    m_server.reset();
    m_dir.reset();
}

void WireDatabaseTest::openBoth()
{
    m_mde->open();
    m_korvanex->open();
}

int WireDatabaseTest::infoRows()
{
    Query q(*m_mde);
    q.openSql(QStringLiteral("SELECT count(*) AS n FROM INFO"));
    return q.asInteger(QStringLiteral("n"));
}

void WireDatabaseTest::wrongPasswordFailsWithoutShowingIt()
{
    const QString wrong = QStringLiteral("Falsch;{Geheim}42");
    const QString file = m_dir->filePath(QStringLiteral("pw"));
    m_mde->setPasswordSource(test::writePasswordFile(file, wrong));
    const QString error = errorOf([&] { m_mde->open(); });
    QVERIFY2(error.contains(QStringLiteral("18456")) || error.contains(QStringLiteral("Login failed")),
             qPrintable(error));
    QVERIFY(error.startsWith(QStringLiteral("Verbindung zur Datenbank MDE fehlgeschlagen: ")));
    for (const QString &secret : {wrong, m_server->password()}) {
        QVERIFY2(!error.contains(secret), qPrintable(error));
        QVERIFY(!m_server->log().contains(secret));
        QVERIFY(!m_mde->odbcConnectionString().contains(secret));
    }
    QVERIFY(!m_mde->isOpen());

    // The right password in the same file logs in: it is read again for each login (the
    // next one after the wait that follows a refused login).
    test::writePasswordFile(file, m_server->password());
    pinClock(QDateTime::currentDateTime().addSecs(10));
    m_mde->open();
    unpinClock();
    QVERIFY(m_mde->isOpen());
}

void WireDatabaseTest::passwordFileIsReadAtEachLogin_data()
{
    QTest::addColumn<QByteArray>("content");      // null: the file is removed
    QTest::addColumn<int>("mode");                // permissions of the changed file
    QTest::addColumn<bool>("serverTakesNewOne");  // the restarted server wants the new password
    QTest::addColumn<QString>("failure");         // empty: the next login succeeds

    const QByteArray next = QByteArrayLiteral("Neu;{Pass}wort-2\n");
    QTest::newRow("new password, server restarted with it") << next << 0600 << true << QString();
    QTest::newRow("new password, server still wants the old one")
        << next << 0600 << false << QStringLiteral("Login failed");
    QTest::newRow("file removed") << QByteArray() << 0 << false << QStringLiteral(" kann nicht gelesen werden");
    QTest::newRow("file emptied") << QByteArray("") << 0600 << false << QStringLiteral(" ist leer");
#ifndef Q_OS_WIN
    QTest::newRow("file opened to others") << next << 0644 << true
                                           << QStringLiteral(" darf nur für ihren Eigentümer lesbar");
#endif
}

// The password is read at each login: a changed file leaves the open session alone, and the
// login after an outage reads what the file holds then.
void WireDatabaseTest::passwordFileIsReadAtEachLogin()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(bool, serverTakesNewOne);
    QFETCH(QString, failure);
    const QString old = m_server->password();
    const QString next = QStringLiteral("Neu;{Pass}wort-2");
    const QString file = m_dir->filePath(QStringLiteral("pw"));
    m_mde->setPasswordSource(test::writePasswordFile(file, old));
    QCOMPARE(infoRows(), 0);
    QCOMPARE(m_server->logins(), 1);

    if (content.isNull()) {
        QVERIFY(QFile::remove(file));
    } else {
        test::writePasswordFile(file, content);
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
    }
    // The open session does not log in again.
    QCOMPARE(infoRows(), 0);
    QVERIFY(m_mde->isOpen());
    QCOMPARE(m_server->logins(), 1);

    // Outage: the server goes and comes back on its port, with the password it wants now.
    const int port = m_server->port();
    m_server.reset();
    m_server = std::make_unique<test::TdsServer>(m_dir->path(), QStringList{QStringLiteral("--port"), QString::number(port)},
                                                 serverTakesNewOne ? next : old);
    QVERIFY(!errorOf([&] { infoRows(); }).isEmpty());
    QVERIFY(!m_mde->isOpen());

    const QString error = errorOf([&] { QCOMPARE(infoRows(), 0); });
    QCOMPARE(m_server->logins(), content.isEmpty() || mode == 0644 ? 0 : 1);
    if (failure.isEmpty()) {
        QCOMPARE(error, QString());
        QVERIFY(m_mde->isOpen());
        return;
    }
    QVERIFY2(error.startsWith(QStringLiteral("Verbindung zur Datenbank MDE fehlgeschlagen: ")), qPrintable(error));
    QVERIFY2(error.contains(failure), qPrintable(error));
    for (const QString &secret : {old, next})
        QVERIFY2(!error.contains(secret), qPrintable(error));
    QVERIFY(!m_mde->isOpen());
}

void WireDatabaseTest::nothingKeepsThePasswordAfterLogin_data()
{
    QTest::addColumn<bool>("right");
    QTest::newRow("logged in") << true;
    QTest::newRow("login refused") << false;
}

// After a login, successful or not, the password is held by neither the connection nor Qt's
// database object; the session goes on without it.
void WireDatabaseTest::nothingKeepsThePasswordAfterLogin()
{
    QFETCH(bool, right);
    const QString password = right ? m_server->password() : QStringLiteral("Falsch;{Geheim}42");
    const QString file = m_dir->filePath(QStringLiteral("pw"));
    m_mde->setPasswordSource(test::writePasswordFile(file, password));
    const QString error = errorOf([&] { m_mde->open(); });
    QCOMPARE(error.isEmpty(), right);
    QCOMPARE(m_mde->isOpen(), right);

    QVERIFY(m_mde->passwordSource() == PasswordSource::file(file));
    QVERIFY(!m_mde->odbcConnectionString().contains(password));
    {
        const QSqlDatabase db = m_mde->handle();
        QCOMPARE(db.isValid(), right); // a refused login leaves no database object behind
        for (const QString &held : {db.password(), db.databaseName(), db.connectOptions(), db.userName()}) {
            QVERIFY2(!held.contains(password), qPrintable(held));
            QVERIFY2(!held.contains(QStringLiteral("PWD=")), qPrintable(held));
        }
        if (right)
            QCOMPARE(db.databaseName(), m_mde->odbcConnectionString());
    }
    if (right)
        QCOMPARE(infoRows(), 0);
}

void WireDatabaseTest::encryptionRequiredSendsNoLoginToAServerThatDeclines()
{
    for (Connection *c : {m_mde.get(), m_korvanex.get()})
        c->setEncrypt(QStringLiteral("require"));
    for (Connection *c : {m_mde.get(), m_korvanex.get()}) {
        const QString error = errorOf([&] { c->open(); });
        QVERIFY2(error.contains(QStringLiteral("der Server lehnt die Verschlüsselung ab; das Login wurde nicht gesendet")),
                 qPrintable(error));
    }
    // The server saw the pre-login handshakes (the driver's, and the check's that names the
    // reason for each), and nothing after them. A driver that cannot read the server's section
    // never reaches it.
    QCOMPARE(m_server->log().count(QStringLiteral("prelogin ")), test::TdsServer::driverReadsOwnSections() ? 4 : 2);
    QCOMPARE(m_server->logins(), 0);
    QVERIFY(!m_server->log().contains(QStringLiteral("login user=")));

    // Switched off on purpose, the same server takes the login.
    m_mde->setEncrypt(QStringLiteral("off"));
    m_mde->open();
    QCOMPARE(m_server->logins(), 1);
}

void WireDatabaseTest::valuesArriveInTheirTypes()
{
    {
        test::SqliteFile mde(file(QStringLiteral("MDE")));
        mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Maschinengruppe, IP_Adresse, Auftrag_Nr, "
                                "Ablieferung, Zaehler_Prod, SCH_C1, Farbe) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {7, QStringLiteral("C07"), QStringLiteral("Fräsen Süd"), QStringLiteral("10.0.0.7"),
                  QStringLiteral("FA-7"), QStringLiteral("2026-03-29 01:59:58"), 1234, qint64(-16744448), 0});
        mde.exec(QStringLiteral("INSERT INTO Fertigungsauftraege (fertigungsauftragNr, Sec_Stueck, sensibel, Menge_Ist, "
                                "Mat_Nr) VALUES (?, ?, ?, ?, ?)"),
                 {QStringLiteral("FA-7"), 42, 1, 1234.5, QStringLiteral("Größe ÄÖÜ äöüß €")});
        // A sum beyond 32 bits comes back as bigint instead of an overflow of int.
        mde.exec(QStringLiteral("INSERT INTO Archiv (Auftrag_Nr, Zaehler_Prod) VALUES ('FA-7', 2000000000), "
                                "('FA-7', 2000000000)"));
    }
    openBoth();
    Query q(*m_mde);
    q.open(Stmt::OrderRow, {QStringLiteral("C07")});
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.value(QStringLiteral("Maschine")).typeId(), QMetaType::Int);
    QCOMPARE(q.asInteger(QStringLiteral("Maschine")), 7);
    QCOMPARE(q.asString(QStringLiteral("Mat_Nr")), QStringLiteral("Größe ÄÖÜ äöüß €"));
    QCOMPARE(q.value(QStringLiteral("GMenge")).typeId(), QMetaType::Double);
    QCOMPARE(q.asFloat(QStringLiteral("GMenge")), 1234.5);
    QCOMPARE(q.value(QStringLiteral("IAblieferung")).typeId(), QMetaType::QDateTime);
    QCOMPARE(q.asDateTime(QStringLiteral("IAblieferung")), QDateTime(QDate(2026, 3, 29), QTime(1, 59, 58)));
    QCOMPARE(q.asInteger(QStringLiteral("SCH_C1")), -16744448);
    QVERIFY(q.isNull(QStringLiteral("Schrott")));
    QCOMPARE(q.asInteger(QStringLiteral("Schrott")), 0);
    QCOMPARE(q.asString(QStringLiteral("Kuerzel")), QString());

    Query sums(*m_mde);
    sums.openSql(QStringLiteral("SELECT SUM(CAST(Zaehler_Prod AS bigint)) AS Z FROM Archiv WHERE Auftrag_Nr = ?"),
                 {QStringLiteral("FA-7")});
    QCOMPARE(sums.value(QStringLiteral("Z")).toLongLong(), 4000000000LL);
}

void WireDatabaseTest::largeDocumentArrivesWhole()
{
    // 20 MB that a text conversion anywhere on the way would spoil: every byte value, zeros too.
    QByteArray doc(20 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < doc.size(); ++i)
        doc[i] = char((i * 7 + i / 65536) & 0xFF);
    doc.replace(0, 5, "%PDF-");
    {
        test::SqliteFile mde(file(QStringLiteral("MDE")));
        mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Binaerpdf) VALUES (1, 'C01', ?)"), {doc});
    }
    openBoth();
    Query q(*m_mde);
    q.open(Stmt::Drawing, {QStringLiteral("C01")});
    QCOMPARE(q.recordCount(), 1);
    const QByteArray got = q.asBytes(QStringLiteral("Binaerpdf"));
    QCOMPARE(got.size(), doc.size());
    QVERIFY(got == doc);
    // NULL document: empty bytes.
    Query none(*m_mde);
    none.open(Stmt::ArticleSheet, {QStringLiteral("C01")});
    QVERIFY(none.asBytes(QStringLiteral("BinaerDatei")).isEmpty());
}

void WireDatabaseTest::textComparesWithoutCaseAndTrailingBlanks()
{
    {
        test::SqliteFile k(file(QStringLiteral("KORVANEX")));
        k.exec(QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES ('ab12', 'Jörg', 'Müller')"));
    }
    openBoth();
    for (const QString &pin : {QStringLiteral("ab12"), QStringLiteral("AB12"), QStringLiteral("Ab12  ")}) {
        Query q(*m_korvanex);
        q.open(Stmt::WorkerByPin, {pin});
        QVERIFY2(q.recordCount() == 1, qPrintable(pin));
        QCOMPARE(q.asString(QStringLiteral("Nachname")), QStringLiteral("Müller"));
    }
    Query q(*m_korvanex);
    q.open(Stmt::WorkerByPin, {QStringLiteral(" ab12")});
    QCOMPARE(q.recordCount(), 0);
}

void WireDatabaseTest::dateTextIsReadDayFirst()
{
    openBoth();
    // 03.04. is the 3rd of April, as the session's DATEFORMAT dmy says.
    QCOMPARE(Query::exec(*m_mde, Stmt::HeartbeatInsert,
                         {QStringLiteral("03.04.2026 05:06:07"), QStringLiteral("C05"), QStringLiteral("Start"),
                          QStringLiteral("DoUpdateMaschine")}),
             1);
    test::SqliteFile mde(file(QStringLiteral("MDE")));
    QCOMPARE(mde.scalar(QStringLiteral("SELECT Datum FROM WIFI_CHECK")).toString(), QStringLiteral("2026-04-03 05:06:07"));
    const QString error = errorOf([&] {
        Query::exec(*m_mde, Stmt::HeartbeatInsert,
                    {QStringLiteral("31.13.2026 05:06:07"), QStringLiteral("C05"), QStringLiteral("Start"),
                     QStringLiteral("DoUpdateMaschine")});
    });
    QVERIFY2(error.contains(QStringLiteral("Conversion failed")), qPrintable(error));
}

void WireDatabaseTest::serverErrorsArriveAsDbErrors()
{
    {
        test::SqliteFile mde(file(QStringLiteral("MDE")));
        mde.exec(QStringLiteral("INSERT INTO Archiv (Auftrag_Nr, Ablieferung, Datum_Ende) VALUES "
                                "('FA-1', '1900-01-01 00:00:00', '2026-01-01 00:00:00')"));
    }
    openBoth();
    // DATEDIFF in seconds over 126 years does not fit 32 bits: SQL Server refuses it.
    const QString overflow = errorOf([&] {
        Query q(*m_mde);
        q.open(Stmt::ArchiveSums, {QStringLiteral("FA-1")});
    });
    QVERIFY2(overflow.contains(QStringLiteral("datediff")), qPrintable(overflow));
    QVERIFY(overflow.startsWith(QStringLiteral("Datenbankanweisung ArchiveSums fehlgeschlagen: ")));

    const QString missing = errorOf([&] {
        Query q(*m_mde);
        q.openSql(QStringLiteral("SELECT * FROM GibtEsNicht WHERE x = ?"), {1});
    });
    QVERIFY2(missing.contains(QStringLiteral("Invalid object name 'GibtEsNicht'")), qPrintable(missing));
    // The connection survives a refused statement.
    QVERIFY(m_mde->isOpen());
    Query ok(*m_mde);
    ok.open(Stmt::MachineList);
    QCOMPARE(ok.recordCount(), 0);
}

void WireDatabaseTest::longTextsCompareLikeShortOnes_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("126 characters") << QString(126, u'x');
    QTest::newRow("127 characters") << QString(127, u'x');
    QTest::newRow("300 umlauts") << QString(300, u'ü');
    QTest::newRow("5000 characters") << QString(5000, u'y');
}

void WireDatabaseTest::longTextsCompareLikeShortOnes()
{
    QFETCH(QString, value);
    {
        test::SqliteFile mde(file(QStringLiteral("MDE")));
        mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Binaerpdf) VALUES (1, 'C01', x'25504446')"));
    }
    openBoth();
    // No such machine and no such code: "not found", not an error.
    const QString error = errorOf([&] {
        Query q(*m_mde);
        q.open(Stmt::Drawing, {value});
        QCOMPARE(q.recordCount(), 0);
        Query pin(*m_korvanex);
        pin.open(Stmt::WorkerByPin, {value});
        QCOMPARE(pin.recordCount(), 0);
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // And a long text still goes into a long column whole.
    QVariantList row{QStringLiteral("a@b.de"), QStringLiteral("c@d.de"), QStringLiteral("Tablet"),
                     QStringLiteral("Tablet"), QStringLiteral("Betreff"), value};
    db::writeEmailRow(*m_korvanex, row);
    test::SqliteFile k(file(QStringLiteral("KORVANEX")));
    QCOMPARE(k.scalar(QStringLiteral("SELECT V_Message FROM email_server")).toString(), value);
}

void WireDatabaseTest::refusedLoginInWordsOfItsOwn_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("words");
    QTest::newRow("wrong password") << QStringLiteral("mde_terminal") << false << 18456
                                    << QStringLiteral("Anmeldung als mde_terminal abgelehnt: Login oder Passwort falsch");
    // The test server refuses a login named "refuse-N" with error N.
    QTest::newRow("locked login") << QStringLiteral("refuse-18486") << true << 18486
                                  << QStringLiteral("Login refuse-18486 ist gesperrt (zu viele falsche Passwörter)");
    QTest::newRow("expired password") << QStringLiteral("refuse-18487") << true << 18487
                                      << QStringLiteral("Das Passwort von Login refuse-18487 ist abgelaufen");
    QTest::newRow("password must be changed") << QStringLiteral("refuse-18488") << true << 18488
                                              << QStringLiteral("Das Passwort von Login refuse-18488 muss geändert "
                                                                "werden");
}

void WireDatabaseTest::refusedLoginInWordsOfItsOwn()
{
    QFETCH(QString, login);
    QFETCH(bool, rightPassword);
    QFETCH(int, number);
    QFETCH(QString, words);
    const QString wrong = QStringLiteral("Falsch;{Geheim}42");
    if (!rightPassword)
        m_mde->setPasswordSource(test::writePasswordFile(m_dir->filePath(QStringLiteral("pw")), wrong));
    m_mde->setUsername(login);
    int serverError = 0;
    QString message;
    try {
        m_mde->open();
    } catch (const db::DbError &e) {
        serverError = e.serverError();
        message = e.message();
    }
    QCOMPARE(serverError, number);
    QVERIFY2(message.startsWith(QStringLiteral("Verbindung zur Datenbank MDE fehlgeschlagen: ") + words), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("SQL-Server-Fehler %1").arg(number)), qPrintable(message));
    for (const QString &secret : {wrong, m_server->password()})
        QVERIFY2(!message.contains(secret), qPrintable(message));
    QVERIFY(!m_mde->isOpen());
}

void WireDatabaseTest::refusedLoginsWaitLongerEachTime()
{
    const QDateTime t0(QDate(2026, 12, 17), QTime(6, 0, 0));
    pinClock(t0);
    const QString file = m_dir->filePath(QStringLiteral("pw"));
    m_mde->setPasswordSource(test::writePasswordFile(file, QStringLiteral("falsch")));
    const auto attempt = [&](const QDateTime &at) {
        pinClock(at);
        return errorOf([&] { m_mde->open(); });
    };

    QVERIFY(attempt(t0).contains(QStringLiteral("18456")));
    QCOMPARE(m_server->logins(), 1);
    // Within the wait no login goes out; the message says how long it still runs.
    const QString waiting = attempt(t0.addSecs(3));
    QVERIFY2(waiting.endsWith(QStringLiteral("nächster Anmeldeversuch in 7 s, nach 1 abgelehnten Anmeldungen")),
             qPrintable(waiting));
    QCOMPARE(m_server->logins(), 1);
    // A query meets the same wait instead of logging in by itself.
    Query q(*m_mde);
    QVERIFY(errorOf([&] { q.open(Stmt::MachineList); }).contains(QStringLiteral("nächster Anmeldeversuch")));
    QCOMPARE(m_server->logins(), 1);

    QVERIFY(attempt(t0.addSecs(10)).contains(QStringLiteral("18456")));
    QCOMPARE(m_server->logins(), 2);
    QVERIFY(attempt(t0.addSecs(29)).contains(QStringLiteral("in 1 s, nach 2 abgelehnten")));
    QCOMPARE(m_server->logins(), 2);
    QVERIFY(attempt(t0.addSecs(30)).contains(QStringLiteral("18456")));
    QCOMPARE(m_server->logins(), 3);
    QVERIFY(attempt(t0.addSecs(31)).contains(QStringLiteral("in 39 s, nach 3 abgelehnten")));

    // A clock set back does not stretch the wait beyond its longest.
    test::writePasswordFile(file, m_server->password());
    QCOMPARE(attempt(t0.addSecs(-3600)), QString());
    QVERIFY(m_mde->isOpen());
    QCOMPARE(m_server->logins(), 4);

    // A success ends the series: the next refusal waits 10 s again.
    m_mde->close();
    test::writePasswordFile(file, QStringLiteral("falsch"));
    QVERIFY(attempt(t0.addSecs(100)).contains(QStringLiteral("18456")));
    QVERIFY(attempt(t0.addSecs(100)).contains(QStringLiteral("in 10 s, nach 1 abgelehnten")));
    unpinClock();
}

void WireDatabaseTest::unreachableServerIsTriedAgainAtOnce()
{
    // A server that does not answer has not refused anything: no wait before the next try.
    m_server->command(QStringLiteral("refuse-logins on"));
    const QString first = errorOf([&] { m_mde->open(); });
    QVERIFY(!first.isEmpty());
    QCOMPARE(m_mde->loginWaitSeconds(), 0);
    m_server->command(QStringLiteral("refuse-logins off"));
    m_mde->open();
    QVERIFY(m_mde->isOpen());
}

void WireDatabaseTest::loginNamesProgramAndTerminal()
{
    m_mde->setWorkstation(QStringLiteral("C05"));
    m_mde->open();
    QVERIFY2(m_server->log().contains(QStringLiteral("app=Quenlo host=C05 ")), qPrintable(m_server->log()));
    // A new machine number is used at the next login and leaves the open session alone.
    m_mde->setWorkstation(QStringLiteral("C07"));
    QVERIFY(m_mde->isOpen());
    m_mde->close();
    m_mde->open();
    QVERIFY2(m_server->log().contains(QStringLiteral("app=Quenlo host=C07 ")), qPrintable(m_server->log()));
}

void WireDatabaseTest::sessionWaitsForLocksOnlySoLong()
{
    m_mde->setLockTimeout(2500);
    m_mde->open();
    QVERIFY2(m_server->log().contains(QStringLiteral("SET LOCK_TIMEOUT 2500")), qPrintable(m_server->log()));
}

void WireDatabaseTest::statementThatGetsNoAnswerIsCutShort()
{
    openBoth();
    m_mde->setQueryTimeout(1);
    // The server holds every answer far longer than the statement may take.
    m_server->command(QStringLiteral("delay 4"));
    QString state;
    QString message;
    try {
        Query q(*m_mde);
        q.open(Stmt::MachineList);
    } catch (const db::DbError &e) {
        state = e.sqlState();
        message = e.message();
    }
    QVERIFY2(state == QStringLiteral("HYT00") || state == QStringLiteral("S1T00"), qPrintable(state));
    QVERIFY2(message.contains(QStringLiteral("keine Antwort der Datenbank innerhalb von 1 s")), qPrintable(message));
    m_server->command(QStringLiteral("delay 0"));
    m_mde->setQueryTimeout(30);
    // The next statement runs, on the same session or on a new one.
    QCOMPARE(infoRows(), 0);
}

// The switch 'cut-after': the row is in the file, the client gets a cut line instead of the
// answer, as when the network drops right after the server committed.
void WireDatabaseTest::cutAfterInsertWritesTheRowAndLosesTheAnswer()
{
    openBoth();
    m_server->command(QStringLiteral("cut-after insert WIFI_CHECK"));
    const QString error = errorOf([&] {
        Query::exec(*m_mde, Stmt::HeartbeatInsert,
                    {QStringLiteral("03.04.2026 05:06:07"), QStringLiteral("C05"), QStringLiteral("Start"),
                     QStringLiteral("DoUpdateMaschine")});
    });
    QVERIFY(!error.isEmpty());
    test::SqliteFile mde(file(QStringLiteral("MDE")));
    QCOMPARE(mde.scalar(QStringLiteral("SELECT Maschine FROM WIFI_CHECK")).toString(), QStringLiteral("C05"));
    QCOMPARE(mde.scalar(QStringLiteral("SELECT count(*) FROM WIFI_CHECK")).toInt(), 1);
}

// The switch 'block': a table held by a writer fails a statement with SQL Server's 1222 once
// the session's lock time-out has run out; other tables answer.
void WireDatabaseTest::heldTableFailsAfterTheLockTimeout()
{
    openBoth();
    Query::execSql(*m_mde, QStringLiteral("SET LOCK_TIMEOUT 0"));
    m_server->command(QStringLiteral("block INFO 3600"));
    const QString error = errorOf([&] { infoRows(); });
    QVERIFY2(error.contains(QStringLiteral("Lock request time out period exceeded")), qPrintable(error));
    Query q(*m_mde);
    q.openSql(QStringLiteral("SELECT count(*) AS n FROM Archiv"));
    QCOMPARE(q.asInteger(QStringLiteral("n")), 0);
    m_server->command(QStringLiteral("block INFO 0"));
    QCOMPARE(infoRows(), 0);
}

QUENLO_TEST_GUILESS_MAIN(WireDatabaseTest)
#include "tst_database_wire.moc"
