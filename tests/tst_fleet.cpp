// The fleet report (quenlo --fleet): the heartbeat table read over both dialects, the report's
// text, JSON and exit code, and the program's own exit codes.
#include "app/clock.h"
#include "app/settings.h"
#include "database/query.h"
#include "database/schema.h"
#include "jobs/fleet.h"
#include "support/db_sqlite_file.h"
#include "support/programs.h"
#include "support/tds_server.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quenlo;

// The data table of lines() carries whole lists of FleetTerminal in a typed column, so the type
// has to be known to Qt's meta type system.
Q_DECLARE_METATYPE(quenlo::FleetTerminal)

namespace {

// Every stamp in the pinned tests is an offset from this moment. At ten in the morning, even the
// oldest one, 7200 s earlier, still falls on the same date at 08:00:00.
const QDateTime kNow(QDate(2026, 3, 12), QTime(10, 0, 0));

// Whole seconds at a fixed width, so stamps with the same separator sort as text in time order.
// The separator becomes part of the format string; a 'T' there is copied as it is.
QString iso(const QDateTime &t, QChar separator = u' ')
{
    return t.toString(QStringLiteral("yyyy-MM-dd") + separator + QStringLiteral("hh:mm:ss"));
}

// Heartbeat rows as a terminal writes them.
void beat(const test::SqliteFile &mde, const QVariant &machine, const QVariant &datum)
{
    // The values are bound in column order, Datum first, which is the reverse of this function's
    // arguments. An empty QVariant stands for NULL in either place.
    mde.exec(QStringLiteral("INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) VALUES (?, ?, 'Start', "
                            "'DoUpdateMaschine')"),
             {datum, machine});
}

// A plant of four terminals and one without a machine number, around kNow:
//  C01  healthy: every 10 s over the last hour, the newest 5 s ago; a row without Datum too
//  C02  late but there: one row 45 s ago, one exactly an hour ago, one a second before that
//  C03  silent: every 10 s from two hours ago until ten minutes ago, the newest written with 'T'
//  C04  one terminal in three spellings ("C04", "c04 ", "C04  "); the newest, 8 s ago, is "c04 "
//  ""   a terminal before its machine was chosen, 20 s ago, also as "  "; NULL numbers are none
void fillPlant(const QString &folder)
{
    // Has to run first: the inserts below expect WIFI_CHECK to exist in MDE.sqlite.
    db::createSqliteDatabases(folder);
    test::SqliteFile mde(folder + QStringLiteral("/MDE.sqlite"));
    // One transaction around more than a thousand inserts. Without it SQLite would commit every
    // row on its own, which is far slower.
    mde.exec(QStringLiteral("BEGIN"));
    // From 3595 down to 5 in steps of 10 makes 360 rows, all inside the last hour: a full count.
    for (int s = 3595; s >= 5; s -= 10)
        beat(mde, QStringLiteral("C01"), iso(kNow.addSecs(-s)));
    // Must change neither figure of C01: the expected result stays at 360 rows and a newest stamp
    // 5 s ago.
    beat(mde, QStringLiteral("C01"), QVariant());
    // The three rows bracket the start of the hour: 3601 s ago is outside, 3600 s ago is inside,
    // and with the one 45 s ago the count is 2.
    beat(mde, QStringLiteral("C02"), iso(kNow.addSecs(-3601)));
    beat(mde, QStringLiteral("C02"), iso(kNow.addSecs(-3600)));
    beat(mde, QStringLiteral("C02"), iso(kNow.addSecs(-45)));
    // The loop ends at 610 s. Of its 660 rows, those from 3600 to 610 s ago lie in the last hour,
    // which is 300; the row written after the loop makes 301.
    for (int s = 7200; s > 600; s -= 10)
        beat(mde, QStringLiteral("C03"), iso(kNow.addSecs(-s)));
    // As text, 'T' sorts after a blank, so this stamp compares later than any blank-separated one
    // of the same day. Here it is also the newest in time, so both orders agree.
    beat(mde, QStringLiteral("C03"), iso(kNow.addSecs(-600), u'T'));
    // Three of the four C04 rows are inside the hour, at 30, 8 and 18 s; the one 4000 s ago is
    // not. The expected line is therefore one terminal with a count of 3.
    beat(mde, QStringLiteral("C04"), iso(kNow.addSecs(-30)));
    beat(mde, QStringLiteral("c04 "), iso(kNow.addSecs(-8)));
    beat(mde, QStringLiteral("C04  "), iso(kNow.addSecs(-18)));
    beat(mde, QStringLiteral("C04"), iso(kNow.addSecs(-4000)));
    beat(mde, QString(QStringLiteral("")), iso(kNow.addSecs(-20)));
    beat(mde, QStringLiteral("  "), iso(kNow.addSecs(-30)));
    // This is the newest dated row of the whole plant, so a reader that let it in would show an
    // additional terminal or a last heartbeat that is too late.
    beat(mde, QVariant(), iso(kNow.addSecs(-1)));
    // The tests read through connections of their own, which see these rows only once they are
    // committed.
    mde.exec(QStringLiteral("COMMIT"));
}

// A negative secondsAgo gives an invalid QDateTime, meaning no dated heartbeat. A stamp in the
// future can therefore not be made here; the row in lines_data() that needs one builds the struct
// itself.
FleetTerminal terminal(const QString &machine, int secondsAgo, int lastHour)
{
    return {machine, secondsAgo < 0 ? QDateTime() : kNow.addSecs(-secondsAgo), lastHour};
}

// With the sqlite driver, server names the folder that holds the database files, the same one
// given to fillPlant().
Settings sqliteSettings(const QString &folder)
{
    Settings s;
    s.driver = QStringLiteral("sqlite");
    s.server = folder;
    return s;
}

} // namespace

