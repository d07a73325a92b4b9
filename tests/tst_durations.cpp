// Spans between time stamps and the number display forms, in German and US English formats.
#include "dashboard/durations.h"
#include "support/test_main.h"

#include <QTimeZone>
#include <QtTest>

using namespace quenlo;
using namespace Qt::StringLiterals;

namespace {

// The tests pass these two explicitly, so the expected texts don't depend on the machine's default
// locale. Only defaultLocaleIsUsed() leaves the locale out.
const QLocale german(QLocale::German, QLocale::Germany);
const QLocale english(QLocale::English, QLocale::UnitedStates);

// The plant's zone, named to Qt itself: Windows takes no zone from the environment.
const QTimeZone plantZone("Europe/Berlin");

// Takes wall clock time in the plant's zone, so the offset from UTC follows from the date: two
// hours on 1 October 2017, one hour on 21 November.
QDateTime at(int year, int month, int day, int h, int m, int s, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s, ms), plantZone);
}

// On 30.11.2017, the day of most examples.
QDateTime on30(int h, int m, int s, int ms = 0)
{
    return at(2017, 11, 30, h, m, s, ms);
}

} // namespace

// Holds no data of its own; each test works from its table or its own values. Qt Test runs
// initTestCase() first and skips the other tests when it fails.
class TestDurations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void spans_data();
    void spans();

    void displayForms_data();
    void displayForms();

    void cellTexts_data();
    void cellTexts();
    void defaultLocaleIsUsed();
};

void TestDurations::initTestCase()
{
    // The plant's zone: a span from October into November crosses the end of summer time,
    // which must not change the shown duration.
    QVERIFY(plantZone.isValid());
    // Makes sure the zone data knows summer time. With equal offsets the row across its end in
    // spans_data() would pass without testing anything.
    QVERIFY(at(2017, 10, 1, 0, 0, 0).offsetFromUtc() != at(2017, 11, 21, 0, 0, 0).offsetFromUtc());
}

// Each row gives the two stamps, the signed whole seconds from date1 to date2, and the text in
// both formats. Only the grouping of the hours differs between the formats.
void TestDurations::spans_data()
{
    QTest::addColumn<QDateTime>("date1");
    QTest::addColumn<QDateTime>("date2");
    QTest::addColumn<qint32>("seconds");
    QTest::addColumn<QString>("textGerman");
    QTest::addColumn<QString>("textEnglish");

    // The span is 8614.5 s; the fraction is cut off, and 8614 = 2 * 3600 + 23 * 60 + 34.
    QTest::newRow("half second dropped") << on30(8, 0, 0) << on30(10, 23, 34, 500) << 8614
                                         << u"2:23:34 Std."_s << u"2:23:34 Std."_s;
    QTest::newRow("milliseconds never carry") << on30(8, 0, 0) << on30(10, 23, 34, 999) << 8614
                                              << u"2:23:34 Std."_s << u"2:23:34 Std."_s;
    // Hours run on past 24 instead of turning into days: 1:44:50 to the first midnight, a full
    // day, then 1:02:03 make 26:46:53, or 96413 s.
    QTest::newRow("over two midnights") << at(2017, 11, 29, 22, 15, 10) << at(2017, 12, 1, 1, 2, 3, 250) << 96413
                                        << u"26:46:53 Std."_s << u"26:46:53 Std."_s;
    // 51 days are 1224 hours, and 10:05:07 more make 1234:05:07. The clocks went back in between,
    // so an hour more really passed: the expected value is the difference of the wall clock times,
    // not the elapsed time.
    QTest::newRow("thousands of hours across summer time end")
        << at(2017, 10, 1, 0, 0, 0) << at(2017, 11, 21, 10, 5, 7, 400) << 1234 * 3600 + 307
        << u"1.234:05:07 Std."_s << u"1,234:05:07 Std."_s;
    QTest::newRow("equal") << on30(8, 0, 0) << on30(8, 0, 0) << 0 << u"0:00:00 Std."_s << u"0:00:00 Std."_s;
    QTest::newRow("exactly one hour") << on30(8, 0, 0) << on30(9, 0, 0) << 3600 << u"1:00:00 Std."_s
                                      << u"1:00:00 Std."_s;
    QTest::newRow("minutes and seconds padded, hours not")
        << on30(8, 0, 0) << on30(10, 3, 4) << 7384 << u"2:03:04 Std."_s << u"2:03:04 Std."_s;
    // Cut towards zero: -8614.5 s gives -8614, where rounding down would give -8615.
    QTest::newRow("backwards") << on30(10, 23, 34, 500) << on30(8, 0, 0) << -8614 << u"-2:23:34 Std."_s
                               << u"-2:23:34 Std."_s;
    // The sign belongs to the whole span. Taken from the hours alone it would be lost, as they are
    // 0 here.
    QTest::newRow("backwards under an hour") << on30(8, 5, 7) << on30(8, 0, 0) << -307 << u"-0:05:07 Std."_s
                                             << u"-0:05:07 Std."_s;
    // -999 ms is cut to 0 s, and the sign has to go with it: "-0:00:00" would be wrong.
    QTest::newRow("backwards under a second has no sign")
        << on30(8, 0, 0, 999) << on30(8, 0, 0) << 0 << u"0:00:00 Std."_s << u"0:00:00 Std."_s;
    // In November the plant is one hour ahead of UTC, so 7:00 UTC is 8:00 there. Comparing the
    // bare clock times would give an hour.
    QTest::newRow("same instant in another zone")
        << QDateTime(QDate(2017, 11, 30), QTime(7, 0), Qt::UTC) << on30(8, 0, 0) << 0 << u"0:00:00 Std."_s
        << u"0:00:00 Std."_s;
    // An empty time stamp reads as day 0; the seconds saturate, the text stays exact.
    QTest::newRow("day 0 to 2026 saturates")
        << at(1899, 12, 30, 0, 0, 0) << at(2026, 1, 1, 0, 0, 0) << 2147483647 << u"1.104.552:00:00 Std."_s
        << u"1,104,552:00:00 Std."_s;
}

