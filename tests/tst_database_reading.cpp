// The reading rules of the query layer on a real SQLite file: NULLs, column names, whole
// numbers, date-times in every accepted text form, bytes, and how a query walks its rows.
#include "database/dberror.h"
#include "database/query.h"
#include "support/db_error_of.h"
#include "support/db_sqlite_file.h"
#include "support/test_main.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

using namespace quenlo;
using db::DbError;
using db::Query;

// Lets Qt Test keep the reader functions in a data column. The macro has to stand outside any
// namespace and before the type is first used that way.
Q_DECLARE_METATYPE(std::function<void(const Query &)>)

using quenlo::testing::errorOf;

namespace {

// Shortens the expected values in the tables below. With a date alone it gives midnight, so
// at(1899, 12, 30) is date zero.
QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

} // namespace

// The tests write through m_file and read through m_connection, two separate ways into the same
// SQLite file. Most data-driven tests store one value with openStored and read it back as column
// "Wert"; those for values SQLite cannot hold call the variant functions directly.
class ReadingRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void nullReadsAsEmptyZeroOrDateZero_data();
    void nullReadsAsEmptyZeroOrDateZero();
    void columnNamesIgnoreCase_data();
    void columnNamesIgnoreCase();
    void missingColumnRaisesNamingIt_data();
    void missingColumnRaisesNamingIt();
    void integerReading_data();
    void integerReading();
    void nonFiniteNumbersReadAsZero_data();
    void nonFiniteNumbersReadAsZero();
    void floatReading_data();
    void floatReading();
    void dateTimeReading_data();
    void dateTimeReading();
    void nativeDateTimeValues_data();
    void nativeDateTimeValues();
    void dateTimeAsStringReadsBack_data();
    void dateTimeAsStringReadsBack();
    void bytesKeepEveryByte();
    void walksAllRowsThenReadsNull();
    void failingStatementNamesItButNotItsValues();

private:
    // Stores value in a column without type affinity (SQLite keeps it as bound) and opens
    // a query standing on it as column "Wert". False when that row is not there.
    [[nodiscard]] bool openStored(Query &q, const QVariant &value);

    // Declared first and so destroyed last, after the two members that use files in it.
    QTemporaryDir m_dir;
    std::unique_ptr<test::SqliteFile> m_file;
    std::unique_ptr<db::Connection> m_connection;
    // Next free key in werte. It only goes up, so rows left by earlier tests never collide with
    // new ones.
    int m_nextId = 1;
};

void ReadingRulesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The file name has to match the database name "MDE" that the connection is given at the end.
    m_file = std::make_unique<test::SqliteFile>(m_dir.filePath(QStringLiteral("MDE.sqlite")));
    m_file->exec(QStringLiteral("CREATE TABLE werte (id INTEGER PRIMARY KEY, v)"));
    // One column per kind of declaration, the last without a type, and a single row of NULLs: a
    // NULL must read the same in all of them.
    m_file->exec(QStringLiteral("CREATE TABLE typed (i INTEGER, t TEXT, r REAL, b BLOB, d TEXT, n)"));
    m_file->exec(QStringLiteral("INSERT INTO typed VALUES (NULL, NULL, NULL, NULL, NULL, NULL)"));
    m_file->exec(QStringLiteral("CREATE TABLE counts (Zaehler_Prod INTEGER, Mat_Nr TEXT)"));
    m_file->exec(QStringLiteral("INSERT INTO counts VALUES (?, ?)"), {1234, QStringLiteral("A-77")});
    m_connection = std::make_unique<db::Connection>(QStringLiteral("reading-rules"));
    test::pointAtSqlite(*m_connection, m_dir.path(), QStringLiteral("MDE"));
}

// Several tests change the default locale. Resetting it after each one keeps the tests independent
// of their order, even when one fails halfway.
void ReadingRulesTest::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

// The connection goes first, then the file, and the folder last with the object itself.
void ReadingRulesTest::cleanupTestCase()
{
    m_connection.reset();
    m_file.reset();
}