// Checks the fleet report layer by layer: readFleet() against a filled database, then
// fleetLines(), fleetExitCode(), fleetText() and fleetJson() on terminals made by hand, then
// runFleet() as a whole, and last the built program in a process of its own. All but the last work
// at the pinned time kNow, so ages and counts are exact numbers.
class TestFleet : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around every data row, also when the row fails, so no
    // pinned time leaks into the next one. runFleet() is given no time, which is why pinning is
    // needed besides passing kNow.
    void init() { pinClock(kNow); }
    void cleanup() { unpinClock(); }

    void readsEveryTerminalOnce_data();
    void readsEveryTerminalOnce();

    void lines_data();
    void lines();
    void textForPeople();
    void jsonForMonitoring();

    void runThroughTheDatabaseThread_data();
    void runThroughTheDatabaseThread();

    void programExitCodes_data();
    void programExitCodes();
};

void TestFleet::readsEveryTerminalOnce_data()
{
    QTest::addColumn<bool>("overTheWire");
    QTest::newRow("embedded SQLite") << false;
    QTest::newRow("SQL Server over TDS") << true;
}

// The same plant through both dialects gives the same terminals: spellings that SQL Server
// takes for one number are one terminal, the hour starts exactly an hour ago, NULLs are no
// heartbeat and no machine.
void TestFleet::readsEveryTerminalOnce()
{
    QFETCH(bool, overTheWire);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    fillPlant(dir.path());

    FleetInput input = fleetInput(sqliteSettings(dir.path()), kNow);
    // Declared before dbs so that it is destroyed after it: the server is still there when the
    // connection to it closes.
    std::unique_ptr<test::TdsServer> server;
    if (overTheWire) {
        server = std::make_unique<test::TdsServer>(dir.path());
        // Only the connection is redirected. The time and the rest of the input are the same for
        // both dialects, and the server works on the same folder.
        server->pointAt(input.connect.connection);
    }
    db::Databases dbs(QStringLiteral("fleet-read"));
    const FleetResult result = readFleet(dbs, input);

    // Each terminal becomes one string, number|newest|count, so a failed comparison shows the
    // values. Both lists are sorted, because the order in which readFleet() finds terminals is not
    // what is tested here.
    QStringList got;
    for (const FleetTerminal &t : result.terminals)
        got << QStringLiteral("%1|%2|%3").arg(t.machine, t.last.isValid() ? iso(t.last) : QStringLiteral("-"),
                                               QString::number(t.lastHour));
    got.sort(Qt::CaseInsensitive);
    QStringList expected{
        QStringLiteral("|%1|2").arg(iso(kNow.addSecs(-20))),
        QStringLiteral("C01|%1|360").arg(iso(kNow.addSecs(-5))),
        QStringLiteral("C02|%1|2").arg(iso(kNow.addSecs(-45))),
        QStringLiteral("C03|%1|301").arg(iso(kNow.addSecs(-600))),
        QStringLiteral("c04|%1|3").arg(iso(kNow.addSecs(-8))),
    };
    expected.sort(Qt::CaseInsensitive);
    QCOMPARE(got, expected);
    if (!server) { // read by calls, not mapped: a short-lived reader of scattered pages
        // mmap_size is a setting of the single connection, so it has to be asked for on dbs.mde
        // itself; a second connection would answer for itself.
        db::Query q(dbs.mde);
        q.openSql(QStringLiteral("PRAGMA mmap_size"));
        QCOMPARE(q.asFloat(QStringLiteral("mmap_size")), 0.0);
    }
    if (server) {
        // Two statements per terminal and one to end with, each bounded by TOP or by the
        // machine number: never the table as a whole.
        const QString log = server->log();
        // Five terminals make 11 statements: six look for the next machine, the last of them
        // finding none, and five count the hour. As 6 + 5 is 11, the two counts below leave no
        // room for another kind of read on this table.
        QCOMPARE(log.count(QStringLiteral("FROM WIFI_CHECK")), 1 + 2 * 5);
        QCOMPARE(log.count(QStringLiteral("SELECT TOP (1) Maschine, Datum FROM WIFI_CHECK")), 1 + 5);
        QCOMPARE(log.count(QStringLiteral("FROM WIFI_CHECK WHERE Maschine = @P1 AND Datum >= @P2")), 5);
    }
}

