// The terminal while its database is away: the freshness mark and the veil over the dashboard
// on a pinned clock, in the window and in the snapshot, with the timer stopped by other tabs and
// the selection window; and one connect at a time against a server that never answers.
#include "app/clock.h"
#include "app/globalvars.h"
#include "app/messages.h"
#include "app/settings.h"
#include "dashboard/elementnames.h"
#include "document_viewer/documentviewer.h"
#include "elements/markupbutton.h"
#include "elements/textelement.h"
#include "machine_select/entrylist.h"
#include "machine_select/tform1.h"
#include "main_window/ttabbedform.h"
#include "support/hanging_server.h"
#include "support/programs.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

using quenlo::testing::HangingServer;
using quenlo::testing::MainWindowFixture;
using quenlo::testing::tapHeader;
using Mode = quenlo::db::Executor::Mode;
namespace el = quenlo::el;

namespace {

const QDateTime kT0(QDate(2026, 12, 17), QTime(9, 4, 5));
const QString kStale = QStringLiteral("Keine aktuellen Daten \u2013 Stand 09:04:05");
const QString kNoData = QStringLiteral("Noch keine Daten");

QJsonObject markOf(const QJsonObject &snapshot)
{
    return snapshot.value(el::Freshness).toObject();
}

QJsonObject veilOf(const QJsonObject &snapshot)
{
    return snapshot.value(el::FreshnessVeil).toObject();
}

QJsonObject withoutMarkAndVeil(QJsonObject snapshot)
{
    snapshot.remove(el::Freshness);
    snapshot.remove(el::FreshnessVeil);
    return snapshot;
}

// The veil over the dashboard: set by the program, and actually lying over the page.
bool dimmed(TTabbedForm *w)
{
    return veilOf(w->dashboardSnapshot()).value(QStringLiteral("visible")).toBool();
}

// The inline window on a running machine "C05" with the clock pinned at kT0, shown and past
// its first refresh; null if it got no further.
TTabbedForm *shownAfterFirstRefresh(MainWindowFixture &fx)
{
    fx.writeMachineFile("C05\r\n");
    fx.addRunningMachine();
    quenlo::pinClock(kT0);
    return fx.createShownWindow(Mode::Inline);
}

// The window's pixel at a point of one of its elements.
QRgb pixelAt(TTabbedForm *w, const QString &name, QPoint inElement)
{
    return w->grab().toImage().pixel(w->element(name)->mapTo(w, inElement));
}

} // namespace

class TestOutage : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { quenlo::unpinClock(); }
    void freshness_afterStartUp_data();
    void freshness_afterStartUp();
    void freshness_turnsStaleAndBack();
    void freshness_noMarkAfterAnotherTab_data();
    void freshness_noMarkAfterAnotherTab();
    void freshness_noMarkAroundTheSelectionWindow_data();
    void freshness_noMarkAroundTheSelectionWindow();
    void veil_dimsTheDashboardButNotTheMark();
    void snapshot_showsTheMarkAndVeilOnlyWithoutData();
    void oneConnectAtATime();
};

void TestOutage::freshness_afterStartUp_data()
{
    QTest::addColumn<bool>("withFiles");
    QTest::addColumn<bool>("machineRow");
    QTest::addColumn<bool>("visible");
    QTest::newRow("good database") << true << true << false;
    QTest::newRow("no database") << false << false << true;
    // The design's placeholder state text would pass for a live one.
    QTest::newRow("no row for the machine") << true << false << true;
}