bool ReadingRulesTest::openStored(Query &q, const QVariant &value)
{
    // Taken and advanced in one step: the first call uses 1, the second 2.
    const int id = m_nextId++;
    m_file->exec(QStringLiteral("INSERT INTO werte (id, v) VALUES (?, ?)"), {id, value});
    // The alias gives the column a name that the table does not have, so an error naming "Wert"
    // must have taken the name from the result.
    q.openSql(QStringLiteral("SELECT v AS Wert FROM werte WHERE id = ?"), {id});
    // A count of one also proves that the row written through the other connection is visible
    // here.
    return q.recordCount() == 1;
}

void ReadingRulesTest::nullReadsAsEmptyZeroOrDateZero_data()
{
    QTest::addColumn<QString>("column");
    QTest::newRow("integer column") << QStringLiteral("i");
    QTest::newRow("text column") << QStringLiteral("t");
    QTest::newRow("real column") << QStringLiteral("r");
    QTest::newRow("blob column") << QStringLiteral("b");
    QTest::newRow("date text column") << QStringLiteral("d");
    QTest::newRow("untyped column") << QStringLiteral("n");
}

// The table has one row, so the column name is all that varies. None of the readers may raise, not
// even the numeric ones on a text column.
void ReadingRulesTest::nullReadsAsEmptyZeroOrDateZero()
{
    QFETCH(QString, column);
    Query q(*m_connection);
    q.openSql(QStringLiteral("SELECT * FROM typed"));
    QCOMPARE(q.recordCount(), 1);
    QVERIFY(q.isNull(column));
    QCOMPARE(q.asString(column), QString());
    QCOMPARE(q.asInteger(column), 0);
    QCOMPARE(q.asFloat(column), 0.0);
    // A NULL gives a valid date-time, so callers cannot recognise it by isValid() and have to ask
    // isNull.
    QCOMPARE(q.asDateTime(column), at(1899, 12, 30));
    QCOMPARE(q.asBytes(column), QByteArray());
}

void ReadingRulesTest::columnNamesIgnoreCase_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("as created") << QStringLiteral("Zaehler_Prod");
    QTest::newRow("lower case") << QStringLiteral("zaehler_prod");
    QTest::newRow("mixed case") << QStringLiteral("zAEHLER_pROD");
}

// Mat_Nr is selected first, so a lookup that fell back to the first column would find "A-77" and
// not 1234.
void ReadingRulesTest::columnNamesIgnoreCase()
{
    QFETCH(QString, name);
    Query q(*m_connection);
    q.openSql(QStringLiteral("SELECT Mat_Nr, Zaehler_Prod FROM counts"));
    QVERIFY(q.hasField(name));
    QCOMPARE(q.asInteger(name), 1234);
    // The number becomes plain digits without a thousands separator.
    QCOMPARE(q.asString(name), QStringLiteral("1234"));
}

// Each row holds one reader as a function, so a single test body covers them all. A missing column
// must raise in every state of the query: on a row, without rows and closed.
void ReadingRulesTest::missingColumnRaisesNamingIt_data()
{
    QTest::addColumn<std::function<void(const Query &)>>("read");
    QTest::addColumn<QString>("sql");
    using R = std::function<void(const Query &)>;
    const QString oneRow = QStringLiteral("SELECT Zaehler_Prod FROM counts");
    // WHERE 0 matches nothing, so the result has columns but no row. A missing column must still
    // raise there and not read as NULL.
    const QString noRow = QStringLiteral("SELECT Zaehler_Prod FROM counts WHERE 0");
    // The lambda is wrapped in R because a data row only accepts the exact type its column was
    // declared with.
    QTest::newRow("asString") << R([](const Query &q) { q.asString(QStringLiteral("Sec_Stueck")); }) << oneRow;
    QTest::newRow("asInteger") << R([](const Query &q) { q.asInteger(QStringLiteral("Sec_Stueck")); }) << oneRow;
    QTest::newRow("asFloat") << R([](const Query &q) { q.asFloat(QStringLiteral("Sec_Stueck")); }) << oneRow;
    QTest::newRow("asDateTime") << R([](const Query &q) { q.asDateTime(QStringLiteral("Sec_Stueck")); }) << oneRow;
    QTest::newRow("asBytes") << R([](const Query &q) { q.asBytes(QStringLiteral("Sec_Stueck")); }) << oneRow;
    QTest::newRow("isNull") << R([](const Query &q) { q.isNull(QStringLiteral("Sec_Stueck")); }) << oneRow;
    QTest::newRow("empty result") << R([](const Query &q) { q.asInteger(QStringLiteral("Sec_Stueck")); }) << noRow;
    // An empty statement tells the test not to open the query at all.
    QTest::newRow("closed query") << R([](const Query &q) { q.asString(QStringLiteral("Sec_Stueck")); })
                                  << QString();
}

