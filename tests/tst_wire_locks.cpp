// Locks and a full identity column on SQL Server, over the wire: the TDS test server holds a
// table as the plant's data collection does while it writes, and the terminal's session gives
// up after its LOCK_TIMEOUT (error 1222) instead of waiting for the writer. The window stays
// usable, keeps what it shows and recovers on the next tick.
#include "app/clock.h"
#include "app/globalvars.h"
#include "app/settings.h"
#include "dashboard/refresh.h"
#include "elements/markupbutton.h"
#include "elements/textelement.h"
#include "main_window/ttabbedform.h"
#include "support/db_sqlite_file.h"
#include "support/tds_server.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <memory>

using namespace quenlo;
using quenlo::testing::MainWindowFixture;

namespace {

const QString kSent = QStringLiteral("email erfolgreich versendet !");
// Short enough that a blocked statement gives up quickly, long enough that the tests can act
// while it waits.
constexpr int kLockTimeoutMs = 1000;
// What a run may take beyond the lock time-out: its other statements, a slow (sanitizer) build.
constexpr int kMarginMs = 10000;
// The writer holds the table far longer than any wait the terminal may make.
constexpr int kBlockSeconds = 120;

// Every warning and debug line the process writes while it lives.
class MessageLog
{
public:
    MessageLog()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
            s_lines << msg;
            if (s_previous)
                s_previous(type, ctx, msg);
        });
        s_previous = m_previous;
    }
    ~MessageLog() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }
    int count(const QString &part) const
    {
        int n = 0;
        for (const QString &line : s_lines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }

private:
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
    QtMessageHandler m_previous = nullptr;
};

// The fixture's settings switched to the server, with the time-outs read from an INI file as
// a plant's would be.
void useServer(const test::TdsServer &server, const QString &folder)
{
    const QString ini = folder + QStringLiteral("/locks.ini");
    {
        QSettings f(ini, QSettings::IniFormat);
        f.setValue(QStringLiteral("database/query_timeout"), 20);
        f.setValue(QStringLiteral("database/lock_timeout_ms"), kLockTimeoutMs);
    }
    const Settings fromIni = loadSettings(ini, folder + QStringLiteral("/no-system-config"));
    Settings s = server.terminalSettings(settings());
    s.queryTimeoutSeconds = fromIni.queryTimeoutSeconds;
    s.lockTimeoutMs = fromIni.lockTimeoutMs;
    setSettings(s);
}

using quenlo::testing::tapHeader;

void type(QWidget *edit, const QString &text)
{
    for (const char32_t cp : text.toUcs4())
        QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString::fromUcs4(&cp, 1), Qt::NoModifier);
}

QString text(TTabbedForm *w, const QString &element)
{
    return w->dashboardSnapshot().value(element).toObject().value(QStringLiteral("text")).toString();
}

} // namespace

class WireLocksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void blockedTableEndsTheRefreshAtTheLockTimeout_data();
    void blockedTableEndsTheRefreshAtTheLockTimeout();
    void blockedQueueRowIsNeverReportedAsSent_data();
    void blockedQueueRowIsNeverReportedAsSent();
    void pinCheckBehindABlockedRefreshIsAnswered();
    void fullHeartbeatIdentityIsLoggedOnceAndTheDashboardFills();

private:
    void startWindow(const QStringList &serverArgs = {});

    std::unique_ptr<MainWindowFixture> fx;
    std::unique_ptr<test::TdsServer> server;
    TTabbedForm *w = nullptr;
};

void WireLocksTest::initTestCase()
{
    QVERIFY(QFile::exists(test::TdsServer::script()));
}

void WireLocksTest::cleanup()
{
    unpinClock();
    fx.reset();
    server.reset();
    w = nullptr;
}

// Connected and shown at the tablet's size after its first refresh; the clock pinned, so that
// running durations do not change the picture between two runs.
void WireLocksTest::startWindow(const QStringList &serverArgs)
{
    pinClock(QDateTime(QDate(2026, 12, 17), QTime(9, 0, 0)));
    server = std::make_unique<test::TdsServer>(fx->folder(), serverArgs);
    useServer(*server, fx->folder());
    w = fx->createWindow();
    w->resize(1080, 1920);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->FormCreate();
    QVERIFY(fx->waitIdle());
    QCOMPARE(IsConnected, 1);
    QCOMPARE(text(w, QStringLiteral("TMSFNCButton1")), QStringLiteral("FA-100"));
}