void TestOutage::freshness_afterStartUp()
{
    QFETCH(bool, withFiles);
    QFETCH(bool, machineRow);
    QFETCH(bool, visible);

    MainWindowFixture fx(withFiles, withFiles);
    fx.writeMachineFile("C05\r\n");
    if (machineRow)
        fx.addRunningMachine();
    quenlo::pinClock(kT0);
    TTabbedForm *w = fx.createWindow(Mode::Inline);
    auto *mark = w->element<quenlo::TextElement>(el::Freshness);
    QVERIFY(mark);
    // Before the first refresh there are no data.
    QVERIFY(!mark->isHidden());
    QCOMPARE(mark->text(), kNoData);

    w->FormCreate();
    QVERIFY(fx.waitIdle());
    QCoreApplication::processEvents();
    QCOMPARE(!mark->isHidden(), visible);
    if (visible)
        QCOMPARE(mark->text(), kNoData);
    QCOMPARE(w->lastCompleteRefresh(), visible ? QDateTime() : kT0);
    QCOMPARE(markOf(w->dashboardSnapshot()).value(QStringLiteral("visible")).toBool(), visible);
    QCOMPARE(dimmed(w), visible);
}

void TestOutage::freshness_turnsStaleAndBack()
{
    MainWindowFixture fx;
    fx.writeMachineFile("C05\r\n");
    fx.addRunningMachine();
    quenlo::pinClock(kT0);
    TTabbedForm *w = fx.createWindow(Mode::Inline);
    auto *mark = w->element<quenlo::TextElement>(el::Freshness);
    w->FormCreate();
    QVERIFY(fx.waitIdle());
    QVERIFY(mark->isHidden());
    QVERIFY(!dimmed(w));
    const QJsonObject fresh = w->dashboardSnapshot();

    // 2.5 intervals of the 10 s timer.
    quenlo::pinClock(kT0.addMSecs(24999));
    w->updateFreshness();
    QVERIFY(mark->isHidden());
    QVERIFY(!dimmed(w));
    quenlo::pinClock(kT0.addSecs(25));
    w->updateFreshness();
    QVERIFY(!mark->isHidden());
    QVERIFY(dimmed(w));
    QCOMPARE(mark->text(), kStale);
    QCOMPARE(markOf(w->dashboardSnapshot()).value(QStringLiteral("text")).toString(), kStale);
    QCOMPARE(markOf(w->dashboardSnapshot()).value(QStringLiteral("fill")).toString(), QStringLiteral("#FFFF0000"));
    // The mark and the veil change nothing else on the dashboard.
    QCOMPARE(withoutMarkAndVeil(w->dashboardSnapshot()), withoutMarkAndVeil(fresh));

    // The database loses a table: every refresh fails, for hours; "Stand" stays the last success.
    fx.execMde(QStringLiteral("ALTER TABLE Fertigungsauftraege RENAME TO Fertigungsauftraege_weg"));
    for (int hour = 1; hour <= 3; ++hour) {
        quenlo::pinClock(kT0.addSecs(3600 * hour));
        w->Timer1Timer();
        QVERIFY(fx.waitIdle());
        QCoreApplication::processEvents();
        QVERIFY(!mark->isHidden());
        QCOMPARE(mark->text(), kStale);
        QVERIFY(dimmed(w));
    }

    // Back again: the next refresh that runs through hides it.
    fx.execMde(QStringLiteral("ALTER TABLE Fertigungsauftraege_weg RENAME TO Fertigungsauftraege"));
    quenlo::pinClock(kT0.addSecs(4 * 3600));
    w->Timer1Timer();
    QVERIFY(fx.waitIdle());
    QCoreApplication::processEvents();
    QVERIFY(mark->isHidden());
    QVERIFY(!dimmed(w));
    QCOMPARE(w->lastCompleteRefresh(), kT0.addSecs(4 * 3600));

    // After a save the timer runs every second: 2.5 s then count.
    w->setTimer(true, 1000);
    quenlo::pinClock(kT0.addSecs(4 * 3600).addMSecs(2500));
    w->updateFreshness();
    QVERIFY(!mark->isHidden());
    QVERIFY(dimmed(w));
}