void ReadingRulesTest::missingColumnRaisesNamingIt()
{
    QFETCH(std::function<void(const Query &)>, read);
    QFETCH(QString, sql);
    Query q(*m_connection);
    if (!sql.isEmpty())
        q.openSql(sql);
    // hasField is the way to ask without an exception: it answers false even on the closed query.
    QVERIFY(!q.hasField(QStringLiteral("Sec_Stueck")));
    const QString error = errorOf([&] { read(q); });
    QVERIFY2(error.contains(QStringLiteral("Spalte Sec_Stueck nicht gefunden")), qPrintable(error));
}

// Numbers and text follow different rules. A number is always made to fit, by rounding or by
// stopping at the limit, while text must be a whole number within 32 bits or it raises.
void ReadingRulesTest::integerReading_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("raises");

    QTest::newRow("integer") << QVariant(42) << 42 << false;
    QTest::newRow("negative integer") << QVariant(-7) << -7 << false;
    // 9999999999 is above 2147483647, the largest int, so reading stops at that limit and does not
    // wrap round to an unrelated number.
    QTest::newRow("large integer saturates") << QVariant(qint64(9999999999)) << std::numeric_limits<int>::max()
                                             << false;
    QTest::newRow("large negative saturates") << QVariant(qint64(-9999999999)) << std::numeric_limits<int>::min()
                                              << false;
    QTest::newRow("real with fraction rounds") << QVariant(7.75) << 8 << false;
    // 2.5 lies midway between 2 and 3 and goes to the even 2. The next row, 3.5, goes to 4, so
    // halves are not simply rounded up.
    QTest::newRow("real half rounds to even, down") << QVariant(2.5) << 2 << false;
    QTest::newRow("real half rounds to even, up") << QVariant(3.5) << 4 << false;
    QTest::newRow("text digits") << QVariant(QStringLiteral("42")) << 42 << false;
    QTest::newRow("text with blanks around") << QVariant(QStringLiteral("  42 ")) << 42 << false;
    QTest::newRow("text with minus") << QVariant(QStringLiteral("-17")) << -17 << false;
    QTest::newRow("text with plus") << QVariant(QStringLiteral("+5")) << 5 << false;
    // In the rows that raise, the expected 0 is a filler that the test does not look at.
    QTest::newRow("text with letters") << QVariant(QStringLiteral("12a")) << 0 << true;
    QTest::newRow("empty text") << QVariant(QStringLiteral("")) << 0 << true;
    QTest::newRow("blank text") << QVariant(QStringLiteral("   ")) << 0 << true;
    // As text "1.5" raises, although a stored real 2.5 is rounded.
    QTest::newRow("decimal text") << QVariant(QStringLiteral("1.5")) << 0 << true;
    QTest::newRow("text with inner blank") << QVariant(QStringLiteral("4 2")) << 0 << true;
    // 3000000000 is a valid number but above the int limit. As text it raises, where the same size
    // stored as a number would stop at the limit.
    QTest::newRow("text beyond 32 bits") << QVariant(QStringLiteral("3000000000")) << 0 << true;
}