void TestDurations::spans()
{
    QFETCH(QDateTime, date1);
    QFETCH(QDateTime, date2);
    QFETCH(qint32, seconds);
    QFETCH(QString, textGerman);
    QFETCH(QString, textEnglish);

    QCOMPARE(DateSecDiff(date1, date2), seconds);
    // Swapping the stamps only flips the sign, for the saturated row too: its reverse is
    // -2147483647, one above the smallest qint32.
    QCOMPARE(DateSecDiff(date2, date1), -seconds);
    QCOMPARE(DateTimeDiff(date1, date2, german), textGerman);
    QCOMPARE(DateTimeDiff(date1, date2, english), textEnglish);
    // A zero span reads the same both ways and has no sign to flip.
    if (seconds != 0) {
        const QString backwards = DateTimeDiff(date2, date1, german);
        // The explicit QString gives both branches of the conditional the same type, also where +
        // yields a string builder.
        QCOMPARE(backwards, textGerman.startsWith(u'-') ? textGerman.mid(1) : QString(u'-' + textGerman));
    }
}

// The whole form groups thousands, the form with two decimals does not: 1234 gives "1.234" but
// "1234,00" in German.
void TestDurations::displayForms_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("wholeGerman");
    QTest::addColumn<QString>("twoGerman");
    QTest::addColumn<QString>("wholeEnglish");
    QTest::addColumn<QString>("twoEnglish");

    QTest::newRow("0") << 0.0 << u"0"_s << u"0,00"_s << u"0"_s << u"0.00"_s;
    QTest::newRow("7") << 7.0 << u"7"_s << u"7,00"_s << u"7"_s << u"7.00"_s;
    QTest::newRow("1234") << 1234.0 << u"1.234"_s << u"1234,00"_s << u"1,234"_s << u"1234.00"_s;
    QTest::newRow("1234567") << 1234567.0 << u"1.234.567"_s << u"1234567,00"_s << u"1,234,567"_s
                             << u"1234567.00"_s;
    QTest::newRow("-15") << -15.0 << u"-15"_s << u"-15,00"_s << u"-15"_s << u"-15.00"_s;
    QTest::newRow("12.49") << 12.49 << u"12"_s << u"12,49"_s << u"12"_s << u"12.49"_s;
    QTest::newRow("12.5") << 12.5 << u"13"_s << u"12,50"_s << u"13"_s << u"12.50"_s;
    // The sign is dropped only when nothing but zero is left: "0" as a whole number, yet "-0,40"
    // with decimals.
    QTest::newRow("-0.4") << -0.4 << u"0"_s << u"-0,40"_s << u"0"_s << u"-0.40"_s;
    QTest::newRow("-2.5") << -2.5 << u"-3"_s << u"-2,50"_s << u"-3"_s << u"-2.50"_s;
    QTest::newRow("100/3") << 100.0 / 3 << u"33"_s << u"33,33"_s << u"33"_s << u"33.33"_s;
    QTest::newRow("200/3") << 200.0 / 3 << u"67"_s << u"66,67"_s << u"67"_s << u"66.67"_s;
    // Exact halves go away from zero, not to the even neighbour.
    QTest::newRow("0.5") << 0.5 << u"1"_s << u"0,50"_s << u"1"_s << u"0.50"_s;
    QTest::newRow("-0.5") << -0.5 << u"-1"_s << u"-0,50"_s << u"-1"_s << u"-0.50"_s;
    // 0.125 is exact in binary, so this is a true half at the third decimal and goes up to 0.13;
    // rounding to even would give 0.12.
    QTest::newRow("0.125") << 0.125 << u"0"_s << u"0,13"_s << u"0"_s << u"0.13"_s;
    // Stored just below or above the half: the decimal digits decide.
    QTest::newRow("1.005") << 1.005 << u"1"_s << u"1,00"_s << u"1"_s << u"1.00"_s;
    QTest::newRow("2.675") << 2.675 << u"3"_s << u"2,67"_s << u"3"_s << u"2.67"_s;
    QTest::newRow("8.345") << 8.345 << u"8"_s << u"8,35"_s << u"8"_s << u"8.35"_s;
    // The largest double below 0.5. Adding 0.5 and rounding down would give 1, because the sum
    // itself rounds to 1.0.
    QTest::newRow("just below a half") << 0.49999999999999994 << u"0"_s << u"0,50"_s << u"0"_s << u"0.50"_s;
    QTest::newRow("small negative rounds to zero") << -0.004 << u"0"_s << u"0,00"_s << u"0"_s << u"0.00"_s;
    // Grouping has to follow rounding: 999.5 has three digits before it and four after.
    QTest::newRow("rounding opens a group") << 999.5 << u"1.000"_s << u"999,50"_s << u"1,000"_s
                                            << u"999.50"_s;
    QTest::newRow("1234567.5") << 1234567.5 << u"1.234.568"_s << u"1234567,50"_s << u"1,234,568"_s
                               << u"1234567.50"_s;
    QTest::newRow("-1234.5") << -1234.5 << u"-1.235"_s << u"-1234,50"_s << u"-1,235"_s << u"-1234.50"_s;
    QTest::newRow("37.5") << 37.5 << u"38"_s << u"37,50"_s << u"38"_s << u"37.50"_s;
    // Far beyond 32 bits, but below 2^53, so the double still holds the number exactly.
    QTest::newRow("14 digits") << 12345678901234.0 << u"12.345.678.901.234"_s << u"12345678901234,00"_s
                               << u"12,345,678,901,234"_s << u"12345678901234.00"_s;
}