void TestOutage::freshness_noMarkAfterAnotherTab_data()
{
    QTest::addColumn<QString>("tab");
    QTest::addColumn<int>("awaySeconds");
    QTest::newRow("article, 30 s") << QString(el::TabItem2) << 30;
    QTest::newRow("drawing, 30 s") << QString(el::TabItem3) << 30;
    QTest::newRow("help, 30 s") << QString(el::TabItem4) << 30;
    QTest::newRow("help, an hour") << QString(el::TabItem4) << 3600;
}

// Another tab stops the timer; coming back starts it, and the ticks missed meanwhile are no
// sign of trouble. A database that stays silent after the return is still marked.
void TestOutage::freshness_noMarkAfterAnotherTab()
{
    QFETCH(QString, tab);
    QFETCH(int, awaySeconds);

    MainWindowFixture fx;
    TTabbedForm *w = shownAfterFirstRefresh(fx);
    QVERIFY(w);
    auto *mark = w->element<quenlo::TextElement>(el::Freshness);
    QVERIFY(mark->isHidden());

    tapHeader(w, tab);
    QVERIFY(fx.waitIdle());
    QVERIFY(!w->Timer1->isActive());
    const QDateTime back = kT0.addSecs(awaySeconds);
    quenlo::pinClock(back);
    w->updateFreshness();
    QVERIFY(mark->isHidden());
    QVERIFY(!dimmed(w));

    tapHeader(w, QString(el::TabItem1));
    QVERIFY(w->Timer1->isActive());
    QVERIFY(mark->isHidden());
    QVERIFY(!dimmed(w));
    // The first tick is due 10 s after the tap; until then, and a while after, nothing shows.
    for (const int ms : {10000, 24999}) {
        quenlo::pinClock(back.addMSecs(ms));
        w->updateFreshness();
        QVERIFY2(mark->isHidden(), qPrintable(mark->text()));
        QVERIFY(!dimmed(w));
    }
    // 2.5 intervals after the return without a completed refresh: that is an outage.
    quenlo::pinClock(back.addSecs(25));
    w->updateFreshness();
    QVERIFY(!mark->isHidden());
    QCOMPARE(mark->text(), kStale);
    QVERIFY(dimmed(w));
}

void TestOutage::freshness_noMarkAroundTheSelectionWindow_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("closed with its close button") << false;
    QTest::newRow("machine saved") << true;
}

void TestOutage::freshness_noMarkAroundTheSelectionWindow()
{
    QFETCH(bool, save);

    MainWindowFixture fx;
    TTabbedForm *w = shownAfterFirstRefresh(fx);
    QVERIFY(w);
    auto *mark = w->element<quenlo::TextElement>(el::Freshness);
    TForm1 selection(w);
    selection.FormCreate();
    QVERIFY(fx.waitIdle());
    QVERIFY(mark->isHidden());

    w->element<quenlo::MarkupButton>(el::TMSFNCButton2)->click();
    QVERIFY(QTest::qWaitForWindowActive(&selection));
    QVERIFY(fx.waitIdle());
    QVERIFY(!w->Timer1->isActive());
    // The setter takes his time: the dashboard behind the window stays unmarked.
    const QDateTime closing = kT0.addSecs(5 * 60);
    for (const int seconds : {25, 60, 5 * 60}) {
        quenlo::pinClock(kT0.addSecs(seconds));
        w->updateFreshness();
        QVERIFY2(mark->isHidden(), qPrintable(mark->text()));
        QVERIFY(!dimmed(w));
    }

    if (save) {
        selection.Memo2->setPlainText(QStringLiteral("C05"));
        selection.Button1->click();
    } else {
        selection.close();
    }
    QVERIFY(fx.waitIdle());
    QCoreApplication::processEvents();
    QVERIFY(selection.isHidden());
    QVERIFY(mark->isHidden());
    QVERIFY(!dimmed(w));
    QCOMPARE(w->lastCompleteRefresh(), save ? closing : kT0);
    if (save) {
        // Saved: the one-second timer runs, and its silence is marked after 2.5 s.
        QCOMPARE(w->Timer1->interval(), 1000);
        quenlo::pinClock(closing.addMSecs(2499));
        w->updateFreshness();
        QVERIFY(mark->isHidden());
        quenlo::pinClock(closing.addMSecs(2500));
        w->updateFreshness();
        QVERIFY(!mark->isHidden());
        QCOMPARE(mark->text(), QStringLiteral("Keine aktuellen Daten \u2013 Stand 09:09:05"));
        QVERIFY(dimmed(w));
    }
}

