/*
 * Runs SQL on a connection and turns the values that come back into strings, numbers, dates and
 * bytes. Query::open and openSql pass through run, which fetches the whole result into memory;
 * next moves m_pos over those rows, and the as... methods convert the current row's value. The
 * static exec and execSql use the same run but hand back its row count. On SQL Server run tries
 * execDirect first and falls back to QSqlQuery. Conversions sort a QVariant into a Kind and switch
 * on it; unreadable values and failed statements both end in DbError.
 */
#include "database/query.h"

#include "database/dberror.h"
#include "database/odbcdirect.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <limits>

namespace quenlo::db {

namespace {

// The conversions below switch over these without a default branch, so a compiler that checks enum
// switches can point at the places a new member must be handled.
enum class Kind { Null, Bool, Integral, Floating, DateTime, Date, Time, Text, Bytes, Other };

// Through QODBC a NULL comes back as a QVariant without a type, through QSQLITE as a typed
// null: only isNull() tells both apart from values.
Kind kindOf(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return Kind::Null;
    // An empty text is not Null here: variantAsInteger gives 0 for NULL but throws for "".
    switch (v.typeId()) {
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Kind::Integral;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Floating;
    case QMetaType::QDateTime:
        return Kind::DateTime;
    case QMetaType::QDate:
        return Kind::Date;
    case QMetaType::QTime:
        return Kind::Time;
    case QMetaType::QString:
        return Kind::Text;
    case QMetaType::QByteArray:
        return Kind::Bytes;
    default:
        return Kind::Other;
    }
}

// Bytes are decoded as UTF-8 before the text rules apply, so a number or date stored as a byte
// column reads like one stored as text.
QString textOf(const QVariant &v, Kind kind)
{
    return kind == Kind::Bytes ? QString::fromUtf8(v.toByteArray()) : v.toString();
}

// Applies fn to the parts of a date/time format outside quoted literals.
template <typename Fn>
QString rewriteUnquoted(const QString &format, Fn fn)
{
    // part collects unquoted characters until a quote or the end of the format, then goes through
    // fn in one piece. Quotes and what they enclose are copied as they are, so a letter inside a
    // literal word is never taken for a format letter.
    QString out, part;
    bool quoted = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            if (!quoted) {
                out += fn(part);
                part.clear();
            }
            quoted = !quoted;
            out += c;
        } else if (quoted) {
            out += c;
        } else {
            part += c;
        }
    }
    // What follows the last quote is still waiting in part; for a format without quotes that is
    // the whole format.
    return out + fn(part);
}

// The short date with a four-digit year: a two-digit year would not read back into the
// right century.
QString shortDateFormat(const QLocale &locale)
{
    // Matches a whole run of y, so "dd.MM.yy" becomes "dd.MM.yyyy" and a year that already has
    // four letters stays as it is.
    static const QRegularExpression years(QStringLiteral("y+"));
    return rewriteUnquoted(locale.dateFormat(QLocale::ShortFormat), [](QString part) {
        return part.replace(years, QStringLiteral("yyyy"));
    });
}

// Time formats without the time-zone name, which cannot be read back.
QString timeFormat(const QLocale &locale, QLocale::FormatType type)
{
    // The blanks before the zone go with it: "HH:mm:ss t" becomes "HH:mm:ss". The trim below deals
    // with a zone that stands in front of the time.
    static const QRegularExpression zone(QStringLiteral("\\s*t+"));
    return rewriteUnquoted(locale.timeFormat(type), [](QString part) { return part.remove(zone); })
        .trimmed();
}

// Writes a form that parseDateTimeText tries again when reading, so the two must change together:
// both build it from shortDateFormat and timeFormat.
QString dateTimeText(const QDateTime &dt)
{
    const QLocale locale;
    QString text = locale.toString(dt.date(), shortDateFormat(locale));
    // Midnight is written as the date alone, which the reader turns back into 00:00.
    if (dt.time() != QTime(0, 0))
        text += u' ' + locale.toString(dt.time(), timeFormat(locale, QLocale::LongFormat));
    return text;
}

