// The demo plant holds data as plants have it (a scrap booking in lower case, log times with
// 'T'), and the dashboard shows for it what a SQL Server would give. The expected figures are
// worked out here from all rows of the tables, without the terminal's statements.
#include "app/clock.h"
#include "dashboard/durations.h"
#include "dashboard/refresh.h"
#include "database/executor.h"
#include "support/programs.h"
#include "support/test_main.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace quenlo;
using Kind = ElementWrite::Kind;

namespace {

const QDateTime kReference(QDate(2024, 5, 14), QTime(11, 0));

// SQL Server's "=" under the plants' collation, for the ASCII keys of the demo.
bool sameKey(const QString &a, const QString &b)
{
    const auto trimmed = [](QString s) {
        while (s.endsWith(u' '))
            s.chop(1);
        return s;
    };
    return trimmed(a).compare(trimmed(b), Qt::CaseInsensitive) == 0;
}

QDateTime isoTime(const QString &text)
{
    return QDateTime::fromString(QString(text).replace(u'T', u' '), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString lastText(const ElementWrites &writes, const QString &element)
{
    QString text;
    for (const ElementWrite &w : writes)
        if (w.element == element && w.kind == Kind::Text)
            text = w.value.toString();
    return text;
}

// Every row of a query on one of the demo files, each as a list of values.
QList<QVariantList> rowsOf(const QString &file, const QString &sql, int columns)
{
    const QString name = QStringLiteral("demo-read");
    QList<QVariantList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(sql);
            while (q.next()) {
                QVariantList row;
                for (int i = 0; i < columns; ++i)
                    row << q.value(i);
                rows << row;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

} // namespace

class TestRefreshDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase() { unpinClock(); }
    void scrapBookedInLowerCaseCounts();
    void newestLogEntryByTimeNotByText();

private:
    QTemporaryDir m_dir;
    RefreshResult m_result;
    QString m_order;
    int m_machineKey = 0;
};

void TestRefreshDemo::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString builder = quenlo::test::buildProgram(QStringLiteral("quenlo-demo-db"));
    QProcess p;
    p.start(builder, {m_dir.path(), QStringLiteral("--reference"), kReference.toString(QStringLiteral("yyyy-MM-dd hh:mm"))});
    QVERIFY2(p.waitForFinished(300000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
             qPrintable(QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString()));

    pinClock(kReference);
    db::Databases dbs(QStringLiteral("refresh-demo"));
    dbs.settings.dialect = db::Dialect::Sqlite;
    dbs.settings.server = m_dir.path();
    dbs.applySettings();
    m_result = computeRefresh(dbs, RefreshInput{QStringLiteral("C05"), 1, QString()});
    QVERIFY2(!m_result.failed, qPrintable(m_result.error));

    const QList<QVariantList> info =
        rowsOf(m_dir.filePath(QStringLiteral("MDE.sqlite")),
               QStringLiteral("SELECT Auftrag_Nr, Maschine FROM INFO WHERE Maschinen_Nr = 'C05'"), 2);
    QCOMPARE(info.size(), 1);
    m_order = info[0][0].toString();
    m_machineKey = info[0][1].toInt();
}

void TestRefreshDemo::scrapBookedInLowerCaseCounts()
{
    const QList<QVariantList> bookings =
        rowsOf(m_dir.filePath(QStringLiteral("KORVANEX.sqlite")),
               QStringLiteral("SELECT FertigungsauftragNr, Menge FROM Verschrottung"), 2);
    qint64 all = 0, spelledAsTheOrder = 0;
    for (const QVariantList &b : bookings) {
        if (sameKey(b[0].toString(), m_order))
            all += b[1].toLongLong();
        if (b[0].toString() == m_order)
            spelledAsTheOrder += b[1].toLongLong();
    }
    // The trap is there: some of the order's scrap is booked under another spelling.
    QVERIFY2(all > spelledAsTheOrder, qPrintable(m_order));
    QCOMPARE(lastText(m_result.writes, QStringLiteral("GSchrott")), formatCount(double(all)));
}

void TestRefreshDemo::newestLogEntryByTimeNotByText()
{
    QList<QVariantList> entries = rowsOf(
        m_dir.filePath(QStringLiteral("MDE.sqlite")),
        QStringLiteral("SELECT sql_id, FA_NR, Maschine, Start, Ende FROM Stoergruende_Protokoll"), 5);
    entries.removeIf([&](const QVariantList &e) {
        return !sameKey(e[1].toString(), m_order) || e[2].toInt() != m_machineKey;
    });
    QVERIFY(entries.size() >= 2);
    const auto byText = std::max_element(entries.begin(), entries.end(), [](const QVariantList &a, const QVariantList &b) {
        return std::pair(a[3].toString(), a[0].toInt()) < std::pair(b[3].toString(), b[0].toInt());
    });
    const auto byTime = std::max_element(entries.begin(), entries.end(), [](const QVariantList &a, const QVariantList &b) {
        return std::pair(isoTime(a[3].toString()), a[0].toInt()) < std::pair(isoTime(b[3].toString()), b[0].toInt());
    });
    // The trap is there: read as text, another entry would be the newest.
    QVERIFY2(byText != byTime, qPrintable((*byText)[3].toString()));
    QVERIFY((*byText)[3].toString().contains(u'T'));

    const QString ende = (*byTime)[4].toString().trimmed();
    const QDateTime since = isoTime(ende.isEmpty() ? (*byTime)[3].toString() : ende);
    QVERIFY(since.isValid());
    const QString text1 = lastText(m_result.writes, QStringLiteral("Text1"));
    QVERIFY2(text1.endsWith(QStringLiteral("Zustand seit: \r\n") + DateTimeDiff(since, kReference)), qPrintable(text1));
}

QUENLO_TEST_GUILESS_MAIN(TestRefreshDemo)
#include "tst_refresh_demo.moc"
