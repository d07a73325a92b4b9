// Start-up, the connection warning and its counter, the refresh timer, and a window that
// keeps working while a connection attempt hangs.
#include "app/clock.h"
#include "app/globalvars.h"
#include "app/settings.h"
#include "elements/markupbutton.h"
#include "elements/textelement.h"
#include "main_window/applywrites.h"
#include "support/hanging_server.h"
#include "support/programs.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace quenlo;
using quenlo::testing::HangingServer;
using quenlo::testing::MainWindowFixture;

namespace {
// QString::number ignores the default locale, so 3600 is expected as "3600" without a German
// thousands separator. The lines are joined by CR LF, and a text with plain LF would not compare
// equal.
QString warning(int n)
{
    return QStringLiteral("ACHTUNG !\r\nProbleme beim Verbindungsaufbau zur Datenbank !\r\nVerbindungsversuch: ") +
           QString::number(n);
}

// Collects the warnings logged while it lives.
class WarningLog
{
public:
    // Qt calls the handler as a plain function without an object, so the static pointer is its
    // only way to this instance. It is set before the handler is installed, so the first message
    // already finds the list. Because the pointer is shared, only one WarningLog may live at a
    // time.
    WarningLog() { s_lines = &lines; m_previous = qInstallMessageHandler(&WarningLog::handle); }
    // The previous handler goes back in first. Only then is the pointer cleared, so later messages
    // take the normal route and do not reach a list that is about to be destroyed.
    ~WarningLog()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // Nothing is passed on to the previous handler: warnings end up in the list only, and
        // messages of other types are dropped while the log lives.
        if (type == QtWarningMsg && s_lines)
            s_lines->append(message);
    }
    static inline QStringList *s_lines = nullptr;
    QtMessageHandler m_previous;
};

QString text(TTabbedForm *w, const char *name)
{
    auto *t = w->element<TextElement>(QString::fromLatin1(name));
    // The placeholder turns an element that is not found into a readable comparison failure
    // instead of a null pointer access.
    return t ? t->text() : QStringLiteral("<missing>");
}
} // namespace