// Fifteen significant digits hide the binary rounding of a double: 0.1 + 0.2 gives 0.3 and not
// 0.30000000000000004. The decimal separator is the locale's, and group separators are left out.
QString floatText(double d)
{
    if (!std::isfinite(d)) // read as 0 like every other number that is none
        d = 0.0;
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(d, 'g', 15);
}

// The platform's day count: whole days since 30 December 1899 and the time as the fraction.
// Before that day the whole part is negative and the fraction still counts forwards.
double dayCount(const QDateTime &dt)
{
    const qint64 days = dateZero().date().daysTo(dt.date());
    const double fraction = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // For 29 December 1899 06:00, days is -1 and fraction 0.25, which gives -1.25: the fraction is
    // subtracted so that it stays readable as a time of day.
    return days >= 0 ? double(days) + fraction : double(days) - fraction;
}

// The reverse of dayCount: 1.25 gives 31 December 1899 06:00.
QDateTime fromDayCount(double value)
{
    const double whole = std::trunc(value);
    // The sign belongs to the day alone. For -1.25 the whole part is -1 and the fraction 0.25,
    // hence 29 December 1899 06:00.
    const double fraction = std::fabs(value - whole);
    int msecs = int(std::llround(fraction * 86400000.0));
    qint64 days = qint64(whole);
    if (msecs >= 86400000) {
        msecs -= 86400000;
        days += whole < 0 ? -1 : 1;
    }
    return QDateTime(dateZero().date().addDays(days), QTime::fromMSecsSinceStartOfDay(msecs));
}

// Takes the captured digits of a time; missing seconds or fraction count as 0. An hour such as 25
// gives an invalid QTime, which combine turns into an invalid result.
QTime timeOf(const QString &h, const QString &m, const QString &s, const QString &fraction)
{
    int msecs = 0;
    // Padding and cutting to three digits gives milliseconds: "5" becomes 500, "05" becomes 50,
    // and "123456" is cut to 123, not rounded.
    if (!fraction.isEmpty())
        msecs = QString(fraction + QStringLiteral("00")).left(3).toInt();
    return QTime(h.toInt(), m.toInt(), s.isEmpty() ? 0 : s.toInt(), msecs);
}

// QDateTime replaces an invalid time by midnight when the date is valid. Without this check
// "2024-03-05 25:00" would read as the start of that day instead of being refused.
QDateTime combine(const QDate &date, const QTime &time)
{
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

// Tries the fixed forms first and the locale's last, so ISO and dotted day-first texts mean the
// same under any locale. An invalid QDateTime means unreadable; variantAsDateTime turns that into
// an error.
QDateTime parseDateTimeText(const QString &raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty())
        return {};

    // ISO-8601 as the SQLite files store it, with ' ' or 'T', seconds and fraction optional.
    static const QRegularExpression iso(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})(?:[ T]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]+))?)?)?$"));
    // A text of this shape is decided here: 2024-02-30 gives an invalid result and is not passed
    // on to the later forms.
    if (const auto m = iso.match(text); m.hasMatch()) {
        const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (m.captured(4).isEmpty())
            return combine(date, QTime(0, 0));
        return combine(date, timeOf(m.captured(4), m.captured(5), m.captured(6), m.captured(7)));
    }
    // ISO with a zone designator: the moment in local time.
    if (text.size() > 10 && text.at(4) == u'-') {
        // The pattern above allows nothing after the fraction, so a text ending in "Z" or "+02:00"
        // arrives here.
        const QDateTime withZone = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (withZone.isValid())
            return withZone.toLocalTime();
    }

    // Day first, as the heartbeat and the plant's own tools write it.
    static const QRegularExpression dayFirst(QStringLiteral(
        "^([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{4})(?:\\s+([0-9]{1,2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]+))?)?)?$"));
    // The first number is the day: "05.03.2024 14:30" is 5 March, even where the locale puts the
    // month first.
    if (const auto m = dayFirst.match(text); m.hasMatch()) {
        const QDate date(m.captured(3).toInt(), m.captured(2).toInt(), m.captured(1).toInt());
        if (m.captured(4).isEmpty())
            return combine(date, QTime(0, 0));
        return combine(date, timeOf(m.captured(4), m.captured(5), m.captured(6), m.captured(7)));
    }

    // The locale's own forms, as asString writes them.
    const QLocale locale;
    const QString simple = text.simplified();
    const QString date = shortDateFormat(locale);
    // Long time, short time, date alone. The last one is needed because dateTimeText leaves out
    // the time at midnight.
    const QStringList formats{date + u' ' + timeFormat(locale, QLocale::LongFormat),
                              date + u' ' + timeFormat(locale, QLocale::ShortFormat), date};
    for (const QString &format : formats) {
        const QDateTime dt = locale.toDateTime(simple, format);
        if (dt.isValid())
            return dt;
    }
    // Last resort: the locale's unchanged short date, since the formats above had their year
    // widened to four digits.
    const QDate shortDate = locale.toDate(simple, QLocale::ShortFormat);
    if (shortDate.isValid())
        return QDateTime(shortDate, QTime(0, 0));
    return {};
}

