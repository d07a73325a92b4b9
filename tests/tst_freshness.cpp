// The freshness mark: hidden while the dashboard's data are young, a red notice with the time
// of the last completed refresh once they are not; measured only while the refresh timer runs,
// from the later of that refresh and the timer's start.
#include "dashboard/freshness.h"
#include "support/test_main.h"

#include <QtTest>

using namespace quenlo;

class TestFreshness : public QObject
{
    Q_OBJECT

private slots:
    void mark_data();
    void mark();
};

void TestFreshness::mark_data()
{
    QTest::addColumn<int>("ageMs"); // since the last completed refresh; -1: none has completed
    QTest::addColumn<int>("startedAgoMs"); // since the timer started; -1: the timer is stopped
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dueInMs"); // when the mark will appear; -1: it never will by itself

    const QString stale = QStringLiteral("Keine aktuellen Daten \u2013 Stand 09:04:05");
    const QString none = QStringLiteral("Noch keine Daten");
    const int hour = 3600 * 1000;
    QTest::newRow("never refreshed") << -1 << 60000 << 10000 << true << none << -1;
    QTest::newRow("never refreshed, timer stopped") << -1 << -1 << 0 << true << none << -1;
    QTest::newRow("just refreshed") << 0 << 60000 << 10000 << false << QString() << 25000;
    QTest::newRow("one tick missed") << 20000 << 60000 << 10000 << false << QString() << 5000;
    QTest::newRow("just under 2.5 intervals") << 24999 << 60000 << 10000 << false << QString() << 1;
    QTest::newRow("2.5 intervals") << 25000 << 60000 << 10000 << true << stale << -1;
    QTest::newRow("hours without data") << 5 * hour << 6 * hour << 10000 << true << stale << -1;
    QTest::newRow("one-second timer after a save") << 2500 << 2600 << 1000 << true << stale << -1;
    QTest::newRow("running at interval 0: the design's 10 s") << 24999 << 60000 << 0 << false << QString() << 1;
    QTest::newRow("timer started before the refresh") << 25000 << 90000 << 10000 << true << stale << -1;
    // Another tab or the selection window stopped the timer: missed ticks are by design.
    QTest::newRow("timer stopped") << 25000 << -1 << 0 << false << QString() << -1;
    QTest::newRow("timer stopped for hours") << 5 * hour << -1 << 0 << false << QString() << -1;
    QTest::newRow("back on the dashboard after 30 s") << 30000 << 0 << 10000 << false << QString() << 25000;
    QTest::newRow("10 s after coming back, no tick yet") << 40000 << 10000 << 10000 << false << QString() << 15000;
    QTest::newRow("just under 2.5 intervals after coming back") << 54999 << 24999 << 10000 << false << QString() << 1;
    QTest::newRow("2.5 intervals after coming back") << 55000 << 25000 << 10000 << true << stale << -1;
    QTest::newRow("clock set back") << -60000 << 60000 << 10000 << false << QString() << 85000;
}

void TestFreshness::mark()
{
    QFETCH(int, ageMs);
    QFETCH(int, startedAgoMs);
    QFETCH(int, intervalMs);
    QFETCH(bool, visible);
    QFETCH(QString, text);
    QFETCH(int, dueInMs);

    const QDateTime last(QDate(2026, 12, 17), QTime(9, 4, 5, 250));
    const QDateTime lastCompleted = ageMs == -1 ? QDateTime() : last;
    const QDateTime now = last.addMSecs(ageMs == -1 ? 0 : ageMs);
    RefreshClock timer;
    if (startedAgoMs != -1)
        timer.startedAt = now.addMSecs(-startedAgoMs);
    timer.intervalMs = intervalMs;

    const FreshnessMark m = freshnessMark(lastCompleted, timer, now);
    QCOMPARE(m.visible, visible);
    QCOMPARE(m.text, text);
    QCOMPARE(freshnessDeadline(lastCompleted, timer, now), dueInMs == -1 ? QDateTime() : now.addMSecs(dueInMs));
}

QUENLO_TEST_GUILESS_MAIN(TestFreshness)
#include "tst_freshness.moc"