void TestFleet::lines_data()
{
    QTest::addColumn<QList<FleetTerminal>>("terminals");
    QTest::addColumn<QStringList>("order");    // machine numbers as reported
    QTest::addColumn<QStringList>("missing");  // the ones reported missing
    QTest::addColumn<int>("exitCode");

    // The input is in reverse order to show the sorting, and 359 instead of 360 heartbeats does
    // not make a terminal missing.
    QTest::newRow("all report") << QList<FleetTerminal>{terminal(QStringLiteral("C02"), 3, 360),
                                                        terminal(QStringLiteral("C01"), 12, 359)}
                                << QStringList{QStringLiteral("C01"), QStringLiteral("C02")} << QStringList() << 0;
    // Both have the same hourly count, so only the age decides. B1 moves to the front because
    // missing terminals come first.
    QTest::newRow("sixty seconds is still there, sixty-one is missing")
        << QList<FleetTerminal>{terminal(QStringLiteral("A1"), 60, 354), terminal(QStringLiteral("B1"), 61, 354)}
        << QStringList{QStringLiteral("B1"), QStringLiteral("A1")} << QStringList{QStringLiteral("B1")} << 1;
    // A comparison by character code would put C11 before c08, since capitals come first; the
    // expected order is c08, C11. c08 is missing although it has a heartbeat in the last hour.
    QTest::newRow("missing first, then by number without regard to case")
        << QList<FleetTerminal>{terminal(QStringLiteral("c10"), 2, 360), terminal(QStringLiteral("C11"), 900, 270),
                                terminal(QStringLiteral("C09"), 1, 360), terminal(QStringLiteral("c08"), 3600, 1)}
        << QStringList{QStringLiteral("c08"), QStringLiteral("C11"), QStringLiteral("C09"), QStringLiteral("c10")}
        << QStringList{QStringLiteral("c08"), QStringLiteral("C11")} << 1;
    QTest::newRow("no dated heartbeat is missing")
        << QList<FleetTerminal>{terminal(QStringLiteral("C01"), -1, 0), terminal(QStringLiteral("C02"), 0, 360)}
        << QStringList{QStringLiteral("C01"), QStringLiteral("C02")} << QStringList{QStringLiteral("C01")} << 1;
    // The age is -300 s here, which is not above the limit of 60.
    QTest::newRow("a clock ahead of ours is not missing")
        << QList<FleetTerminal>{{QStringLiteral("C01"), kNow.addSecs(300), 30}} << QStringList{QStringLiteral("C01")}
        << QStringList() << 0;
    // An empty fleet counts as success: nothing is missing, so the exit code is 0.
    QTest::newRow("no terminals") << QList<FleetTerminal>{} << QStringList() << QStringList() << 0;
}

void TestFleet::lines()
{
    QFETCH(QList<FleetTerminal>, terminals);
    QFETCH(QStringList, order);
    QFETCH(QStringList, missing);
    QFETCH(int, exitCode);
    const QList<FleetLine> lines = fleetLines(terminals, kNow);
    QStringList gotOrder, gotMissing;
    for (const FleetLine &l : lines) {
        gotOrder << l.machine;
        if (l.missing)
            gotMissing << l.machine;
    }
    QCOMPARE(gotOrder, order);
    QCOMPARE(gotMissing, missing);
    QCOMPARE(fleetExitCode(lines), exitCode);
}