// Being noreturn, it lets the switches below call it without a break or return. The three
// arguments are filled in by one arg call, so a "%1" inside the offending value is not replaced in
// turn.
[[noreturn]] void badValue(const QString &column, const QString &value, const char *what)
{
    throw DbError(QStringLiteral("Spalte %1: \"%2\" ist %3").arg(column, value, QString::fromUtf8(what)));
}

// Clamps instead of wrapping: 3000000000 becomes 2147483647. Numeric columns pass through here,
// while a text out of range is refused by variantAsInteger.
qint32 saturate(qint64 v)
{
    if (v > std::numeric_limits<qint32>::max())
        return std::numeric_limits<qint32>::max();
    if (v < std::numeric_limits<qint32>::min())
        return std::numeric_limits<qint32>::min();
    return qint32(v);
}

struct Result {
    QStringList columns;
    QVector<QVector<QVariant>> rows;
    int rowsAffected = 0;
};

QString failureText(const QString &what, const QString &driverText)
{
    return QStringLiteral("Datenbankanweisung ") + what + QStringLiteral(" fehlgeschlagen: ") + driverText;
}

// Waits that were cut short get words of their own in front of the driver's text.
QString waitText(const DbError &e, const Connection &connection)
{
    // HYT00, or S1T00 as ODBC 2 called it (FreeTDS under Qt's driver says that).
    if (e.sqlState() == QLatin1String("HYT00") || e.sqlState() == QLatin1String("S1T00"))
        return QStringLiteral("keine Antwort der Datenbank innerhalb von %1 s (Zeitüberschreitung); ")
            .arg(connection.queryTimeoutSeconds());
    // 1222 is SQL Server's error for a lock request that timed out. Other errors get no extra
    // words, and the driver's text stands alone.
    if (e.serverError() == 1222)
        return QStringLiteral("Daten gesperrt, nach %1 ms Wartezeit abgebrochen; ").arg(connection.lockTimeoutMs());
    return {};
}

// A text of 127 characters or more reaches the ODBC driver as a long type, which SQL Server
// would not compare with "=": such a parameter gets its type in the statement itself.
QString withExplicitLengths(const QString &sql, const QVariantList &params)
{
    // index counts the placeholders outside quotes and has to stay in step with params, also for
    // those left unchanged. A doubled quote inside a literal flips quoted twice, so the state is
    // right again after it.
    QString out;
    int index = 0;
    bool quoted = false;
    for (const QChar c : sql) {
        if (c == u'\'')
            quoted = !quoted;
        if (c == u'?' && !quoted) {
            // With more placeholders than values, the surplus ones see an empty QVariant and are
            // copied unchanged.
            const QVariant &p = index < params.size() ? params.at(index) : QVariant();
            ++index;
            if (p.typeId() == QMetaType::QString && p.toString().size() >= 127) {
                out += QStringLiteral("CAST(? AS nvarchar(max))");
                continue;
            }
        }
        out += c;
    }
    return out;
}

