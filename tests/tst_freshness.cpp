// The freshness mark: hidden while the dashboard's data are young, a red notice with the time
// of the last completed refresh once they are not, on a pinned clock.
#include "dashboard/freshness.h"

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
    QTest::addColumn<int>("ageMs"); // -1: no refresh has completed
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("text");

    const QString stale = QStringLiteral("Keine aktuellen Daten \u2013 Stand 09:04:05");
    QTest::newRow("never refreshed") << -1 << 10000 << true << QStringLiteral("Noch keine Daten");
    QTest::newRow("just refreshed") << 0 << 10000 << false << QString();
    QTest::newRow("one tick missed") << 20000 << 10000 << false << QString();
    QTest::newRow("just under 2.5 intervals") << 24999 << 10000 << false << QString();
    QTest::newRow("2.5 intervals") << 25000 << 10000 << true << stale;
    QTest::newRow("hours without data") << 5 * 3600 * 1000 << 10000 << true << stale;
    QTest::newRow("one-second timer after a save") << 2500 << 1000 << true << stale;
    QTest::newRow("timer stopped: the design interval") << 24000 << 0 << false << QString();
    QTest::newRow("timer stopped, stale") << 25000 << 0 << true << stale;
    QTest::newRow("clock set back") << -60000 << 10000 << false << QString();
}

void TestFreshness::mark()
{
    QFETCH(int, ageMs);
    QFETCH(int, intervalMs);
    QFETCH(bool, visible);
    QFETCH(QString, text);

    const QDateTime last(QDate(2026, 12, 17), QTime(9, 4, 5, 250));
    const QDateTime lastCompleted = ageMs == -1 ? QDateTime() : last;
    const QDateTime now = last.addMSecs(ageMs == -1 ? 0 : ageMs);
    const FreshnessMark m = freshnessMark(lastCompleted, now, intervalMs);
    QCOMPARE(m.visible, visible);
    QCOMPARE(m.text, text);
}

QTEST_GUILESS_MAIN(TestFreshness)
#include "tst_freshness.moc"