void ReadingRulesTest::integerReading()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    QFETCH(bool, raises);
    Query q(*m_connection);
    QVERIFY(openStored(q, stored));
    if (!raises) {
        QCOMPARE(q.asInteger(QStringLiteral("Wert")), expected);
        return;
    }
    // Reading must raise, and the message must name the column and quote the value.
    const QString error = errorOf([&] { q.asInteger(QStringLiteral("Wert")); });
    QVERIFY2(!error.isEmpty(), "no error raised");
    QVERIFY2(error.contains(QStringLiteral("Wert")), qPrintable(error));
    // Quotes the text as stored, blanks included: for the blank row the message must hold three
    // spaces between the marks, so it may not be trimmed.
    QVERIFY2(error.contains(u'"' + stored.toString() + u'"'), qPrintable(error));
}

// Three doubles and two texts that Qt's number parser turns into non-finite values.
void ReadingRulesTest::nonFiniteNumbersReadAsZero_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("plus infinity") << QVariant(std::numeric_limits<double>::infinity());
    QTest::newRow("minus infinity") << QVariant(-std::numeric_limits<double>::infinity());
    QTest::newRow("NaN as text") << QVariant(QStringLiteral("nan"));
    QTest::newRow("infinity as text") << QVariant(QStringLiteral("inf"));
}

void ReadingRulesTest::nonFiniteNumbersReadAsZero()
{
    // A driver may hand these over from a float column; on screen they must not read "NAN Stk.".
    QFETCH(QVariant, value);
    // German is set so that the texts also pass through the locale's number reading.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    QCOMPARE(db::variantAsFloat(value, QStringLiteral("Wert")), 0.0);
    // The text rows stop here; for them the test only settles how they read as a float.
    if (value.typeId() == QMetaType::Double) {
        QCOMPARE(db::variantAsInteger(value, QStringLiteral("Wert")), 0);
        // The text must be a plain "0", the same as for a real zero.
        QCOMPARE(db::variantAsString(value), QStringLiteral("0"));
        // SQLite keeps the infinities (and makes NaN a NULL): read back through a query alike.
        Query q(*m_connection);
        // A second pass through a stored row, so the rule is checked on what SQLite returns as
        // well as on the bare value.
        QVERIFY(openStored(q, value));
        QCOMPARE(q.asFloat(QStringLiteral("Wert")), 0.0);
        QCOMPARE(q.asInteger(QStringLiteral("Wert")), 0);
    }
}

// Text is read by the default locale, so each row names one. Numbers stored as numbers do not
// depend on it.
void ReadingRulesTest::floatReading_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("raises");
    QTest::newRow("real") << "C" << QVariant(2.25) << 2.25 << false;
    QTest::newRow("integer") << "C" << QVariant(3) << 3.0 << false;
    // Has a leading blank too, which must be ignored as it is for whole numbers.
    QTest::newRow("text with point") << "en_US" << QVariant(QStringLiteral(" 2.5")) << 2.5 << false;
    // Under de_DE the comma is the decimal sign, so "2,5" is two and a half.
    QTest::newRow("german text with comma") << "de_DE" << QVariant(QStringLiteral("2,5")) << 2.5 << false;
    QTest::newRow("not a number") << "de_DE" << QVariant(QStringLiteral("zwei")) << 0.0 << true;
}

void ReadingRulesTest::floatReading()
{
    QFETCH(QString, locale);
    QFETCH(QVariant, stored);
    QFETCH(double, expected);
    QFETCH(bool, raises);
    // Must be set before the read, since the conversion looks at the default locale at that
    // moment.
    QLocale::setDefault(QLocale(locale));
    Query q(*m_connection);
    QVERIFY(openStored(q, stored));
    if (!raises) {
        QCOMPARE(q.asFloat(QStringLiteral("Wert")), expected);
        return;
    }
    const QString error = errorOf([&] { q.asFloat(QStringLiteral("Wert")); });
    QVERIFY2(error.contains(QStringLiteral("Wert")) && error.contains(stored.toString()), qPrintable(error));
}

