#include "dashboard/durations.h"

#include <QTimeZone>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace quenlo {

namespace {

constexpr qint64 msecsPerSecond = 1000;

// Both time stamps as read on the same wall clock: date2 is first brought into date1's time
// representation, then the calendar date and time of day are compared without any zone. For
// two local times this is the day-count arithmetic of the terminal's database, in which a
// span across a daylight-saving change keeps its calendar length.
qint64 wallClockMsecs(const QDateTime &date1, const QDateTime &date2)
{
    if (!date1.isValid() || !date2.isValid())
        return 0;
    QDateTime second;
    switch (date1.timeSpec()) {
    case Qt::TimeZone:
        second = date2.toTimeZone(date1.timeZone());
        break;
    case Qt::OffsetFromUTC:
        second = date2.toOffsetFromUtc(date1.offsetFromUtc());
        break;
    default:
        second = date2.toTimeSpec(date1.timeSpec());
        break;
    }
    const QDateTime a(date1.date(), date1.time(), Qt::UTC);
    const QDateTime b(second.date(), second.time(), Qt::UTC);
    return a.msecsTo(b);
}

// Truncated toward zero, like the parts of the span.
qint64 wholeSeconds(const QDateTime &date1, const QDateTime &date2)
{
    return wallClockMsecs(date1, date2) / msecsPerSecond;
}

// Groups of three digits from the right, joined by the locale's thousands separator.
QString grouped(const QString &digits, const QLocale &locale)
{
    const QString separator = locale.groupSeparator();
    QString out;
    out.reserve(digits.size() + digits.size() / 3 * separator.size());
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0)
            out += separator;
        out += digits.at(i);
    }
    return out;
}

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// A value rounded half away from zero to a number of decimals, as a digit string.
struct Rounded {
    bool negative = false;   // only when the rounded value is not zero
    QString integerDigits;   // at least "0"
    QString decimalDigits;   // exactly the decimals asked for
};

// The magnitude is written to 18 significant digits and that digit string is rounded at the
// wanted decimal, never beyond 15 significant digits. Rounding the decimal string rather than
// the binary value keeps 12.5 -> 13 and 0.125 -> 0.13, while 1.005 (stored a little below)
// stays 1.00. Only for magnitudes below 10^15.
Rounded roundDecimal(double value, int decimals)
{
    constexpr int writtenDigits = 18;
    constexpr int keptDigits = 15;

    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                       std::chars_format::scientific, writtenDigits - 1);
    const std::string_view text(buffer.data(), written.ptr - buffer.data());
    // text is "d.ddddddddddddddddde[+-]xx"
    std::string digits;
    digits += text[0];
    const auto ePos = text.find('e');
    digits.append(text.substr(2, ePos - 2));
    const int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());

    // Digits with an index up to `last` are kept; the one after decides the rounding.
    int last = exponent + decimals;
    last = std::min(last, keptDigits - 1);
    const int kept = last + 1;
    qint64 mantissa = 0;
    if (kept > 0) {
        for (int i = 0; i < kept; ++i)
            mantissa = mantissa * 10 + (digits[static_cast<size_t>(i)] - '0');
        if (digits[static_cast<size_t>(kept)] >= '5')
            ++mantissa;
    } else if (kept == 0 && digits[0] >= '5') {
        mantissa = 1;
    }
    // Back to units of 10^-decimals (the 15-digit limit may have cut above the last decimal).
    for (int i = exponent + decimals - last; i > 0; --i)
        mantissa *= 10;

    QString all = QString::number(mantissa);
    if (all.size() <= decimals)
        all = QString(decimals + 1 - all.size(), QLatin1Char('0')) + all;
    Rounded r;
    r.negative = std::signbit(value) && mantissa != 0;
    r.integerDigits = all.left(all.size() - decimals);
    r.decimalDigits = all.right(decimals);
    return r;
}

// Far beyond anything on the dashboard: scientific notation, as the number format does there.
bool outOfPlainRange(double value)
{
    return !std::isfinite(value) || std::fabs(value) >= 1e15;
}

} // namespace

qint32 DateSecDiff(const QDateTime &date1, const QDateTime &date2)
{
    // Symmetric limits, so that swapping the arguments always negates the result.
    constexpr qint64 limit = std::numeric_limits<qint32>::max();
    return static_cast<qint32>(std::clamp(wholeSeconds(date1, date2), -limit, limit));
}

QString DateTimeDiff(const QDateTime &date1, const QDateTime &date2, const QLocale &locale)
{
    // The text is not bound to 32 bits: a span from an empty time stamp (day 0) still reads right.
    const qint64 seconds = wholeSeconds(date1, date2);
    const qint64 magnitude = seconds < 0 ? -seconds : seconds;
    const qint64 hours = magnitude / 3600;
    const qint64 minutes = magnitude % 3600 / 60;
    const qint64 secs = magnitude % 60;
    QString text;
    if (seconds < 0)
        text += QLatin1Char('-');
    text += grouped(QString::number(hours), locale) + QLatin1Char(':') + twoDigits(minutes) + QLatin1Char(':')
        + twoDigits(secs) + QStringLiteral(" Std.");
    return text;
}

QString formatWhole(double value, const QLocale &locale)
{
    if (outOfPlainRange(value))
        return locale.toString(value, 'E', 14);
    const Rounded r = roundDecimal(value, 0);
    return (r.negative ? QStringLiteral("-") : QString()) + grouped(r.integerDigits, locale);
}

QString formatTwoDecimals(double value, const QLocale &locale)
{
    if (outOfPlainRange(value))
        return locale.toString(value, 'E', 14);
    const Rounded r = roundDecimal(value, 2);
    return (r.negative ? QStringLiteral("-") : QString()) + r.integerDigits + locale.decimalPoint()
        + r.decimalDigits;
}

QString formatCount(double value, const QLocale &locale)
{
    return formatWhole(value, locale) + QStringLiteral(" Stk.");
}

QString formatSeconds(double value, const QLocale &locale)
{
    return formatWhole(value, locale) + QStringLiteral(" sec.");
}

QString formatPercent(double value, const QLocale &locale)
{
    return formatTwoDecimals(value, locale) + QStringLiteral(" %");
}

} // namespace quenlo