void WireLocksTest::blockedTableEndsTheRefreshAtTheLockTimeout_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("failedStep");
    // The order row is the refresh's first read; the heartbeat its first statement of all.
    QTest::newRow("INFO") << QStringLiteral("INFO") << QStringLiteral("orderRow");
    QTest::newRow("WIFI_CHECK") << QStringLiteral("WIFI_CHECK") << QStringLiteral("heartbeat");
}

void WireLocksTest::blockedTableEndsTheRefreshAtTheLockTimeout()
{
    QFETCH(QString, table);
    QFETCH(QString, failedStep);
    MessageLog log;
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    startWindow();
    if (QTest::currentTestFailed())
        return;
    const QJsonObject before = w->dashboardSnapshot();
    const int heartbeats = fx->countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK"));
    // New values the blocked run must not show, and the next one must.
    fx->execMde(QStringLiteral("UPDATE INFO SET Auftrag_Nr = 'FA-200'"));
    fx->execMde(QStringLiteral("INSERT INTO Fertigungsauftraege (fertigungsauftragNr, Sec_Stueck, sensibel, "
                               "Menge_Ist, Mat_Nr) VALUES ('FA-200', 30, 0, 1000, 'ART-0815')"));
    server->command(QStringLiteral("block %1 %2").arg(table).arg(kBlockSeconds));

    bool done = false;
    RefreshResult result;
    QElapsedTimer clock;
    clock.start();
    w->DOUpdateMaschine([&](const RefreshResult &r) {
        result = r;
        done = true;
    });
    // The event loop runs while the database thread waits: a tap on another tab is handled.
    tapHeader(w, QStringLiteral("TabItem4"));
    QTRY_COMPARE_WITH_TIMEOUT(w->TabControl1->currentWidget(), w->element(QStringLiteral("TabItem4")), 5000);
    QVERIFY2(!done, "the refresh ended before the lock time-out: the table was not blocked");
    QTRY_VERIFY_WITH_TIMEOUT(done, kLockTimeoutMs + kMarginMs);
    const qint64 took = clock.elapsed();
    QVERIFY2(took >= kLockTimeoutMs, qPrintable(QString::number(took)));
    QVERIFY2(took < kLockTimeoutMs + kMarginMs, qPrintable(QString::number(took)));

    QVERIFY(result.failed);
    QCOMPARE(result.failedStep, failedStep);
    QVERIFY2(result.error.contains(QStringLiteral("Daten gesperrt, nach %1 ms").arg(kLockTimeoutMs)),
             qPrintable(result.error));
    QVERIFY2(server->log().contains(QStringLiteral("error 1222")), qPrintable(server->log().right(2000)));
    QCOMPARE(log.count(QStringLiteral("Aktualisierung abgebrochen")), 1);
    QCOMPARE(log.count(QStringLiteral("Daten gesperrt")), 1);
    // What the dashboard showed stays; no blocked heartbeat was written.
    const QJsonObject during = w->dashboardSnapshot();
    QVERIFY2(during == before, qPrintable(QString::fromUtf8(QJsonDocument(during).toJson(QJsonDocument::Compact))));
    QCOMPARE(fx->countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK")),
             heartbeats + (table == QLatin1String("WIFI_CHECK") ? 0 : 1));
    QCOMPARE(IsConnected, 1);

    // The writer lets go: the next tick refreshes normally, on the same session.
    server->command(QStringLiteral("block %1 0").arg(table));
    QSignalSpy applied(w, &TTabbedForm::refreshApplied);
    const int loginsBefore = server->logins();
    w->Timer1Timer();
    QVERIFY(fx->waitIdle());
    QTRY_VERIFY_WITH_TIMEOUT(applied.count() >= 1, kMarginMs);
    QCOMPARE(text(w, QStringLiteral("TMSFNCButton1")), QStringLiteral("FA-200"));
    QCOMPARE(text(w, QStringLiteral("Text6")), QStringLiteral("ART-0815"));
    QCOMPARE(w->lastCompleteRefresh(), now());
    QCOMPARE(fx->countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK")),
             heartbeats + (table == QLatin1String("WIFI_CHECK") ? 1 : 2));
    QCOMPARE(server->logins(), loginsBefore);
    QCOMPARE(log.count(QStringLiteral("Aktualisierung abgebrochen")), 1);
    QCOMPARE(fx->messages, QStringList());
}