// ISO and day-first texts are accepted under any locale, and the locale's own form comes on top.
// An invalid expected value marks the rows that must raise.
void ReadingRulesTest::dateTimeReading_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QDateTime>("expected"); // invalid: reading raises

    const QDateTime t = at(2026, 12, 17, 10, 11, 12);
    const QDateTime midnight = at(2026, 12, 17);
    // Makes a QString variant from the literal, so the value is bound as text.
    const auto text = [](const char *s) { return QVariant(QString::fromUtf8(s)); };

    QTest::newRow("iso with blank") << "en_US" << text("2026-12-17 10:11:12") << t;
    QTest::newRow("iso with T") << "de_DE" << text("2026-12-17T10:11:12") << t;
    QTest::newRow("iso with millis") << "en_US" << text("2026-12-17 10:11:12.345") << at(2026, 12, 17, 10, 11, 12, 345);
    QTest::newRow("iso with T and millis") << "de_DE" << text("2026-12-17T10:11:12.345")
                                           << at(2026, 12, 17, 10, 11, 12, 345);
    // One digit after the point is tenths of a second: .5 is 500 ms and not 5.
    QTest::newRow("iso with one fraction digit") << "C" << text("2026-12-17 10:11:12.5")
                                                 << at(2026, 12, 17, 10, 11, 12, 500);
    QTest::newRow("iso without seconds") << "C" << text("2026-12-17 10:11") << at(2026, 12, 17, 10, 11);
    QTest::newRow("iso date only") << "de_DE" << text("2026-12-17") << midnight;
    QTest::newRow("iso with blanks around") << "C" << text(" 2026-12-17 10:11:12 ") << t;
    // The German order is read even under en_US, where it is not the locale's form.
    QTest::newRow("day first under en_US") << "en_US" << text("17.12.2026 10:11:12") << t;
    QTest::newRow("day first without seconds") << "C" << text("17.12.2026 10:11") << at(2026, 12, 17, 10, 11);
    QTest::newRow("day first date only") << "en_US" << text("17.12.2026") << midnight;
    QTest::newRow("de_DE short date and long time") << "de_DE" << text("17.12.2026 10:11:12") << t;
    QTest::newRow("en_US short date and long time") << "en_US" << text("12/17/2026 10:11:12 AM") << t;
    // 10:11:12 PM becomes 22:11:12, so the marker changes the hour and is not just skipped.
    QTest::newRow("en_US afternoon") << "en_US" << text("12/17/2026 10:11:12 PM") << at(2026, 12, 17, 22, 11, 12);
    QTest::newRow("en_US short time") << "en_US" << text("12/17/2026 10:11 PM") << at(2026, 12, 17, 22, 11);
    QTest::newRow("en_US short date alone") << "en_US" << text("12/17/2026") << midnight;
    // A plain number counts days from 30 December 1899, with the fraction as the time of day.
    // 46373 days lead to 17 December 2026, and .5 is noon.
    QTest::newRow("day count with fraction") << "C" << QVariant(46373.5)
                                             << QDateTime(QDate(1899, 12, 30).addDays(46373), QTime(12, 0));

    QTest::newRow("words") << "de_DE" << text("gestern") << QDateTime();
    QTest::newRow("empty text") << "de_DE" << text("") << QDateTime();
    QTest::newRow("month 13") << "C" << text("2026-13-01 10:00:00") << QDateTime();
    // Impossible dates raise. They must not roll over, which would turn 31 February into a day in
    // March.
    QTest::newRow("31 February") << "de_DE" << text("31.02.2026") << QDateTime();
    QTest::newRow("hour 25") << "C" << text("2026-12-17 25:00:00") << QDateTime();
    // The month-first form is accepted under en_US alone; here the current locale is German, so it
    // raises.
    QTest::newRow("en_US form under de_DE") << "de_DE" << text("12/17/2026 10:11:12 AM") << QDateTime();
    // A time without a date is refused, not put on date zero.
    QTest::newRow("time alone") << "de_DE" << text("10:11:12") << QDateTime();
}