// A null QString would be bound as NULL, and "= ?" never matches NULL: every text goes in as
// text, the empty one too. A typed null (no value at all) stays NULL.
QVariantList textsNeverNull(QVariantList params)
{
    // The list is a copy, so the caller's values stay as they were. The !p.isNull() test spares
    // the typed null that dateTimeParam returns for an invalid date; that one has to reach the
    // database as NULL.
    for (QVariant &p : params) {
        if (p.typeId() == QMetaType::QString && !p.isNull() && p.toString().isNull())
            p = QVariant(QStringLiteral(""));
    }
    return params;
}

// Prepares, binds positionally, runs and, for a result set, fetches every row; the statement
// is finished before returning so that no cursor stays open on the connection.
Result run(Connection &connection, const QString &sql, const QVariantList &params, const QString &what,
           bool fetch)
{
    // Opening on demand here means that callers need not open the connection before a query or an
    // exec.
    if (!connection.isOpen())
        connection.open();
    Result result;
    QString error;
    if (connection.dialect() == Dialect::MsSql) {
        DirectResult direct;
        bool ran = false;
        try {
            // The SQL goes in without withExplicitLengths, because execDirect binds each text as
            // nvarchar of its own length.
            ran = execDirect(connection.handle(), sql, textsNeverNull(params), fetch, direct,
                             connection.queryTimeoutSeconds());
        } catch (const DbError &e) {
            // Lets the connection close itself if it is broken before the error leaves, so that a
            // later run can open it again. The new DbError keeps the server error and SQL state
            // for callers that test them.
            connection.closeIfBroken();
            throw DbError(failureText(what, waitText(e, connection) + e.message()), e.serverError(), e.sqlState());
        }
        // False means that nothing was executed, so running the statement again below cannot carry
        // it out twice.
        if (ran) {
            result.columns = std::move(direct.columns);
            result.rows = std::move(direct.rows);
            result.rowsAffected = direct.rowsAffected;
            return result;
        }
    }
    {
        // The block destroys the statement before closeIfBroken below can act on the connection;
        // error carries the driver's text out of it.
        QSqlQuery q(connection.handle());
        // Rows are copied out in one pass, so the driver need not keep them for scrolling back.
        q.setForwardOnly(true);
        const QVariantList values = textsNeverNull(params);
        // On SQL Server this path is taken when execDirect declined, and long texts then need
        // their type in the statement.
        if (!q.prepare(connection.dialect() == Dialect::MsSql ? withExplicitLengths(sql, values) : sql)) {
            error = q.lastError().text();
        } else {
            for (const QVariant &p : values)
                q.addBindValue(p);
            if (!q.exec()) {
                error = q.lastError().text();
            } else if (fetch) {
                const QSqlRecord record = q.record();
                for (int i = 0; i < record.count(); ++i)
                    result.columns << record.fieldName(i);
                while (q.next()) {
                    QVector<QVariant> row(record.count());
                    for (int i = 0; i < row.size(); ++i)
                        row[i] = q.value(i);
                    result.rows.append(std::move(row));
                }
                // next() returns false both at the end and on a failure. Without this check a
                // result cut off halfway would pass for a complete one.
                if (q.lastError().type() != QSqlError::NoError)
                    error = q.lastError().text();
            } else {
                result.rowsAffected = q.numRowsAffected();
            }
        }
        q.finish();
    }
    if (!error.isEmpty()) {
        connection.closeIfBroken();
        throw DbError(failureText(what, error));
    }
    return result;
}

