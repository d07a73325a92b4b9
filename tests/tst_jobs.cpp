// The database jobs of the windows, each run straight against real SQLite files without a
// window: the connect, the PIN check of the help request, the document read and the
// machine list.
#include "app/clock.h"
#include "app/settings.h"
#include "jobs/connect.h"
#include "jobs/documentread.h"
#include "jobs/machinelist.h"
#include "jobs/pincheck.h"
#include "support/db_error_of.h"
#include "support/refresh_fixture.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace quenlo;
using test::RefreshPlant;
using Db = RefreshPlant::Db;

// Lets a StoredDocument value be a column in the data table of the document test. Qt wants this
// macro at global scope, hence the full name and the place before the unnamed namespace.
Q_DECLARE_METATYPE(quenlo::StoredDocument)

namespace {

// The 41 seconds matter: messages show the time as 09:05, so seconds must be cut off and not
// rounded up to 09:06.
const QDateTime kNow(QDate(2026, 12, 17), QTime(9, 5, 41));

// Only the code typed by the worker differs between tests. The last member is the earlier
// unanswered request, empty here; a test that needs one sets it on the returned value.
PinCheckInput helpRequest(const QString &pin)
{
    return {pin, QStringLiteral("C05"), QStringLiteral("FA-4711"), QStringLiteral("ART-0815"),
            QStringLiteral("meister@example.com"), QStringLiteral("terminal@example.com"), std::nullopt};
}

// The queue rows as (sql_id, Empfaenger, Betreff), in key order.
QList<QStringList> queue(const RefreshPlant &plant)
{
    // The key order lets callers take first() and last() as fixed rows. A NULL column comes out as
    // an empty string.
    QList<QStringList> out;
    for (const QVariantList &r :
         plant.exec(Db::Korvanex, QStringLiteral("SELECT sql_id, Empfaenger, Betreff FROM email_server ORDER BY sql_id")))
        out << QStringList{r[0].toString(), r[1].toString(), r[2].toString()};
    return out;
}

} // namespace

// Each database test fills a RefreshPlant in a temporary folder of its own, opens the job's
// databases on it, runs one job and compares the result. The PIN tests also read the queue table
// back through the plant, so they check what was really stored and not only what the job reports.
// Tests share no data; the pinned clock is set anew for each data row.
class TestJobs : public QObject
{
    Q_OBJECT

private slots:
    // The help request writes the current time into its message, so the texts can be compared only
    // while the clock stands still.
    void init() { pinClock(kNow); }
    // Qt Test runs this after a failed check too, so a pinned clock does not outlive its test.
    void cleanup() { unpinClock(); }

    void connect_data();
    // Inside this class the name hides QObject::connect; a signal connection made here would have
    // to be written with the QObject:: prefix.
    void connect();
    void connectInputFromSettings();

    void pinCheck_data();
    void pinCheck();
    void pinCheckMessage();
    void pinCheckWithoutQueueTable();
    void pinCheckAfterAnUnansweredWrite_data();
    void pinCheckAfterAnUnansweredWrite();

    void document_data();
    void document();

    void machineList_data();
    void machineList();
    void machineListWithoutInfo();
};

void TestJobs::connect_data()
{
    QTest::addColumn<bool>("driverKnown");
    QTest::addColumn<bool>("filesExist");
    QTest::addColumn<bool>("opens");
    QTest::newRow("both files") << true << true << true;
    QTest::newRow("no files") << true << false << false;
    // The files exist in this row, so the driver flag alone must make the connect fail.
    QTest::newRow("unknown driver") << false << true << false;
}

void TestJobs::connect()
{
    QFETCH(bool, driverKnown);
    QFETCH(bool, filesExist);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    // Filled only when the files should exist; otherwise the folder stays empty. It is declared at
    // function level so that the plant lives until the checks are done.
    std::optional<RefreshPlant> plant;
    if (filesExist)
        plant.emplace(dir.path());
    db::Databases dbs(QStringLiteral("jobs-connect"));
    ConnectInput in;
    in.driverKnown = driverKnown;
    in.connection.dialect = db::Dialect::Sqlite;
    // With SQLite the server setting carries the folder that holds the database files, the same
    // one the plant was given.
    in.connection.server = dir.path();

    if (opens) {
        const ConnectResult r = connectDatabases(dbs, in);
        QVERIFY(r.mdeOpen);
        QVERIFY(r.korvanexOpen);
        // Connecting again keeps the open connections.
        QVERIFY(connectDatabases(dbs, in).mdeOpen);
    } else {
        // errorOf gives the text of the error that was thrown, or an empty string when there was
        // none.
        const QString error = testing::errorOf([&]() { connectDatabases(dbs, in); });
        QVERIFY(!error.isEmpty());
        // Only the unknown driver has a fixed text to compare. For missing files it is enough that
        // some error text arrives.
        if (!driverKnown)
            QCOMPARE(error, QStringLiteral("Unbekannter Datenbanktreiber in den Einstellungen"));
        QVERIFY(!dbs.mde.isOpen());
    }
}