// One body for both outcomes: a valid expected value is compared, an invalid one means the read
// has to fail with a message naming column and text.
void ReadingRulesTest::dateTimeReading()
{
    QFETCH(QString, locale);
    QFETCH(QVariant, stored);
    QFETCH(QDateTime, expected);
    QLocale::setDefault(QLocale(locale));
    Query q(*m_connection);
    QVERIFY(openStored(q, stored));
    if (expected.isValid()) {
        QCOMPARE(q.asDateTime(QStringLiteral("Wert")), expected);
        return;
    }
    const QString error = errorOf([&] { q.asDateTime(QStringLiteral("Wert")); });
    QVERIFY2(!error.isEmpty(), "no error raised");
    QVERIFY2(error.contains(QStringLiteral("Wert")), qPrintable(error));
    QVERIFY2(error.contains(u'"' + stored.toString() + u'"'), qPrintable(error));
}

// SQLite has no date-time type of its own, so these values go straight to the conversion, in the
// form a driver with native date-times would deliver.
void ReadingRulesTest::nativeDateTimeValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QDateTime>("expected");
    // The 500 ms must survive the conversion.
    QTest::newRow("date-time") << QVariant(at(2026, 3, 12, 10, 23, 34, 500)) << at(2026, 3, 12, 10, 23, 34, 500);
    QTest::newRow("date") << QVariant(QDate(2026, 3, 12)) << at(2026, 3, 12);
    // A null with a type and one without both mean NULL and give date zero.
    QTest::newRow("typed null") << QVariant(QMetaType::fromType<QDateTime>()) << at(1899, 12, 30);
    QTest::newRow("null without type") << QVariant() << at(1899, 12, 30);
}

void ReadingRulesTest::nativeDateTimeValues()
{
    QFETCH(QVariant, value);
    QFETCH(QDateTime, expected);
    QCOMPARE(db::variantAsDateTime(value, QStringLiteral("KDatum")), expected);
}

// The time is left out exactly at midnight. One second later it is written in full, as the third
// row shows.
void ReadingRulesTest::dateTimeAsStringReadsBack_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("de_DE") << "de_DE" << QVariant(at(2026, 12, 17, 10, 11, 12)) << "17.12.2026 10:11:12";
    QTest::newRow("de_DE midnight") << "de_DE" << QVariant(at(2026, 12, 17)) << "17.12.2026";
    QTest::newRow("de_DE just after midnight") << "de_DE" << QVariant(at(2026, 12, 17, 0, 0, 1))
                                               << "17.12.2026 00:00:01";
    QTest::newRow("de_DE date value") << "de_DE" << QVariant(QDate(2026, 1, 5)) << "05.01.2026";
    QTest::newRow("en_US morning") << "en_US" << QVariant(at(2026, 12, 17, 10, 11, 12)) << "12/17/2026 10:11:12 AM";
    // 22:05:09 turns into 10:05:09 PM. The en_US form does not pad day and month, unlike the
    // German 05.01.2026 above.
    QTest::newRow("en_US evening") << "en_US" << QVariant(at(2026, 1, 5, 22, 5, 9)) << "1/5/2026 10:05:09 PM";
    QTest::newRow("en_US midnight") << "en_US" << QVariant(at(2026, 12, 17)) << "12/17/2026";
}

void ReadingRulesTest::dateTimeAsStringReadsBack()
{
    QFETCH(QString, locale);
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    QLocale::setDefault(QLocale(locale));
    // Reading back works even where the time was dropped, because a date alone reads as midnight.
    const QString text = db::variantAsString(value);
    QCOMPARE(text, expected);
    // The state log is read as text and turned back into a date-time: both must agree.
    QCOMPARE(db::variantAsDateTime(text, QStringLiteral("Start")), db::variantAsDateTime(value, QStringLiteral("Start")));
}