void TestFleet::textForPeople()
{
    const QList<FleetLine> lines =
        fleetLines({terminal(QStringLiteral("C01"), 5, 360), terminal(QStringLiteral("C03"), 600, 301),
                    terminal(QStringLiteral(""), 20, 2), terminal(QStringLiteral("Presse 12"), -1, 0)},
                   kNow);
    // The first column is as wide as "Presse 12", nine characters, plus two blanks. Without a
    // dated heartbeat, a dash fills both the stamp and the seconds. 360 is an hour of heartbeats
    // at one every 10 s.
    const QString expected = QStringLiteral(
        "Maschine   Letzter Heartbeat    Sekunden  Letzte Stunde  Status\n"
        "C03        12.03.2026 09:50:00       600        301/360  fehlt\n"
        "Presse 12  –                           –          0/360  fehlt\n"
        "(leer)     12.03.2026 09:59:40        20          2/360  ok\n"
        "C01        12.03.2026 09:59:55         5        360/360  ok\n"
        "\n"
        "4 Terminals, davon fehlen 2 (kein Heartbeat seit mehr als 60 s).\n");
    QCOMPARE(fleetText(lines), expected);
    QCOMPARE(fleetText({}), QStringLiteral("Keine Heartbeats in WIFI_CHECK.\n"));
}

void TestFleet::jsonForMonitoring()
{
    const QList<FleetLine> lines =
        fleetLines({terminal(QStringLiteral("C01"), 5, 360), terminal(QStringLiteral("C03"), 600, 301),
                    terminal(QStringLiteral("C09"), -1, 0)},
                   kNow);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(fleetJson(lines, kNow), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject root = doc.object();
    QCOMPARE(root.value(QStringLiteral("now")).toString(), QStringLiteral("2026-03-12T10:00:00"));
    QCOMPARE(root.value(QStringLiteral("expectedPerHour")).toInt(), 360);
    QCOMPARE(root.value(QStringLiteral("missingAfterSeconds")).toInt(), 60);
    QCOMPARE(root.value(QStringLiteral("missing")).toInt(), 2);
    const QJsonArray terminals = root.value(QStringLiteral("terminals")).toArray();
    QCOMPARE(terminals.size(), 3);
    // The array keeps the order of fleetLines(): the missing C03 and C09 first, then C01, although
    // C01 was passed in first.
    const QJsonObject c03 = terminals.at(0).toObject();
    QCOMPARE(c03.value(QStringLiteral("machine")).toString(), QStringLiteral("C03"));
    QCOMPARE(c03.value(QStringLiteral("lastHeartbeat")).toString(), QStringLiteral("2026-03-12T09:50:00"));
    QCOMPARE(c03.value(QStringLiteral("secondsSince")).toInt(), 600);
    QCOMPARE(c03.value(QStringLiteral("lastHour")).toInt(), 301);
    QCOMPARE(c03.value(QStringLiteral("missing")).toBool(), true);
    const QJsonObject c09 = terminals.at(1).toObject();
    QCOMPARE(c09.value(QStringLiteral("machine")).toString(), QStringLiteral("C09"));
    // isNull() is true only for a JSON null. An absent key gives an undefined value, so this also
    // checks that the key is written.
    QVERIFY(c09.value(QStringLiteral("lastHeartbeat")).isNull());
    QVERIFY(c09.value(QStringLiteral("secondsSince")).isNull());
    QCOMPARE(c09.value(QStringLiteral("missing")).toBool(), true);
    const QJsonObject c01 = terminals.at(2).toObject();
    QCOMPARE(c01.value(QStringLiteral("secondsSince")).toInt(), 5);
    QCOMPARE(c01.value(QStringLiteral("missing")).toBool(), false);
}

void TestFleet::runThroughTheDatabaseThread_data()
{
    // Empty leaves the plant as it is, "remove" deletes the database file, and anything else is
    // run as SQL on it.
    QTest::addColumn<QString>("damage"); // what is done to the plant first
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("one silent") << QString() << 1 << QStringLiteral("C03 ");
    // Without C03 the oldest newest heartbeat is that of C02 at 45 s, within the limit, so the
    // exit code drops to 0.
    QTest::newRow("silent one deleted") << QStringLiteral("DELETE FROM WIFI_CHECK WHERE Maschine = 'C03'") << 0
                                        << QStringLiteral("(leer) ");
    QTest::newRow("table missing") << QStringLiteral("DROP TABLE WIFI_CHECK") << kFleetUnreadable << QString();
    QTest::newRow("no database") << QStringLiteral("remove") << kFleetUnreadable << QString();
}

void TestFleet::runThroughTheDatabaseThread()
{
    QFETCH(QString, damage);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    fillPlant(dir.path());
    if (damage == QStringLiteral("remove"))
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("MDE.sqlite"))));
    else if (!damage.isEmpty())
        test::SqliteFile(dir.filePath(QStringLiteral("MDE.sqlite"))).exec(damage);

    // With false the report comes as text, which is what the line checks below rely on.
    const FleetRun run = runFleet(sqliteSettings(dir.path()), false);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == kFleetUnreadable) {
        QVERIFY(run.out.isEmpty());
        const QString head =
            QStringLiteral("Die Heartbeats (Tabelle WIFI_CHECK der Datenbank MDE) können nicht gelesen werden: ");
        QVERIFY2(run.error.startsWith(head), qPrintable(run.error));
        // The reason's wording belongs to the driver, so only its presence is checked, by length.
        QVERIFY2(run.error.size() > head.size() + 5, qPrintable(run.error)); // the driver's reason follows
        return;
    }
    QVERIFY(run.error.isEmpty());
    const QStringList lines = QString::fromUtf8(run.out).split(u'\n');
    QVERIFY(lines.size() > 2);
    QVERIFY2(lines.at(1).startsWith(firstLine), qPrintable(lines.at(1)));
}