void WireLocksTest::blockedQueueRowIsNeverReportedAsSent_data()
{
    QTest::addColumn<bool>("rowPresent"); // row 123 there: the UPDATE path, else the INSERT path
    QTest::newRow("row 123 present") << true;
    QTest::newRow("row 123 missing") << false;
}

void WireLocksTest::blockedQueueRowIsNeverReportedAsSent()
{
    QFETCH(bool, rowPresent);
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    fx->addHelpRequestRows(rowPresent);
    startWindow();
    if (QTest::currentTestFailed())
        return;
    tapHeader(w, QStringLiteral("TabItem4"));
    w->TMSFNCButton4Click();
    server->command(QStringLiteral("block email_server %1").arg(kBlockSeconds));

    auto *edit = w->element<QLineEdit>(QStringLiteral("Password"));
    QSignalSpy finished(w, &TTabbedForm::pinCheckFinished);
    type(edit, QStringLiteral("4711"));
    QVERIFY(finished.wait(kLockTimeoutMs + kMarginMs));
    QCOMPARE(fx->messages.size(), 1);
    QVERIFY2(fx->messages.first() != kSent, qPrintable(fx->messages.first()));
    QVERIFY2(fx->messages.first().contains(QStringLiteral("Daten gesperrt")), qPrintable(fx->messages.first()));
    QVERIFY(!edit->isHidden()); // the panel stays open with the code

    const QString korvanex = fx->folder() + QStringLiteral("/KORVANEX.sqlite");
    {
        test::SqliteFile k(korvanex);
        QCOMPARE(k.scalar(QStringLiteral("SELECT count(*) FROM email_server")).toInt(), rowPresent ? 2 : 1);
        QCOMPARE(k.scalar(QStringLiteral("SELECT count(*) FROM email_server WHERE V_Message LIKE '%Jörg Müller%'")).toInt(),
                 0);
    }

    // The writer lets go: the same code, typed again, sends, and its row is there once.
    server->command(QStringLiteral("block email_server 0"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    type(edit, QStringLiteral("1"));
    QVERIFY(finished.wait(kMarginMs));
    QCOMPARE(fx->messages.size(), 2);
    QCOMPARE(fx->messages.last(), kSent);
    test::SqliteFile k(korvanex);
    QCOMPARE(k.scalar(QStringLiteral("SELECT count(*) FROM email_server")).toInt(), 2);
    QCOMPARE(k.scalar(QStringLiteral("SELECT count(*) FROM email_server WHERE V_Message LIKE '%Jörg Müller%'")).toInt(),
             1);
    if (rowPresent)
        QVERIFY(k.scalar(QStringLiteral("SELECT V_Message FROM email_server WHERE sql_id = 123"))
                    .toString()
                    .contains(QStringLiteral("Mitarbeiter: Jörg Müller")));
}

void WireLocksTest::pinCheckBehindABlockedRefreshIsAnswered()
{
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    fx->execKorvanex(QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES ('4711', 'Jörg', 'Müller')"));
    fx->execKorvanex(QStringLiteral("INSERT INTO email_server (sql_id, Empfaenger) VALUES (123, 'alt')"));
    startWindow();
    if (QTest::currentTestFailed())
        return;
    tapHeader(w, QStringLiteral("TabItem4"));
    w->TMSFNCButton4Click();
    // The refresh waits on INFO, held far longer than any answer may take; the check queues
    // behind it on the database thread.
    server->command(QStringLiteral("block INFO %1").arg(kBlockSeconds));
    bool refreshDone = false;
    bool refreshFailed = false;
    w->DOUpdateMaschine([&](const RefreshResult &r) {
        refreshDone = true;
        refreshFailed = r.failed;
    });
    QSignalSpy finished(w, &TTabbedForm::pinCheckFinished);
    QElapsedTimer clock;
    clock.start();
    type(w->element<QLineEdit>(QStringLiteral("Password")), QStringLiteral("4711"));
    QVERIFY(!refreshDone);
    QVERIFY(finished.wait(kLockTimeoutMs + kMarginMs));
    const qint64 took = clock.elapsed();
    QVERIFY2(took < kLockTimeoutMs + kMarginMs, qPrintable(QString::number(took)));
    QVERIFY(refreshDone);
    QVERIFY(refreshFailed);
    QCOMPARE(fx->messages, QStringList{kSent});
    test::SqliteFile k(fx->folder() + QStringLiteral("/KORVANEX.sqlite"));
    QVERIFY(k.scalar(QStringLiteral("SELECT V_Message FROM email_server WHERE sql_id = 123"))
                .toString()
                .contains(QStringLiteral("Mitarbeiter: Jörg Müller")));
}

void WireLocksTest::fullHeartbeatIdentityIsLoggedOnceAndTheDashboardFills()
{
    MessageLog log;
    fx = std::make_unique<MainWindowFixture>();
    fx->addRunningMachine();
    fx->writeMachineFile("C05\r\n");
    // A plant whose WIFI_CHECK.sql_id is still an int identity, at its last number.
    QFile schema(qEnvironmentVariable("QUENLO_SOURCE_DIR") + QStringLiteral("/database/schema_mssql.sql"));
    QVERIFY(schema.open(QIODevice::ReadOnly));
    QString script = QString::fromUtf8(schema.readAll());
    const QString bigint = QStringLiteral("sql_id   bigint IDENTITY(1,1) NOT NULL CONSTRAINT PK_WIFI_CHECK");
    QVERIFY(script.contains(bigint));
    script.replace(bigint, QStringLiteral("sql_id   int IDENTITY(1,1) NOT NULL CONSTRAINT PK_WIFI_CHECK"));
    const QString intSchema = fx->folder() + QStringLiteral("/schema_int_identity.sql");
    {
        QFile out(intSchema);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(script.toUtf8());
    }
    fx->execMde(QStringLiteral("INSERT INTO WIFI_CHECK (sql_id, Datum, Maschine, Status, Aufruf) "
                               "VALUES (2147483647, '2026-12-16 08:00:00', 'C05', 'Start', 'DoUpdateMaschine')"));
    fx->execMde(QStringLiteral("INSERT INTO Archiv (Auftrag_Nr, Zaehler_Prod, Ablieferung, Datum_Ende) VALUES "
                               "('FA-100', 300, '2026-12-16 06:00:00', '2026-12-16 14:00:00')"));
    startWindow({QStringLiteral("--schema"), intSchema});
    if (QTest::currentTestFailed())
        return;
    const QString note = QStringLiteral("SQL-Server-Fehler 8115");
    QCOMPARE(log.count(note), 1);
    QVERIFY2(server->log().contains(QStringLiteral("error 8115")), qPrintable(server->log().right(2000)));

    for (int i = 0; i < 3; ++i) {
        RefreshResult result;
        w->DOUpdateMaschine([&result](const RefreshResult &r) { result = r; });
        QVERIFY(fx->waitIdle());
        QVERIFY2(!result.failed, qPrintable(result.failedStep + QStringLiteral(": ") + result.error));
        QVERIFY(result.complete);
        QVERIFY(result.dbaNote.contains(note));
    }
    // Every refresh filled the dashboard; the note was logged once, not per refresh.
    QCOMPARE(text(w, QStringLiteral("TMSFNCButton1")), QStringLiteral("FA-100"));
    QCOMPARE(text(w, QStringLiteral("Text6")), QStringLiteral("ART-4711"));
    QCOMPARE(log.count(note), 1);
    QCOMPARE(log.count(QStringLiteral("Aktualisierung abgebrochen")), 0);
    QCOMPARE(fx->countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK")), 1);
    QCOMPARE(fx->messages, QStringList());
}

QUENLO_TEST_MAIN(WireLocksTest)
#include "tst_wire_locks.moc"