// The veil greys the dashboard, over whatever a refresh brought to the front, but not the mark
// and not on other tabs; taps reach the dashboard through it; the next completed refresh lifts it.
void TestOutage::veil_dimsTheDashboardButNotTheMark()
{
    MainWindowFixture fx;
    TTabbedForm *w = shownAfterFirstRefresh(fx);
    QVERIFY(w);
    QCoreApplication::processEvents();
    auto *mark = w->element<quenlo::TextElement>(el::Freshness);
    QWidget *veil = w->element(el::FreshnessVeil);
    QVERIFY(veil);
    QVERIFY(veil->isHidden());

    // A value text the refresh raised, its white background, and the red of the mark.
    const QString value = QString(el::Gteile);
    const QPoint valueCorner(2, 2);
    const QRgb liveValue = pixelAt(w, value, valueCorner);
    const QPoint panel(4, 4);
    const QRgb livePanel = pixelAt(w, QString(el::Rectangle7), panel);

    // The database goes away: two ticks fail, and 2.5 intervals on the mark shows.
    fx.execMde(QStringLiteral("ALTER TABLE Fertigungsauftraege RENAME TO Fertigungsauftraege_weg"));
    for (const int seconds : {10, 20, 25}) {
        quenlo::pinClock(kT0.addSecs(seconds));
        w->Timer1Timer();
        QVERIFY(fx.waitIdle());
        QCoreApplication::processEvents();
    }
    QVERIFY(!mark->isHidden());
    QVERIFY(!veil->isHidden());
    const auto darker = [](QRgb dim, QRgb live) {
        return qGray(dim) + 20 < qGray(live) && qAlpha(dim) == 255;
    };
    QVERIFY(darker(pixelAt(w, value, valueCorner), liveValue));
    QVERIFY(darker(pixelAt(w, QString(el::Rectangle7), panel), livePanel));
    QCOMPARE(QColor(pixelAt(w, QString(el::Freshness), QPoint(3, 3))), QColor(Qt::red));

    // Taps go through to the machine button.
    auto *machine = w->element<quenlo::MarkupButton>(el::TMSFNCButton2);
    QCOMPARE(w->childAt(machine->mapTo(w, machine->rect().center())), machine);

    // Not over the maintenance grid; over the dashboard again when it comes back.
    w->TabControl1->setCurrentWidget(w->element(el::TabItem5));
    QCoreApplication::processEvents();
    QVERIFY(veil->isHidden());
    QVERIFY(dimmed(w));
    w->TabControl1->setCurrentWidget(w->element(el::TabItem1));
    QCoreApplication::processEvents();
    QVERIFY(!veil->isHidden());
    QVERIFY(darker(pixelAt(w, value, valueCorner), liveValue));

    // Back again: the next refresh that runs through lifts it.
    fx.execMde(QStringLiteral("ALTER TABLE Fertigungsauftraege_weg RENAME TO Fertigungsauftraege"));
    quenlo::pinClock(kT0.addSecs(30));
    w->Timer1Timer();
    QVERIFY(fx.waitIdle());
    QCoreApplication::processEvents();
    QVERIFY(mark->isHidden());
    QVERIFY(veil->isHidden());
    QCOMPARE(pixelAt(w, QString(el::Rectangle7), panel), livePanel);
}