void TestFleet::programExitCodes_data()
{
    QTest::addColumn<int>("silentSecondsAgo"); // 0: no silent terminal; -1: no database
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("all report") << 0 << false << 0;
    QTest::newRow("one silent") << 600 << false << 1;
    QTest::newRow("one silent, JSON") << 600 << true << 1;
    QTest::newRow("database unreadable") << -1 << false << 2;
}

// The program itself, as plant IT and monitoring tools call it: no window, the report on
// stdout, the reason on stderr, the exit code. Its clock is the real one; the stamps lie
// far from the 60 s limit.
void TestFleet::programExitCodes()
{
    QFETCH(int, silentSecondsAgo);
    QFETCH(bool, json);
    QFETCH(int, exitCode);
    // init() pinned the clock of this process only. The started program reads the real time, so
    // the stamps must be taken from it too.
    unpinClock();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("db"));
    db::createSqliteDatabases(folder);
    const QDateTime realNow = QDateTime::currentDateTime();
    {
        // The block ends this connection before the file is deleted or opened by the program;
        // Windows refuses to delete a file that is still open.
        test::SqliteFile mde(folder + QStringLiteral("/MDE.sqlite"));
        // Five seconds old when written, so C01 counts as present if the program reads it within
        // the next 55 s.
        beat(mde, QStringLiteral("C01"), iso(realNow.addSecs(-5)));
        if (silentSecondsAgo > 0)
            beat(mde, QStringLiteral("C02"), iso(realNow.addSecs(-silentSecondsAgo)));
    }
    if (silentSecondsAgo < 0)
        QVERIFY(QFile::remove(folder + QStringLiteral("/MDE.sqlite")));
    const QString ini = dir.filePath(QStringLiteral("quenlo.ini"));
    {
        // Leaving the block closes the file, which flushes the text to disk before the program
        // starts.
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The server is a relative path and the process gets no working directory, so the program
        // has to resolve "db" against the folder of the ini file to find the data.
        f.write("[database]\ndriver=sqlite\nserver=db\n");
    }

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // --fleet needs no screen of its own
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    QStringList args{QStringLiteral("--config"), ini, QStringLiteral("--fleet")};
    if (json)
        args << QStringLiteral("--json");
    p.start(test::buildProgram(QStringLiteral("quenlo")), args);
    QVERIFY(p.waitForFinished(60000)); // a guard against a hang, no speed requirement
    // Windows writes its text-mode line ends; the lines themselves are what is checked.
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == exitCode, qPrintable(out + err));
    if (exitCode == 2) {
        QVERIFY2(err.contains(QStringLiteral("können nicht gelesen werden")), qPrintable(err));
        QVERIFY(out.isEmpty());
        return;
    }
    if (json) {
        const QJsonObject root = QJsonDocument::fromJson(out.toUtf8()).object();
        QCOMPARE(root.value(QStringLiteral("missing")).toInt(), 1);
        // C02 comes first because it is the missing one, although C01 sorts before it.
        QCOMPARE(root.value(QStringLiteral("terminals")).toArray().at(0).toObject().value(QStringLiteral("machine")).toString(),
                 QStringLiteral("C02"));
        return;
    }
    QVERIFY2(out.startsWith(QStringLiteral("Maschine ")), qPrintable(out));
    // The blank before and the line end after match only the status column; the "fehlen" of the
    // closing sentence is not counted.
    QCOMPARE(out.count(QStringLiteral(" fehlt\n")), silentSecondsAgo > 0 ? 1 : 0);
    QVERIFY2(out.contains(QStringLiteral("\nC01 ")), qPrintable(out));
}

// The class with Q_OBJECT is defined in this .cpp and not in a header, so its moc output has to be
// included here as well.
QUENLO_TEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"
