#pragma once
// Spans between date-times and the number display forms of the dashboard.
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace quenlo {

// Whole seconds from date1 to date2, computed on milliseconds and truncated toward zero;
// negative when date2 lies before date1; saturated at the 32-bit limits.
// Both are read on date1's wall clock (local times: calendar date and time of day), so a
// span across a daylight-saving change keeps its calendar length. The limits are symmetric
// (+-2147483647), so swapping the arguments always negates the result.
qint32 DateSecDiff(const QDateTime &date1, const QDateTime &date2);

// The same span as "H:MM:SS Std."; hours in the whole-number display form (thousands
// separator from 1000 hours on), never padded; a negative span reads "-0:05:07 Std.".
// Not bound to 32 bits: a span that DateSecDiff saturates still reads in full.
QString DateTimeDiff(const QDateTime &date1, const QDateTime &date2, const QLocale &locale = QLocale());

// Whole-number display form: rounded half away from zero, thousands separators, no decimals.
QString formatWhole(double value, const QLocale &locale = QLocale());
// Two-decimal display form: rounded half away from zero to two decimals, no thousands separators.
QString formatTwoDecimals(double value, const QLocale &locale = QLocale());

QString formatCount(double value, const QLocale &locale = QLocale());     // "1.234 Stk."
QString formatSeconds(double value, const QLocale &locale = QLocale());   // "13 sec."
QString formatPercent(double value, const QLocale &locale = QLocale());   // "37,50 %"

} // namespace quenlo