void TestJobs::connectInputFromSettings()
{
    Settings s;
    s.driver = QStringLiteral("mssql");
    s.server = QStringLiteral("db1,1433");
    s.login = QStringLiteral("mde");
    s.passwordSource = PasswordSource::file(QStringLiteral("/etc/quenlo/datenbank.pw"));
    s.odbcDriver = QStringLiteral("ODBC Driver 18 for SQL Server");
    ConnectInput in = connectInput(s);
    QVERIFY(in.driverKnown);
    QCOMPARE(in.connection.dialect, db::Dialect::MsSql);
    QCOMPARE(in.connection.server, s.server);
    QCOMPARE(in.connection.login, s.login);
    QVERIFY(in.connection.passwordSource == s.passwordSource);
    QCOMPARE(in.connection.odbcDriver, s.odbcDriver);

    s.driver = QStringLiteral("oracle");
    // Must be registered before the call it covers. The pattern fits any warning that is not
    // empty, and the test fails if no warning comes at all.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
    in = connectInput(s);
    // An unknown driver name does not stop the conversion; it is carried as a flag, which
    // connectDatabases later turns into the error checked in connect().
    QVERIFY(!in.driverKnown);
}

void TestJobs::pinCheck_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("queueRow123");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("worker");
    QTest::addColumn<QStringList>("ids"); // queue keys afterwards
    QTest::newRow("match, row 123 rewritten") << "4711" << true << true << "Erika Muster" << QStringList{"5", "123"};
    // Without row 123 the request becomes a new row, which gets key 6, the next after the existing
    // 5, and not 123.
    QTest::newRow("match, row inserted") << "4711" << false << true << "Erika Muster" << QStringList{"5", "6"};
    QTest::newRow("names trimmed") << "0815" << true << true << "Max" << QStringList{"5", "123"};
    QTest::newRow("no match") << "9999" << true << false << "" << QStringList{"5", "123"};
    // Both names of this worker are only white space, so nothing is left after trimming. The code
    // exists in the table, yet no request goes out and the worker stays empty.
    QTest::newRow("blank name counts as no match") << "0000" << true << false << "" << QStringList{"5", "123"};
}

void TestJobs::pinCheck()
{
    QFETCH(QString, pin);
    QFETCH(bool, queueRow123);
    QFETCH(bool, sent);
    QFETCH(QString, worker);
    QFETCH(QStringList, ids);
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    const QString workers = QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES (?, ?, ?)");
    plant.exec(Db::Korvanex, workers, {QStringLiteral("4711"), QStringLiteral("Erika"), QStringLiteral("Muster")});
    // The leading blank and the NULL surname must both vanish: the expected worker is "Max", with
    // no blank on either side.
    plant.exec(Db::Korvanex, workers, {QStringLiteral("0815"), QStringLiteral(" Max"), QVariant()});
    plant.exec(Db::Korvanex, workers, {QStringLiteral("0000"), QStringLiteral(" "), QStringLiteral("\t")});
    const QString row = QStringLiteral("INSERT INTO email_server (sql_id, Empfaenger, Betreff) VALUES (?, 'alt', 'alt')");
    // A bystander row: its key is the lowest, so it is rows.first() below and must still read
    // 'alt' after the job.
    plant.exec(Db::Korvanex, row, {5});
    if (queueRow123)
        plant.exec(Db::Korvanex, row, {123});

    auto dbs = plant.databases();
    const PinCheckResult r = runPinCheck(*dbs, helpRequest(pin));
    QCOMPARE(r.sent, sent);
    QCOMPARE(r.worker, worker);
    const QList<QStringList> rows = queue(plant);
    QStringList keys;
    for (const QStringList &q : rows)
        keys << q[0];
    QCOMPARE(keys, ids);
    QCOMPARE(rows.first()[1], QStringLiteral("alt"));
    // The row the job may write: key 123 when it was planted, otherwise the new key 6. In the
    // cases without a match it is the planted 123, which must be unchanged.
    const QStringList &last = rows.last();
    QCOMPARE(last[1], sent ? QStringLiteral("meister@example.com") : QStringLiteral("alt"));
    QCOMPARE(last[2], sent ? QStringLiteral("Maschine C05 benötigt Hilfe ...") : QStringLiteral("alt"));
}