// Names a statement outside the catalogue in error messages. Line breaks and runs of blanks shrink
// to single blanks, and more than 80 characters are cut to 77 plus "...". The SQL is shown with
// its placeholders, not the bound values.
QString adHocName(const QString &sql)
{
    const QString s = sql.simplified();
    return QStringLiteral("(") + (s.size() > 80 ? s.left(77) + QStringLiteral("...") : s) + u')';
}

} // namespace

void writeEmailRow(Connection &korvanex, const QVariantList &values)
{
    // Update and insert get the same list, so both statements must take the six values in the same
    // order.
    int changed = Query::exec(korvanex, Stmt::EmailRowUpdate, values);
    // A negative count leaves open whether the row was there. The count N then replaces it: 0
    // leads to the insert, anything above means the update had a row to write.
    if (changed < 0) {
        Query exists(korvanex);
        exists.open(Stmt::EmailRowExists);
        changed = exists.asInteger(QStringLiteral("N"));
    }
    if (changed == 0)
        Query::exec(korvanex, Stmt::EmailRowInsert, values);
    // The row is in the file this connection holds; if the path no longer leads there, the
    // mail service reads another file and the request would be lost while reported as sent.
    if (korvanex.closeIfFileMoved())
        throw DbError(QStringLiteral("Die Hilfeanforderung wurde nicht gespeichert: die Datenbankdatei ")
                      + QDir::toNativeSeparators(korvanex.sqliteFile())
                      + QStringLiteral(" wurde während des Schreibens ersetzt oder gelöscht"));
}

bool emailRowWritten(Connection &korvanex, const QVariantList &values)
{
    Query written(korvanex);
    written.open(Stmt::EmailRowWritten, values);
    return written.asInteger(QStringLiteral("N")) > 0;
}

QDateTime dateZero()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

// Follows the default locale for dates and fractional numbers, so the result is meant for display
// and for reading back under the same locale, not for SQL. NULL and an empty text both give "".
QString variantAsString(const QVariant &v)
{
    const Kind kind = kindOf(v);
    switch (kind) {
    case Kind::Null:
        return {};
    case Kind::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Integral:
        return v.toString();
    case Kind::Floating:
        return floatText(v.toDouble());
    case Kind::DateTime:
        // Converted to local time first, so a value carrying another time zone shows the local
        // clock time.
        return dateTimeText(v.toDateTime().toLocalTime());
    case Kind::Date:
        return dateTimeText(QDateTime(v.toDate(), QTime(0, 0)));
    case Kind::Time: {
        const QLocale locale;
        return locale.toString(v.toTime(), timeFormat(locale, QLocale::LongFormat));
    }
    case Kind::Text:
    case Kind::Bytes:
    case Kind::Other:
        break;
    }
    return textOf(v, kind);
}