void ReadingRulesTest::bytesKeepEveryByte()
{
    // The length is given because of the zero bytes: without it the array would end after the
    // first eight of its 16 bytes. The 0xff is there to show up any detour through text.
    const QByteArray document("%PDF-1.4\0\xff\x00\x10 end", 16);
    Query q(*m_connection);
    QVERIFY(openStored(q, document));
    QCOMPARE(q.asBytes(QStringLiteral("Wert")), document);

    // A stored NULL reads as an empty array just as empty data would, so isNull is what tells them
    // apart. The query is reopened without being closed first.
    QVERIFY(openStored(q, QVariant(QMetaType::fromType<QByteArray>())));
    QVERIFY(q.isNull(QStringLiteral("Wert")));
    QCOMPARE(q.asBytes(QStringLiteral("Wert")), QByteArray());
}

// Follows one query through its states: on a row, past the last row, without any rows, and closed.
void ReadingRulesTest::walksAllRowsThenReadsNull()
{
    m_file->exec(QStringLiteral("CREATE TABLE reihe (nr INTEGER, name TEXT)"));
    for (int i = 1; i <= 3; ++i)
        m_file->exec(QStringLiteral("INSERT INTO reihe VALUES (?, ?)"), {i, QStringLiteral("R%1").arg(i)});

    Query q(*m_connection);
    // Two of the three rows match, so the result starts at R2.
    q.openSql(QStringLiteral("SELECT nr, name FROM reihe WHERE nr >= ? ORDER BY nr"), {2});
    QVERIFY(q.isOpen());
    QCOMPARE(q.recordCount(), 2);
    QStringList seen;
    // An opened query already stands on its first row. The loop therefore tests eof before reading
    // and calls next() after it; calling next() first would lose R2.
    for (; !q.eof(); q.next())
        seen << q.asString(QStringLiteral("name"));
    QCOMPARE(seen, QStringList({QStringLiteral("R2"), QStringLiteral("R3")}));
    // Past the last row the columns exist and read as NULL.
    QCOMPARE(q.asString(QStringLiteral("name")), QString());
    QCOMPARE(q.asInteger(QStringLiteral("nr")), 0);

    q.openSql(QStringLiteral("SELECT nr, name FROM reihe WHERE nr > ?"), {3});
    QCOMPARE(q.recordCount(), 0);
    // Without rows the query is at its end at once, so the loop above would not run.
    QVERIFY(q.eof());
    QCOMPARE(q.asString(QStringLiteral("name")), QString());

    q.close();
    QVERIFY(!q.isOpen());
    QCOMPARE(q.recordCount(), 0);
    // Closing drops the columns as well. That is the difference from an empty result, where they
    // are still known and read as NULL.
    QVERIFY(!q.hasField(QStringLiteral("name")));
}

void ReadingRulesTest::failingStatementNamesItButNotItsValues()
{
    // This file has no Mitarbeiter table.
    Query q(*m_connection);
    // Opens the query first, so that the later check shows the failed statement closed it and it
    // was not merely never opened.
    q.openSql(QStringLiteral("SELECT 1 AS eins"));
    // Goes through a named statement, so the message can name it. The value 4711 is bound as its
    // parameter.
    const QString error = errorOf([&] { q.open(db::Stmt::WorkerByPin, {QStringLiteral("4711")}); });
    QVERIFY2(error.contains(QStringLiteral("WorkerByPin")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("Mitarbeiter")), qPrintable(error)); // the driver's own text
    // The bound value must stay out of the message, so that error texts can be shown without
    // giving it away.
    QVERIFY2(!error.contains(QStringLiteral("4711")), qPrintable(error));
    QVERIFY(!q.isOpen());
    // A statement error leaves a healthy connection open for the next query.
    QVERIFY(m_connection->isOpen());
    // The same query object is used again, which shows that neither it nor the connection is stuck
    // after the error.
    q.openSql(QStringLiteral("SELECT 2 AS zwei"));
    QCOMPARE(q.asInteger(QStringLiteral("zwei")), 2);
}

QUENLO_TEST_GUILESS_MAIN(ReadingRulesTest)
#include "tst_database_reading.moc"