void TestJobs::pinCheckMessage()
{
    // The separator stands between all parts and twice after the date, which sets the closing
    // words apart.
    const QString sep = QStringLiteral("      -      ");
    QCOMPARE(helpRequestMessage(helpRequest(QStringLiteral("4711")), QStringLiteral("Erika Muster"), kNow),
             QStringLiteral("Maschine: C05") + sep + QStringLiteral("Fertigungsauftrag: FA-4711") + sep
                 + QStringLiteral("Artikelnummer: ART-0815") + sep + QStringLiteral("Mitarbeiter: Erika Muster") + sep
                 + QStringLiteral("Datum: 17.12.2026 09:05") + sep + sep + QStringLiteral("Mit freundlichen Grüßen")
                 + sep + QStringLiteral("Ihr MDE-email-System"));
}

void TestJobs::pinCheckWithoutQueueTable()
{
    // The lookup succeeds, the write fails: an error, never a report of success.
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    plant.exec(Db::Korvanex, QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES ('4711', 'A', 'B')"));
    plant.exec(Db::Korvanex, QStringLiteral("DROP TABLE email_server"));
    auto dbs = plant.databases();
    PinCheckResult result;
    // A failed write is not thrown: errorOf stays empty and the failure is reported in writeError,
    // next to sent being false.
    QCOMPARE(testing::errorOf([&]() { result = runPinCheck(*dbs, helpRequest(QStringLiteral("4711"))); }), QString());
    QVERIFY(!result.sent);
    QVERIFY2(result.writeError.contains(QStringLiteral("email_server")), qPrintable(result.writeError));
    // The request comes back, so that the next try with the same code can look for its row.
    QVERIFY(result.unanswered);
    QCOMPARE(result.unanswered->pin, QStringLiteral("4711"));
    QCOMPARE(result.unanswered->worker, QStringLiteral("A B"));
    // Recipient, sender, user, computer, subject and message: the values of one queue row, in the
    // order used for the earlier request in the next test.
    QCOMPARE(result.unanswered->row.size(), 6);
}

void TestJobs::pinCheckAfterAnUnansweredWrite_data()
{
    QTest::addColumn<bool>("arrived");    // the earlier write's row is in the queue
    QTest::addColumn<QString>("pin");     // typed now; the earlier request had 4711
    QTest::addColumn<bool>("writesAgain");
    QTest::newRow("row arrived, same code: sent, not written twice") << true << QStringLiteral("4711") << false;
    QTest::newRow("row missing, same code: written now") << false << QStringLiteral("4711") << true;
    // The earlier request belongs to 4711, so its row does not answer for 0815. The new request is
    // written over row 123, and the queue still has one row.
    QTest::newRow("row arrived, another code: a request of its own") << true << QStringLiteral("0815") << true;
}

void TestJobs::pinCheckAfterAnUnansweredWrite()
{
    QFETCH(bool, arrived);
    QFETCH(QString, pin);
    QFETCH(bool, writesAgain);
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    plant.exec(Db::Korvanex, QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES ('4711', 'A', 'B')"));
    plant.exec(Db::Korvanex, QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES ('0815', 'C', 'D')"));
    // Row 123 is there in every case, so a write replaces its content. Without an arrived request
    // it holds only the old recipient.
    plant.exec(Db::Korvanex, QStringLiteral("INSERT INTO email_server (sql_id, Empfaenger) VALUES (123, 'alt')"));
    // The earlier request, as it was sent a minute ago.
    const QVariantList earlier{QStringLiteral("meister@example.com"), QStringLiteral("terminal@example.com"),
                               QStringLiteral("Tablet"), QStringLiteral("Tablet"),
                               QStringLiteral("Maschine C05 benötigt Hilfe ..."),
                               QStringLiteral("Maschine: C05 ... Datum: 17.12.2026 09:04 ...")};
    if (arrived)
        plant.exec(Db::Korvanex,
                   QStringLiteral("UPDATE email_server SET Empfaenger = ?, Absender = ?, V_User = ?, V_Computer = ?, "
                                  "Betreff = ?, V_Message = ? WHERE sql_id = 123"),
                   earlier);
    PinCheckInput input = helpRequest(pin);
    // The same six values that were put in row 123 if the request arrived, so the job can
    // recognise its own row by them.
    input.unanswered = UnansweredHelpRequest{QStringLiteral("4711"), QStringLiteral("A B"), earlier};
    auto dbs = plant.databases();
    const PinCheckResult result = runPinCheck(*dbs, input);
    QVERIFY(result.sent);
    QVERIFY(result.writeError.isEmpty());
    QVERIFY(!result.unanswered);
    QCOMPARE(result.worker, pin == QStringLiteral("4711") ? QStringLiteral("A B") : QStringLiteral("C D"));
    const QList<QStringList> rows = queue(plant);
    // One row in every case: a retry must not leave a second request in the queue.
    QCOMPARE(rows.size(), 1);
    const QString message = plant.scalar(Db::Korvanex, QStringLiteral("SELECT V_Message FROM email_server WHERE sql_id = 123"))
                                .toString();
    // The minute tells the two writes apart: the earlier message says 09:04, one written now says
    // 09:05. If the old text is still there, nothing was written again.
    QCOMPARE(message == earlier.last().toString(), !writesAgain);
    QCOMPARE(message.contains(QStringLiteral("Datum: 17.12.2026 09:05")), writesAgain);
}

void TestJobs::document_data()
{
    QTest::addColumn<StoredDocument>("kind");
    QTest::addColumn<QString>("machine");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("article sheet") << StoredDocument::ArticleSheet << "C05" << true << QByteArray("%PDF-sheet");
    QTest::newRow("drawing") << StoredDocument::Drawing << "C05" << true << QByteArray("%PDF-drawing");
    // The machine exists but has no drawing: found is true and the bytes are empty. An unknown
    // machine also gives empty bytes, so only found separates the two.
    QTest::newRow("NULL column") << StoredDocument::Drawing << "C06" << true << QByteArray();
    QTest::newRow("unknown machine") << StoredDocument::ArticleSheet << "X99" << false << QByteArray();
}

void TestJobs::document()
{
    QFETCH(StoredDocument, kind);
    QFETCH(QString, machine);
    QFETCH(bool, found);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    // No machine number is given here; the C05 cases rely on this row getting that number by
    // default.
    plant.addInfo({{QStringLiteral("BinaerDatei"), QByteArray("%PDF-sheet")},
                   {QStringLiteral("Binaerpdf"), QByteArray("%PDF-drawing")}});
    // This row has a sheet but no drawing. Its different sheet content would show up if the job
    // read the wrong row or the wrong column.
    plant.addInfo({{QStringLiteral("Maschinen_Nr"), QStringLiteral("C06")},
                   {QStringLiteral("Maschine"), 6},
                   {QStringLiteral("BinaerDatei"), QByteArray("%PDF-other")}});
    auto dbs = plant.databases();
    const DocumentRead r = readDocument(*dbs, {kind, machine, {}});
    QCOMPARE(r.found, found);
    QCOMPARE(r.bytes, bytes);
}

void TestJobs::machineList_data()
{
    QTest::addColumn<QVariantList>("addresses"); // IP_Adresse of M1, M2, M3
    QTest::addColumn<QStringList>("listed");     // "number/group"
    QTest::newRow("all with address") << QVariantList{"10.0.0.1", "10.0.0.2", "10.0.0.3"}
                                      << QStringList{"M1/G1", "M2/G2", "M3/G3"};
    QTest::newRow("empty and NULL address left out") << QVariantList{"10.0.0.1", "", QVariant()} << QStringList{"M1/G1"};
    // No usable address gives an empty list and no error, unlike the missing table in
    // machineListWithoutInfo.
    QTest::newRow("none") << QVariantList{QVariant(), QVariant(), ""} << QStringList{};
}

void TestJobs::machineList()
{
    QFETCH(QVariantList, addresses);
    QFETCH(QStringList, listed);
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    for (int i = 0; i < 3; ++i) {
        const QString n = QString::number(i + 1);
        // For i = 0 this plants machine M1 in group G1 with number 1 and the first address, listed
        // as "M1/G1".
        plant.addInfo({{QStringLiteral("Maschinen_Nr"), QString(QStringLiteral("M") + n)},
                       {QStringLiteral("Maschinengruppe"), QString(QStringLiteral("G") + n)},
                       {QStringLiteral("Maschine"), QVariant(i + 1)},
                       {QStringLiteral("IP_Adresse"), addresses[i]}});
    }
    auto dbs = plant.databases();
    QStringList got;
    for (const MachineEntry &e : readMachineList(*dbs))
        got << e.caption + QLatin1Char('/') + e.description;
    got.sort(); // the statement's order is the server's; the set is what matters here
    QCOMPARE(got, listed);
}

void TestJobs::machineListWithoutInfo()
{
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    plant.exec(Db::Mde, QStringLiteral("DROP TABLE INFO"));
    auto dbs = plant.databases();
    // A missing table must raise an error; an empty list would look like a plant where no machine
    // has an address.
    QVERIFY(!testing::errorOf([&]() { readMachineList(*dbs); }).isEmpty());
}

// The moc include after this line has to stay, because the Q_OBJECT class is defined in this
// source file and not in a header.
QUENLO_TEST_GUILESS_MAIN(TestJobs)
#include "tst_jobs.moc"