// Numbers out of range are clamped, but text is held to whole digits within range: " 42 " gives
// 42, while "3.0", "" and "3000000000" throw. Date and time values throw as well.
qint32 variantAsInteger(const QVariant &v, const QString &columnName)
{
    const Kind kind = kindOf(v);
    switch (kind) {
    case Kind::Null:
        return 0;
    case Kind::Bool:
        return v.toBool() ? 1 : 0;
    case Kind::Integral:
        // An unsigned value above the signed 64-bit maximum would turn negative in the cast and
        // saturate at the wrong end, so it is capped first.
        if (v.typeId() == QMetaType::ULongLong || v.typeId() == QMetaType::ULong)
            return saturate(qint64(std::min<qulonglong>(v.toULongLong(), quint64(std::numeric_limits<qint64>::max()))));
        return saturate(v.toLongLong());
    case Kind::Floating: {
        const double d = v.toDouble();
        if (!std::isfinite(d))
            return 0; // NaN and the infinities are no amount: they read as an empty value

        // Half-way values go to the even neighbour, as the terminal's platform rounds.
        const double r = std::nearbyint(d);
        // The limits are compared while the value is still a double, since converting one that
        // does not fit into qint32 is undefined.
        if (r >= double(std::numeric_limits<qint32>::max()))
            return std::numeric_limits<qint32>::max();
        if (r <= double(std::numeric_limits<qint32>::min()))
            return std::numeric_limits<qint32>::min();
        return qint32(r);
    }
    case Kind::DateTime:
    case Kind::Date:
    case Kind::Time:
        badValue(columnName, variantAsString(v), "keine gültige ganze Zahl");
    case Kind::Text:
    case Kind::Bytes:
    case Kind::Other:
        break;
    }
    const QString raw = textOf(v, kind);
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    // Only the trimmed copy is parsed; the message quotes the value as it came.
    const QString text = raw.trimmed();
    bool ok = false;
    qlonglong n = 0;
    if (whole.match(text).hasMatch())
        n = text.toLongLong(&ok);
    // ok is also false when the digits overflow 64 bits, so a number of any length ends in the
    // error.
    if (!ok || n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
        badValue(columnName, raw, "keine gültige ganze Zahl");
    return qint32(n);
}

// Dates become the day count of dayCount and a time becomes its part of the day, 18:00 being 0.75.
// NULL, NaN and infinities give 0, while an unreadable or empty text throws.
double variantAsFloat(const QVariant &v, const QString &columnName)
{
    const Kind kind = kindOf(v);
    switch (kind) {
    case Kind::Null:
        return 0.0;
    case Kind::Bool:
        return v.toBool() ? 1.0 : 0.0;
    case Kind::Integral:
        return v.toDouble();
    case Kind::Floating: {
        const double d = v.toDouble();
        return std::isfinite(d) ? d : 0.0; // NaN and the infinities read as an empty value
    }
    case Kind::DateTime:
        return dayCount(v.toDateTime().toLocalTime());
    case Kind::Date:
        return dayCount(QDateTime(v.toDate(), QTime(0, 0)));
    case Kind::Time:
        return v.toTime().msecsSinceStartOfDay() / 86400000.0;
    case Kind::Text:
    case Kind::Bytes:
    case Kind::Other:
        break;
    }
    const QString raw = textOf(v, kind);
    const QString text = raw.trimmed();
    bool ok = false;
    // The locale goes first and the C form second. Under a German locale "1234,56" is read here
    // and "1234.56" by the fallback; a text valid in both takes the locale's meaning.
    double d = QLocale().toDouble(text, &ok);
    if (!ok)
        d = QLocale::c().toDouble(text, &ok);
    if (!ok)
        badValue(columnName, raw, "keine gültige Zahl");
    // Words such as "nan" or "inf" parse as numbers, so text needs the same check as a floating
    // value.
    return std::isfinite(d) ? d : 0.0;
}

// NULL gives date zero, not an invalid date, so callers have to ask isNull to tell a missing date
// from a real one.
QDateTime variantAsDateTime(const QVariant &v, const QString &columnName)
{
    const Kind kind = kindOf(v);
    switch (kind) {
    case Kind::Null:
        return dateZero();
    case Kind::DateTime:
        return v.toDateTime().toLocalTime();
    case Kind::Date:
        return QDateTime(v.toDate(), QTime(0, 0));
    case Kind::Time:
        // A time alone is placed on day zero, which agrees with its day count lying between 0 and
        // 1.
        return QDateTime(dateZero().date(), v.toTime());
    case Kind::Integral:
    case Kind::Floating:
        return fromDayCount(v.toDouble());
    case Kind::Bool:
        badValue(columnName, variantAsString(v), "kein gültiges Datum");
    case Kind::Text:
    case Kind::Bytes:
    case Kind::Other:
        break;
    }
    const QString raw = textOf(v, kind);
    const QDateTime dt = parseDateTimeText(raw);
    if (!dt.isValid())
        badValue(columnName, raw, "kein gültiges Datum");
    return dt;
}

QVariant dateTimeParam(Dialect dialect, const QDateTime &dt)
{
    if (dialect == Dialect::MsSql) {
        // The null carries a type, so the parameter is still bound as a date-time. In the SQLite
        // branch the null is a text for the same reason.
        if (!dt.isValid())
            return QVariant(QMetaType::fromType<QDateTime>());
        return dt.toLocalTime();
    }
    if (!dt.isValid())
        return QVariant(QMetaType::fromType<QString>());
    const QDateTime local = dt.toLocalTime();
    // The fields run from year to second at fixed width, so comparing these texts also compares
    // the moments.
    return local.toString(local.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                              : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Keeps a reference, so the connection must outlive the query. Nothing is opened until a statement
// runs.
Query::Query(Connection &connection) : m_connection(connection) {}

void Query::open(Stmt statement, const QVariantList &params)
{
    // The old result is dropped before the new statement runs: if run throws, the query stays
    // closed and empty instead of showing stale rows.
    close();
    const QString sql = statementText(statement, m_connection.dialect());
    Result r = run(m_connection, sql, params, QString::fromUtf8(statementName(statement)), true);
    m_columns = std::move(r.columns);
    m_rows = std::move(r.rows);
    m_open = true;
}

void Query::openSql(const QString &sql, const QVariantList &params)
{
    close();
    Result r = run(m_connection, sql, params, adHocName(sql), true);
    m_columns = std::move(r.columns);
    m_rows = std::move(r.rows);
    m_open = true;
}

void Query::close()
{
    m_open = false;
    m_columns.clear();
    m_rows.clear();
    m_pos = 0;
}

void Query::next()
{
    // Stops one past the last row, where eof() is true; further calls change nothing.
    if (m_open && m_pos < m_rows.size())
        ++m_pos;
}

int Query::column(const QString &name) const
{
    // With duplicate column names the first one wins.
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    throw DbError(QStringLiteral("Spalte ") + name + QStringLiteral(" nicht gefunden"));
}

bool Query::hasField(const QString &name) const
{
    for (const QString &c : m_columns) {
        if (c.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QVariant Query::value(const QString &name) const
{
    // Looked up before the eof test, so a misspelt name throws on an empty result too. After
    // close() there are no columns left, and any name throws.
    const int i = column(name);
    // Past the last row (or on an empty result) every column reads as NULL.
    if (eof())
        return {};
    return m_rows.at(m_pos).at(i);
}

QString Query::asString(const QString &name) const { return variantAsString(value(name)); }
qint32 Query::asInteger(const QString &name) const { return variantAsInteger(value(name), name); }
double Query::asFloat(const QString &name) const { return variantAsFloat(value(name), name); }
QDateTime Query::asDateTime(const QString &name) const { return variantAsDateTime(value(name), name); }
// True past the last row as well, because value gives an empty QVariant there.
bool Query::isNull(const QString &name) const { return kindOf(value(name)) == Kind::Null; }

QByteArray Query::asBytes(const QString &name) const
{
    const QVariant v = value(name);
    const Kind kind = kindOf(v);
    if (kind == Kind::Null)
        return {};
    // Text is returned as UTF-8, the encoding textOf assumes in the other direction.
    if (kind == Kind::Text)
        return v.toString().toUtf8();
    return v.toByteArray();
}

// Needs no Query object, as there are no rows to keep. The count comes straight from the driver,
// so callers must allow for -1 as writeEmailRow does.
int Query::exec(Connection &connection, Stmt statement, const QVariantList &params)
{
    return run(connection, statementText(statement, connection.dialect()), params,
               QString::fromUtf8(statementName(statement)), false)
        .rowsAffected;
}

int Query::execSql(Connection &connection, const QString &sql, const QVariantList &params)
{
    return run(connection, sql, params, adHocName(sql), false).rowsAffected;
}

} // namespace quenlo::db
