// The reading rules through Qt's ODBC driver, the path SQL Server takes: an SQLite file
// reached through its ODBC driver gives native date-times, untyped NULLs and bound values
// the way an ODBC server does.
#include "database/dberror.h"
#include "database/query.h"
#include "support/db_error_of.h"
#include "support/db_sqlite_file.h"
#include "support/host_programs.h"
#include "support/odbc_drivers.h"
#include "support/test_main.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quenlo;
using db::DbError;
using db::Query;

using quenlo::testing::errorOf;

namespace {

// Used both for the check that the driver is installed and in the connection string, so the two
// cannot differ.
const QString kOdbcSqliteDriver = QStringLiteral("SQLite3");

// The length is given because the data contains zero bytes; without it the array would end at the
// first one, after four bytes instead of 16.
const QByteArray kDocument("\xd0\xcf\x11\xe0\0\0 Word 97\0\xff", 16);

} // namespace

// The tests share one table and one connection. Row 1 has good values, row 2 NULLs, rows 3 and 4
// unreadable text, and row 5 a date as text. A test that adds a row has to remove it, since the
// last one counts them.
class OdbcTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void nullReadsAsEmptyZeroOrDateZero_data();
    void nullReadsAsEmptyZeroOrDateZero();
    void valuesReadByTheRules();
    void badTextRaisesNamingColumnAndValue_data();
    void badTextRaisesNamingColumnAndValue();
    void valuesAreBoundNotSpliced();
    void failedStatementKeepsAHealthyConnection();

private:
    // Declared before the connection and so destroyed after it: the folder outlives its user.
    QTemporaryDir m_dir;
    // Stays null when the driver is missing and the tests are skipped.
    std::unique_ptr<db::Connection> m_connection;
};

void OdbcTest::initTestCase()
{
    // A skip in initTestCase skips the whole class, so the other slots can use the connection
    // without checking it.
    if (!test::odbcDriverInstalled(kOdbcSqliteDriver))
        QSKIP("the SQLite3 ODBC driver is not installed");
    QVERIFY(m_dir.isValid());
    // The ODBC driver would create a missing file silently: it must exist first.
    const QString file = m_dir.filePath(QStringLiteral("odbc.sqlite"));
    {
        test::SqliteFile f(file);
        // The declared types matter: KDatum is a TIMESTAMP so that the driver hands it over as a
        // date-time, although the test stores text in it.
        f.exec(QStringLiteral("CREATE TABLE werte (id INTEGER PRIMARY KEY, Txt TEXT, Zahl INTEGER, Menge REAL, "
                              "KDatum TIMESTAMP, Dokument BLOB)"));
        const QString insert = QStringLiteral("INSERT INTO werte VALUES (?, ?, ?, ?, ?, ?)");
        // A null variant that still has a type, which is bound as NULL.
        const QVariant nullText(QMetaType::fromType<QString>());
        f.exec(insert, {1, QStringLiteral("  42"), 7, 2.5, QStringLiteral("2026-12-17 10:11:12"), kDocument});
        f.exec(insert, {2, nullText, QVariant(QMetaType::fromType<int>()), QVariant(QMetaType::fromType<double>()),
                        nullText, QVariant(QMetaType::fromType<QByteArray>())});
        // In rows 3 and 4 just Txt is unreadable.
        f.exec(insert, {3, QStringLiteral("12a"), 0, 0.0, QStringLiteral("2026-12-17 00:00:00"), QByteArray("x")});
        f.exec(insert, {4, QStringLiteral(""), 0, 0.0, QStringLiteral("2026-12-17 00:00:00"), QByteArray("x")});
        f.exec(insert, {5, QStringLiteral("17.12.2026 10:11"), 0, 0.0, QStringLiteral("2026-12-17 00:00:00"),
                        QByteArray("x")});
    }
    m_connection = std::make_unique<db::Connection>(QStringLiteral("odbc-sqlite"));
    // The driver may be the host's (Windows' driver manager under Wine hands it over): it
    // opens the file by the host's name for it.
    m_connection->openOdbc(QStringLiteral("DRIVER=") + kOdbcSqliteDriver + QStringLiteral(";Database=")
                           + test::hostPath(file));
    QVERIFY(m_connection->isOpen());
    // Makes sure the tests go through ODBC and not through Qt's own SQLite driver.
    QCOMPARE(m_connection->handle().driverName(), QStringLiteral("QODBC"));
}

// Runs after each test, even a failed one, so the German locale set by one does not leak into the
// next.
void OdbcTest::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

// Closes the file before QTemporaryDir deletes the folder, which Windows would refuse while the
// file is open.
void OdbcTest::cleanupTestCase()
{
    m_connection.reset();
}

void OdbcTest::nullReadsAsEmptyZeroOrDateZero_data()
{
    QTest::addColumn<QString>("column");
    QTest::newRow("text") << "Txt";
    QTest::newRow("integer") << "Zahl";
    QTest::newRow("real") << "Menge";
    QTest::newRow("timestamp") << "KDatum";
    QTest::newRow("blob") << "Dokument";
}

// Reads each NULL through all the getters, whatever type the column has. A NULL in a text column
// gives 0 as a number, where unreadable text would raise.
void OdbcTest::nullReadsAsEmptyZeroOrDateZero()
{
    QFETCH(QString, column);
    Query q(*m_connection);
    q.openSql(QStringLiteral("SELECT * FROM werte WHERE id = ?"), {2});
    QCOMPARE(q.recordCount(), 1);
    QVERIFY(q.isNull(column));
    QCOMPARE(q.asString(column), QString());
    QCOMPARE(q.asInteger(column), 0);
    QCOMPARE(q.asFloat(column), 0.0);
    // Date zero is 30 December 1899, a valid date-time and not an invalid QDateTime.
    QCOMPARE(q.asDateTime(column), QDateTime(QDate(1899, 12, 30), QTime(0, 0)));
    QCOMPARE(q.asBytes(column), QByteArray());
}