void TestDurations::displayForms()
{
    QFETCH(double, value);
    QFETCH(QString, wholeGerman);
    QFETCH(QString, twoGerman);
    QFETCH(QString, wholeEnglish);
    QFETCH(QString, twoEnglish);

    QCOMPARE(formatWhole(value, german), wholeGerman);
    QCOMPARE(formatTwoDecimals(value, german), twoGerman);
    QCOMPARE(formatWhole(value, english), wholeEnglish);
    QCOMPARE(formatTwoDecimals(value, english), twoEnglish);
}

void TestDurations::cellTexts_data()
{
    QTest::addColumn<QString>("cell");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("textGerman");
    QTest::addColumn<QString>("textEnglish");

    QTest::newRow("count") << u"count"_s << 1234.0 << u"1.234 Stk."_s << u"1,234 Stk."_s;
    QTest::newRow("seconds 12.5") << u"seconds"_s << 12.5 << u"13 sec."_s << u"13 sec."_s;
    QTest::newRow("seconds 12.49") << u"seconds"_s << 12.49 << u"12 sec."_s << u"12 sec."_s;
    QTest::newRow("percent 75 of 200") << u"percent"_s << 75.0 / 200 * 100 << u"37,50 %"_s << u"37.50 %"_s;
}

void TestDurations::cellTexts()
{
    QFETCH(QString, cell);
    QFETCH(double, value);
    QFETCH(QString, textGerman);
    QFETCH(QString, textEnglish);

    // Any name other than "count" and "seconds" ends at formatPercent(), so a new kind of cell
    // needs a branch here as well as a row.
    const auto text = [&](const QLocale &locale) {
        if (cell == u"count")
            return formatCount(value, locale);
        if (cell == u"seconds")
            return formatSeconds(value, locale);
        return formatPercent(value, locale);
    };
    QCOMPARE(text(german), textGerman);
    QCOMPARE(text(english), textEnglish);
}

// Calls the formatters without a locale and changes the default in between, so a default
// remembered from an earlier call would show up in the percent text.
void TestDurations::defaultLocaleIsUsed()
{
    const QLocale before;
    QLocale::setDefault(german);
    const QString count = formatCount(1234);
    const QString duration = DateTimeDiff(at(2017, 10, 1, 0, 0, 0), at(2017, 11, 21, 10, 5, 7));
    QLocale::setDefault(english);
    const QString percent = formatPercent(37.5);
    // Restored before the comparisons: a failing QCOMPARE returns at once and would leave the
    // English default to whatever runs next.
    QLocale::setDefault(before);

    QCOMPARE(count, u"1.234 Stk."_s);
    QCOMPARE(duration, u"1.234:05:07 Std."_s);
    QCOMPARE(percent, u"37.50 %"_s);
}

QUENLO_TEST_GUILESS_MAIN(TestDurations)
#include "tst_durations.moc"