// Each test builds its own fixture and then reads the program's globals, such as IsConnected and
// VCounter. With the default executor a test must call waitIdle() before it looks at results of
// database work; with Mode::Inline the tests check straight after the call.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Qt Test runs init() and cleanup() around every test function and every data row. Locale
        // and time are therefore fixed before any window exists, and the pinned clock is released
        // even when a test fails.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        pinClock(QDateTime(QDate(2026, 12, 17), QTime(10, 0, 0)));
    }
    void cleanup() { unpinClock(); }

    void formCreate_setsDesignStateMachineAndTimer_data()
    {
        QTest::addColumn<QByteArray>("file");
        // An empty file and a missing file both give an empty machine name but differ in the
        // expected font size, so the file's bytes alone cannot describe the row.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("machine");
        QTest::newRow("one line") << QByteArray("C05\r\n") << true << QStringLiteral("C05");
        // Only white space at the two ends is removed. The CR LF between the lines stays part of
        // the machine name.
        QTest::newRow("two lines") << QByteArray("C05\r\nX\r\n") << true << QStringLiteral("C05\r\nX");
        QTest::newRow("blanks around") << QByteArray("  C05 \t\r\n") << true << QStringLiteral("C05");
        QTest::newRow("empty file") << QByteArray() << true << QString();
        QTest::newRow("no file") << QByteArray() << false << QString();
    }
    void formCreate_setsDesignStateMachineAndTimer()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, exists);
        QFETCH(QString, machine);
        MainWindowFixture fx;
        if (exists)
            fx.writeMachineFile(file);
        TTabbedForm *w = fx.createWindow();
        auto *button = w->element<MarkupButton>(QStringLiteral("TMSFNCButton2"));
        QVERIFY(button);
        // Read before FormCreate, because the row without a file expects this size to be left
        // alone. Every row with a file, the empty one included, expects 28.
        const int designSize = button->fontSize();
        w->FormCreate();

        // The checks from here to the piece counts run before waitIdle(), so they cover what
        // FormCreate has set by the time it returns. The connection result is looked at only
        // afterwards.
        QCOMPARE(GlobMaschine, machine);
        QCOMPARE(button->plainText(), machine);
        QCOMPARE(button->fontSize(), exists ? 28 : designSize);
        QVERIFY(w->Timer1->isActive());
        QCOMPARE(w->Timer1->interval(), 10000);
        QCOMPARE(VCounter, 0);
        for (const char *name : {"Gteile", "GZustand", "GSchrott", "S0Teile", "S0Zustand", "S0Schrott"})
            QCOMPARE(text(w, name), QStringLiteral("0 Stk."));
        QVERIFY(fx.waitIdle());
        QCOMPARE(IsConnected, 1);
        QCOMPARE(w->TabControl1->currentWidget()->objectName(), QStringLiteral("TabItem1"));
    }

    void formCreate_raisesValueTextsInOrder()
    {
        MainWindowFixture fx;
        TTabbedForm *w = fx.createWindow();
        w->FormCreate();
        QVERIFY(fx.waitIdle());
        // With no machine row the refresh writes only the buttons, so the stacking is
        // FormCreate's: its raised elements last, in its order.
        const QStringList expected = {"Gteile", "GZustand", "GSchrott", "S0Teile", "S0Zustand", "S0Schrott",
                                      "S1Schrott", "S1Zustand", "S1Teile", "S2Schrott", "S2Zustand", "S2Teile",
                                      "Soll", "Ist", "Rest", "I_Prozent", "R_Prozent"};
        QWidget *page = w->element(QStringLiteral("TabItem1"));
        QStringList order;
        // Non-widget children and unnamed widgets are left out. QWidget::raise() moves a widget to
        // the end of its parent's child list, so the raised elements must be the last 17 names, in
        // the order of the calls.
        for (QObject *c : page->children())
            if (c->isWidgetType() && !c->objectName().isEmpty())
                order << c->objectName();
        QCOMPARE(order.mid(order.size() - expected.size()), expected);
    }

    void failedConnect_showsWarningWithCounter()
    {
        // The first flag stands for the MDE database and the second for KORVANEX. With both false,
        // neither can be opened.
        MainWindowFixture fx(false, false);
        TTabbedForm *w = fx.createWindow();
        w->FormCreate();
        QVERIFY(fx.waitIdle());
        QCOMPARE(IsConnected, 0);
        QCOMPARE(VCounter, 1);
        QCOMPARE(text(w, "Text1"), warning(1));
        // A failed start-up still tries the heartbeat; nothing else shows an error.
        QVERIFY(fx.messages.isEmpty());

        // Start-up has used attempt 1, so the three ticks must show 2, 3 and 4. Waiting after each
        // tick lets that attempt finish before the next one begins.
        for (int i = 2; i <= 4; ++i) {
            w->Timer1Timer();
            QVERIFY(fx.waitIdle());
            QCOMPARE(text(w, "Text1"), warning(i));
        }
    }

    void counter_wrapsAfter3600()
    {
        MainWindowFixture fx(false, false);
        TTabbedForm *w = fx.createWindow(db::Executor::Mode::Inline);
        // Starting just below the limit saves 3599 attempts. The next failure counts to 3600,
        // shows that number and only then resets the counter to 0, so the failure after it shows 1
        // and the text never shows 0.
        VCounter = 3599;
        w->DBConnectSQL();
        QCOMPARE(text(w, "Text1"), warning(3600));
        QCOMPARE(VCounter, 0);
        w->DBConnectSQL();
        QCOMPARE(text(w, "Text1"), warning(1));
        QCOMPARE(VCounter, 1);
    }

    void partialConnect_keepsFirstAndRetriesSecond()
    {
        MainWindowFixture fx(true, false);
        TTabbedForm *w = fx.createWindow(db::Executor::Mode::Inline);
        w->DBConnectSQL();
        // One open database out of two still counts as a failed attempt: the flag stays 0 and the
        // counter advances.
        QCOMPARE(IsConnected, 0);
        QCOMPARE(VCounter, 1);

        // Both start with the opposite of the expected value, so the checks fail if the job never
        // runs. The job writes to these locals by reference, which relies on Inline mode having
        // run it before the checks.
        bool mdeOpen = false, korvanexOpen = true;
        w->executor()->submit<int>(
            [&](db::Databases &dbs) {
                mdeOpen = dbs.mde.isOpen();
                korvanexOpen = dbs.korvanex.isOpen();
                return 0;
            },
            w, [](int) {});
        QVERIFY(mdeOpen);
        QVERIFY(!korvanexOpen);

        // The second database appears: the next attempt succeeds; the open one was not reopened,
        // which shows in a temporary table, which lives only as long as its connection.
        w->executor()->submit<int>(
            [](db::Databases &dbs) {
                QSqlQuery(dbs.mde.handle()).exec(QStringLiteral("CREATE TEMP TABLE this_connection (x)"));
                return 0;
            },
            w, [](int) {});
        MainWindowFixture other{MainWindowFixture::FilesOnly{}};
        // QFile::copy does not overwrite and returns false if the target exists, so this also
        // confirms that the second database was absent until now.
        QVERIFY(QFile::copy(other.folder() + QStringLiteral("/KORVANEX.sqlite"), fx.folder() + QStringLiteral("/KORVANEX.sqlite")));
        // Copies the current settings and changes only the server, so that the next attempt looks
        // in the folder that now holds both files.
        setSettings([&] {
            Settings s = settings();
            s.server = fx.folder();
            return s;
        }());
        w->DBConnectSQL();
        QCOMPARE(IsConnected, 1);
        // Success neither advances nor clears the counter; it keeps the 1 from the failed attempt.
        QCOMPARE(VCounter, 1);
        bool sameConnection = false;
        w->executor()->submit<int>(
            [&](db::Databases &dbs) {
                // The query succeeds even though the table is empty; it fails only if the table is
                // gone, that is, if the connection was replaced.
                sameConnection = QSqlQuery(dbs.mde.handle()).exec(QStringLiteral("SELECT x FROM this_connection"));
                return 0;
            },
            w, [](int) {});
        QVERIFY(sameConnection);
    }

    void laterTickConnects_andRefreshesInTheSameTick()
    {
        MainWindowFixture fx(false, false);
        fx.writeMachineFile("C05\r\n");
        TTabbedForm *w = fx.createWindow();
        w->FormCreate();
        QVERIFY(fx.waitIdle());
        QCOMPARE(IsConnected, 0);

        MainWindowFixture good{MainWindowFixture::FilesOnly{}};
        good.addRunningMachine();
        // The settings change while the window lives, so the next attempt has to pick up the new
        // server without a restart.
        setSettings([&] {
            Settings s = settings();
            s.server = good.folder();
            return s;
        }());
        int refreshes = 0;
        connect(w, &TTabbedForm::refreshApplied, this, [&refreshes]() { ++refreshes; });
        w->Timer1Timer();
        QVERIFY(fx.waitIdle());
        QCOMPARE(IsConnected, 1);
        // One tick must do both steps, connecting and then refreshing, and apply the refresh
        // exactly once.
        QCOMPARE(refreshes, 1);
        QCOMPARE(w->element<MarkupButton>(QStringLiteral("TMSFNCButton1"))->plainText(), QStringLiteral("FA-100"));
        QVERIFY(text(w, "Text1").startsWith(QStringLiteral("P\r\nProduktion\r\nZustand seit: ")));
        // Connected for good: the next tick refreshes without connecting again.
        const int before = good.countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK"));
        w->Timer1Timer();
        QVERIFY(fx.waitIdle());
        // A refreshing tick leaves one row in WIFI_CHECK, which makes the row count a measure of
        // refreshes. The unchanged VCounter below shows that no further attempt has failed.
        QCOMPARE(good.countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK")), before + 1);
        QCOMPARE(VCounter, 1);
    }

    void tick_startsNoSecondRefreshWhileOneIsInFlight()
    {
        MainWindowFixture fx;
        fx.addRunningMachine();
        fx.writeMachineFile("C05\r\n");
        TTabbedForm *w = fx.createWindow();
        w->FormCreate();
        QVERIFY(fx.waitIdle());
        const int before = fx.countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK"));
        // The three ticks follow each other without a return to the event loop, so the first
        // refresh is still pending at the second and third. One new row, not three, shows that
        // those two were skipped.
        w->Timer1Timer();
        QVERIFY(w->isRefreshing());
        w->Timer1Timer();
        w->Timer1Timer();
        QVERIFY(fx.waitIdle());
        QCOMPARE(fx.countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK")), before + 1);
    }

    void failedRefresh_logsStepAndError()
    {
        MainWindowFixture fx;
        fx.addRunningMachine();
        fx.writeMachineFile("C05\r\n");
        Settings s = settings();
        // Gives the settings a recognisable password, so that the check on the log line below has
        // something to look for.
        s.passwordSource = test::writePasswordFile(fx.folder() + QStringLiteral("/pw"), QStringLiteral("Geheim-4711"));
        setSettings(s);
        TTabbedForm *w = fx.createWindow(db::Executor::Mode::Inline);
        w->FormCreate();
        // The table is dropped only after start-up, so that the refresh called below is the one
        // that fails. The log also begins after start-up and does not count earlier warnings.
        fx.execKorvanex(QStringLiteral("DROP TABLE Wartungen"));

        WarningLog log;
        w->DOUpdateMaschine();
        // QCOMPARE leaves the test on a mismatch, so lines[0] below is never read from an empty
        // list.
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines[0].contains(QStringLiteral("maintenanceMark")), qPrintable(log.lines[0]));
        QVERIFY2(log.lines[0].contains(QStringLiteral("Wartungen")), qPrintable(log.lines[0]));
        QVERIFY(!log.lines[0].contains(QStringLiteral("Geheim")));
        // The timer drops the error: no message box.
        QVERIFY(fx.messages.isEmpty());
    }

    void writeToUnknownElement_isLoggedOnce()
    {
#ifndef QT_NO_DEBUG
        QSKIP("a debug build asserts on an unknown element name");
#else
        MainWindowFixture fx;
        TTabbedForm *w = fx.createWindow(db::Executor::Mode::Inline);
        QWidget *page = w->element(QStringLiteral("TabItem1"));
        // The first name lacks the final "e" and matches no element, while the second is real. The
        // unknown one comes first to show that it does not stop the writes after it.
        const ElementWrites writes = {writeText(QStringLiteral("Gteil"), QStringLiteral("1 Stk.")),
                                      writeText(QStringLiteral("Gteile"), QStringLiteral("2 Stk."))};
        WarningLog log;
        QCOMPARE(applyElementWrites(page, writes), 1);
        // Applying the same batch again returns the same value but must not add a second log line.
        QCOMPARE(applyElementWrites(page, writes), 1);
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines[0].contains(QStringLiteral("Gteil")), qPrintable(log.lines[0]));
        QCOMPARE(text(w, "Gteile"), QStringLiteral("2 Stk."));
#endif
    }

    void hangingServer_windowKeepsProcessingEvents()
    {
        if (!testing::freeTdsInstalled())
            QSKIP("the FreeTDS ODBC driver is not installed");
        HangingServer server;
        QVERIFY(server.isListening());

        MainWindowFixture fx;
        server.pointSettingsHere();
        TTabbedForm *w = fx.createWindow();
        w->show();

        QElapsedTimer clock;
        clock.start();
        // The call must return while the attempt is still running; otherwise the isConnecting()
        // check right after it fails.
        w->DBConnectSQL();
        QVERIFY(w->isConnecting());
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&ticks]() { ++ticks; });
        ticker.start(100);
        // While the attempt hangs the UI thread serves its events: timers fire, tabs switch.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 10, 5000);
        // Ten ticks of 100 ms take about a second. They prove something only if the attempt is
        // still open at this point, hence the second check.
        QVERIFY(w->isConnecting());
        w->TabControl1->setCurrentIndex(1);
        QCoreApplication::processEvents();
        QCOMPARE(w->TabControl1->currentIndex(), 1);
        // Shows that the client really reached the server and is being held there, rather than
        // having been refused at once.
        QVERIFY(!server.held().isEmpty());

        // The attempt gives up within the login time-out and the warning appears.
        QTRY_VERIFY_WITH_TIMEOUT(!w->isConnecting(), 40000);
        // The clock has run since before DBConnectSQL, so this limits the whole attempt, while the
        // wait above starts its own 40 seconds later.
        QVERIFY(clock.elapsed() < 40000);
        QCOMPARE(IsConnected, 0);
        QCOMPARE(text(w, "Text1"), warning(1));
        QVERIFY(!text(w, "Text1").contains(QStringLiteral("not-a-secret")));
    }

    void tabTaps_setTheTimer()
    {
        MainWindowFixture fx;
        TTabbedForm *w = fx.createWindow();
        w->FormCreate();
        QVERIFY(fx.waitIdle());
        auto select = [&](const char *name) {
            w->TabControl1->setCurrentWidget(w->element(QString::fromLatin1(name)));
            // The tab is switched first and the handler called by hand afterwards, so that OnClick
            // finds the new tab current.
            w->OnClick();
            QVERIFY(fx.waitIdle());
        };
        select("TabItem4");
        QVERIFY(!w->Timer1->isActive());
        // Leaving the first tab clears the interval as well as stopping the timer. Coming back
        // must therefore set 10000 again, which is why the interval is checked there too.
        QCOMPARE(w->Timer1->interval(), 0);
        select("TabItem1");
        QVERIFY(w->Timer1->isActive());
        QCOMPARE(w->Timer1->interval(), 10000);
        select("TabItem2");
        QVERIFY(!w->Timer1->isActive());
        QCOMPARE(w->Timer1->interval(), 0);
    }

    void snapshot_printsTheDashboardAsJson()
    {
        const QString binary = quenlo::test::buildProgram(QStringLiteral("quenlo"));
        if (!QFile::exists(binary))
            QSKIP("the quenlo program is not built");
        MainWindowFixture fx;
        fx.addRunningMachine();
        fx.writeMachineFile("C05\r\n");
        const QString ini = fx.folder() + QStringLiteral("/quenlo.ini");
        {
            // The inner block destroys the QFile, which flushes and closes it before the program
            // reads the settings.
            QFile f(ini);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[database]\ndriver=sqlite\nserver=" + fx.folder().toUtf8() + "\n[machine]\nfile=" +
                    fx.machineFile().toUtf8() + "\n");
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the child process create its window on a machine without a
        // display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(binary, {QStringLiteral("--config"), ini, QStringLiteral("--snapshot")});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // Standard output must hold the JSON and nothing else. Any extra text makes the parse
        // fail, which leaves an empty object, and the comparisons below then fail.
        const QJsonObject json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(json.value(QStringLiteral("TMSFNCButton2")).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("C05"));
        QCOMPARE(json.value(QStringLiteral("TMSFNCButton1")).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("FA-100"));
        QCOMPARE(json.value(QStringLiteral("Rectangle2")).toObject().value(QStringLiteral("fill")).toString(),
                 QStringLiteral("#FF98FB98"));
        QCOMPARE(json.value(QStringLiteral("Text1")).toObject().value(QStringLiteral("valign")).toString(),
                 QStringLiteral("center"));
        QCOMPARE(json.value(QStringLiteral("S0Teile")).toObject().value(QStringLiteral("text")).toString(),
                 QStringLiteral("125 Stk."));
        QCOMPARE(json.value(QStringLiteral("R2")).toObject().value(QStringLiteral("visible")).toBool(), false);

        // Settings that cannot be read: exit code 1 and a message.
        QProcess bad;
        bad.setProcessEnvironment(env);
        // This file is never created, so reading the settings fails. The message is expected on
        // standard error, apart from the channel that carries the JSON.
        bad.start(binary, {QStringLiteral("--config"), fx.folder() + QStringLiteral("/missing.ini"),
                           QStringLiteral("--snapshot")});
        QVERIFY(bad.waitForFinished(60000));
        QCOMPARE(bad.exitCode(), 1);
        QVERIFY(!bad.readAllStandardError().isEmpty());
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a source file. The
// generated code also lets Qt Test find the private slots.
QUENLO_TEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