// Row 1 covers the conversions between types, row 5 the cases of a date in a text column and a
// time of midnight.
void OdbcTest::valuesReadByTheRules()
{
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    Query q(*m_connection);
    // The sorting puts row 1 first and row 5 second, which the single next() below relies on.
    q.openSql(QStringLiteral("SELECT * FROM werte WHERE id IN (?, ?) ORDER BY id"), {1, 5});
    QCOMPARE(q.recordCount(), 2);
    // The stored text is "  42": leading blanks are skipped, and the column Txt is found as TXT.
    QCOMPARE(q.asInteger(QStringLiteral("TXT")), 42);
    QCOMPARE(q.asInteger(QStringLiteral("zahl")), 7);
    QCOMPARE(q.asString(QStringLiteral("Zahl")), QStringLiteral("7"));
    QCOMPARE(q.asFloat(QStringLiteral("Menge")), 2.5);
    // Numbers turned into text follow the default locale, so 2.5 has a comma here.
    QCOMPARE(q.asString(QStringLiteral("Menge")), QStringLiteral("2,5"));
    const QDateTime kDatum(QDate(2026, 12, 17), QTime(10, 11, 12));
    QCOMPARE(q.asDateTime(QStringLiteral("KDatum")), kDatum);
    // Only a native date-time reads in the locale's form; the stored text is ISO.
    QCOMPARE(q.asString(QStringLiteral("kdatum")), QStringLiteral("17.12.2026 10:11:12"));
    QCOMPARE(q.asBytes(QStringLiteral("Dokument")), kDocument);

    q.next();
    // "17.12.2026 10:11" has no seconds, and they read as zero.
    QCOMPARE(q.asDateTime(QStringLiteral("Txt")), QDateTime(QDate(2026, 12, 17), QTime(10, 11)));
    // The stored time is 00:00:00, and at midnight the text leaves the time out.
    QCOMPARE(q.asString(QStringLiteral("KDatum")), QStringLiteral("17.12.2026"));
    q.next();
    QVERIFY(q.eof());
}

void OdbcTest::badTextRaisesNamingColumnAndValue_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("stored");
    QTest::newRow("letters") << 3 << "12a";
    // Empty text is not NULL: it raises, where row 2 reads as zero.
    QTest::newRow("empty text") << 4 << "";
}

void OdbcTest::badTextRaisesNamingColumnAndValue()
{
    QFETCH(int, id);
    QFETCH(QString, stored);
    Query q(*m_connection);
    q.openSql(QStringLiteral("SELECT Txt FROM werte WHERE id = ?"), {id});
    // Both readers run before the loop starts, and their messages have to pass the same two
    // checks.
    for (const QString &error : {errorOf([&] { q.asInteger(QStringLiteral("Txt")); }),
                                 errorOf([&] { q.asDateTime(QStringLiteral("Txt")); })}) {
        QVERIFY2(error.contains(QStringLiteral("Txt")), qPrintable(error));
        // The value must appear in quotation marks, as "12a" for row 3, which keeps even an empty
        // one visible in the message.
        QVERIFY2(error.contains(u'"' + stored + u'"'), qPrintable(error));
    }
}

// The text holds a quote, semicolons and a comment mark. Pasted into the statement, it would end
// the literal after the O; bound, it is stored and found again unchanged.
void OdbcTest::valuesAreBoundNotSpliced()
{
    const QString awkward = QStringLiteral("O'Neil; DROP TABLE werte; --");
    // execSql returns the number of rows affected, here 1.
    QCOMPARE(Query::execSql(*m_connection, QStringLiteral("INSERT INTO werte (id, Txt, KDatum) VALUES (?, ?, ?)"),
                            {10, awkward, QDateTime(QDate(2026, 3, 12), QTime(10, 23))}),
             1);
    Query q(*m_connection);
    q.openSql(QStringLiteral("SELECT id, KDatum FROM werte WHERE Txt = ?"), {awkward});
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.asInteger(QStringLiteral("id")), 10);
    QCOMPARE(q.asDateTime(QStringLiteral("KDatum")), QDateTime(QDate(2026, 3, 12), QTime(10, 23)));
    // Takes row 10 out again, which brings the table back to the five rows that the next test
    // counts.
    QCOMPARE(Query::execSql(*m_connection, QStringLiteral("DELETE FROM werte WHERE id = ?"), {10}), 1);
}

void OdbcTest::failedStatementKeepsAHealthyConnection()
{
    Query q(*m_connection);
    const QString error = errorOf([&] { q.openSql(QStringLiteral("SELECT * FROM fehlt WHERE id = ?"), {1}); });
    QVERIFY2(error.contains(QStringLiteral("no such table")), qPrintable(error)); // the driver's text
    // The failure closes the query but not the connection, so the same query object can be opened
    // again below.
    QVERIFY(!q.isOpen());
    QVERIFY(m_connection->isOpen());
    q.openSql(QStringLiteral("SELECT count(*) AS n FROM werte"));
    QCOMPARE(q.asInteger(QStringLiteral("n")), 5);
}

QUENLO_TEST_GUILESS_MAIN(OdbcTest)
#include "tst_database_odbc.moc"