void TestOutage::snapshot_showsTheMarkAndVeilOnlyWithoutData()
{
    const QString binary = quenlo::test::buildProgram(QStringLiteral("quenlo"));
    if (!QFile::exists(binary))
        QSKIP("the quenlo program is not built");
    MainWindowFixture fx;
    fx.addRunningMachine();
    fx.writeMachineFile("C05\r\n");
    const auto snapshot = [&](const QString &server) {
        const QString ini = fx.folder() + QStringLiteral("/quenlo.ini");
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QJsonObject();
        f.write("[database]\ndriver=sqlite\nserver=" + server.toUtf8() + "\n[machine]\nfile=" + fx.machineFile().toUtf8()
                + "\n");
        f.close();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(binary, {QStringLiteral("--config"), ini, QStringLiteral("--snapshot")});
        p.waitForFinished(60000);
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    };

    const QJsonObject goodAll = snapshot(fx.folder());
    const QJsonObject good = markOf(goodAll);
    QCOMPARE(good.value(QStringLiteral("visible")).toBool(), false);
    QCOMPARE(veilOf(goodAll).value(QStringLiteral("visible")), QJsonValue(false));
    const QJsonObject missingAll = snapshot(fx.folder() + QStringLiteral("/gibt-es-nicht"));
    const QJsonObject missing = markOf(missingAll);
    QCOMPARE(missing.value(QStringLiteral("visible")).toBool(), true);
    QCOMPARE(missing.value(QStringLiteral("text")).toString(), kNoData);
    QCOMPARE(veilOf(missingAll).value(QStringLiteral("visible")), QJsonValue(true));
}

void TestOutage::oneConnectAtATime()
{
    if (!quenlo::testing::freeTdsInstalled())
        QSKIP("the FreeTDS ODBC driver is not installed");
    HangingServer server;
    QVERIFY(server.isListening());
    MainWindowFixture fx;
    server.pointSettingsHere();
    TTabbedForm *w = fx.createWindow();
    TForm1 selection(w);
    w->resize(1080, 1920);
    w->show();
    QSignalSpy pinDone(w, &TTabbedForm::pinCheckFinished);
    QCOMPARE(IsConnected, 0);

    // A tick starts the attempt.
    w->Timer1Timer();
    QVERIFY(w->isConnecting());
    QTRY_VERIFY_WITH_TIMEOUT(!server.held().isEmpty(), 10000);
    const qsizetype socketsOfOneAttempt = server.held().size();

    // Meanwhile a tap on the article tab: it waits for that attempt and shows so.
    w->TabControl1->setCurrentWidget(w->element(el::TabItem2));
    w->OnClick();
    auto *viewer = w->element<quenlo::DocumentViewer>(el::VDocument1);
    QVERIFY(viewer->isBusy());
    // A code typed on the help tab, and the selection window activated.
    w->TabControl1->setCurrentWidget(w->element(el::TabItem4));
    w->TMSFNCButton4Click();
    auto *edit = w->element<QLineEdit>(el::Password);
    QTest::keyClicks(edit, QStringLiteral("1234"));
    QVERIFY(w->isCheckingPin());
    selection.FormActivate();
    // And further ticks.
    w->Timer1Timer();
    w->Timer1Timer();

    // All of them have their answer when the one attempt gives up.
    QVERIFY(pinDone.wait(40000));
    QVERIFY(!w->isConnecting());
    QVERIFY(fx.waitIdle());
    QCoreApplication::processEvents();
    QCOMPARE(VCounter, 1);
    QCOMPARE(server.held().size(), socketsOfOneAttempt);
    QCOMPARE(fx.messages, QStringList{QStringLiteral("Bitte Verbindung zur Datenbank prüfen !")});
    QVERIFY(!viewer->isBusy());
    QCOMPARE(selection.TMSFMXTableView1->count(), 0);
    QCOMPARE(IsConnected, 0);
}

QUENLO_TEST_MAIN(TestOutage)
#include "tst_outage.moc"
