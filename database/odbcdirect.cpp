/*
 * Runs one SQL statement straight through the ODBC interface, on the connection handle that Qt's
 * QODBC driver already holds. execDirect binds the parameters by their QVariant type, executes,
 * and then takes either the affected row count or the rows, each column read as the C type that
 * readAs picks from its SQL type. Failed calls go through Statement::check and become a DbError
 * built from the driver's diagnostic records. The bound buffers live in one Bound object, which
 * has to outlast the execution because ODBC keeps only their addresses.
 */
#include "database/odbcdirect.h"

#include "database/dberror.h"

#include <QDateTime>
#include <QSqlDriver>

// Windows' ODBC headers use its base types without including them.
#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <deque>
#include <vector>

namespace quenlo::db {

namespace {

// The casts between QString data and SQLWCHAR rely on this; with four-byte wide characters they
// would misread every text, so the build stops instead.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16");

QString fromWide(const SQLWCHAR *text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text), length);
}

// The driver's messages as one DbError, with the first server error number and ODBC state.
DbError diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    QStringList parts;
    int serverError = 0;
    QString sqlState;
    // Diagnostic records count from 1, and the loop ends at the first number without one. The next
    // ODBC call on the same handle discards them, so they must be collected right after the
    // failure.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[2048];
        SQLSMALLINT length = 0;
        const SQLRETURN r = SQLGetDiagRecW(type, handle, i, state, &native, message, 2048, &length);
        if (!SQL_SUCCEEDED(r))
            break;
        // The driver reports the full length even when it had to cut the message; 2047 characters
        // are what the buffer holds beside the terminator.
        parts << fromWide(message, qMin<qsizetype>(length, 2047));
        // Records with native number 0 or below are passed over: with 0, 1222 and 3621 in turn,
        // the error carries 1222.
        if (serverError == 0 && native > 0)
            serverError = int(native);
        if (sqlState.isEmpty())
            sqlState = fromWide(state, 5);
    }
    return DbError(parts.isEmpty() ? QStringLiteral("ODBC-Fehler ohne Meldung") : parts.join(u' '), serverError,
                   sqlState);
}

// Owns one statement handle and frees it on every way out, exceptions included. It cannot be
// copied, since two owners would free the same handle twice.
class Statement
{
public:
    explicit Statement(SQLHDBC dbc)
    {
        // There is no statement handle yet when the allocation fails, so the reason is asked from
        // the connection.
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_handle)))
            throw diagnostics(SQL_HANDLE_DBC, dbc);
    }
    ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, m_handle); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    SQLHSTMT handle() const { return m_handle; }
    void check(SQLRETURN r) const
    {
        // SQL_NO_DATA is no error: an UPDATE or DELETE that matches no row may return it from the
        // execution.
        if (!SQL_SUCCEEDED(r) && r != SQL_NO_DATA)
            throw diagnostics(SQL_HANDLE_STMT, m_handle);
    }

private:
    SQLHSTMT m_handle = SQL_NULL_HSTMT;
};

// Buffers of the bound values; they must stay where they are until the statement has run.
struct Bound {
    // Deques, because adding at the end leaves references to earlier elements valid; a vector
    // could move them and leave ODBC with stale addresses.
    std::deque<QByteArray> data;
    std::deque<SQLLEN> indicator;
    std::deque<SQL_TIMESTAMP_STRUCT> stamps;
};

// A number bound as the C type it is held in.
template <typename T>
void bindNumber(const Statement &st, SQLUSMALLINT n, T value, bool null, SQLSMALLINT cType, SQLSMALLINT sqlType,
                SQLULEN digits, Bound &b)
{
    SQLLEN &ind = b.indicator.emplace_back(null ? SQL_NULL_DATA : 0);
    // The value is copied into b, as the parameter itself is gone when this function returns, long
    // before the statement runs.
    QByteArray &d = b.data.emplace_back(reinterpret_cast<const char *>(&value), sizeof value);
    st.check(SQLBindParameter(st.handle(), n, SQL_PARAM_INPUT, cType, sqlType, digits, 0, d.data(), 0, &ind));
}

void bindStamp(const Statement &st, SQLUSMALLINT n, const QVariant &v, bool null, Bound &b)
{
    SQLLEN &ind = b.indicator.emplace_back(0);
    // The ODBC structure has no time zone, so a date-time is sent as local time; a plain date is
    // sent as its midnight.
    const QDateTime dt = v.typeId() == QMetaType::QDate ? QDateTime(v.toDate(), QTime(0, 0)) : v.toDateTime().toLocalTime();
    SQL_TIMESTAMP_STRUCT &ts = b.stamps.emplace_back();
    ts.year = SQLSMALLINT(dt.date().year());
    ts.month = SQLUSMALLINT(dt.date().month());
    ts.day = SQLUSMALLINT(dt.date().day());
    ts.hour = SQLUSMALLINT(dt.time().hour());
    ts.minute = SQLUSMALLINT(dt.time().minute());
    ts.second = SQLUSMALLINT(dt.time().second());
    // ODBC counts the fraction in billionths of a second: 250 ms become 250000000.
    ts.fraction = SQLUINTEGER(dt.time().msec()) * 1000000u;
    // An invalid date or time is sent as NULL too.
    ind = null || !dt.isValid() ? SQL_NULL_DATA : 0;
    // 23 is the length of "yyyy-mm-dd hh:mm:ss.fff", and 3 the digits after the point.
    st.check(SQLBindParameter(st.handle(), n, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
                              &ts, 0, &ind));
}

void bindBytes(const Statement &st, SQLUSMALLINT n, const QVariant &v, bool null, Bound &b)
{
    SQLLEN &ind = b.indicator.emplace_back(0);
    QByteArray &d = b.data.emplace_back(v.toByteArray());
    ind = null ? SQL_NULL_DATA : SQLLEN(d.size());
    // Declared with at least one byte, as a column size of 0 is not valid for drivers. The
    // indicator keeps the real length 0, so an empty array arrives as empty and not as NULL.
    const SQLULEN size = SQLULEN(qMax<qsizetype>(1, d.size()));
    st.check(SQLBindParameter(st.handle(), n, SQL_PARAM_INPUT, SQL_C_BINARY,
                              size > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY, size, 0, d.data(), SQLLEN(d.size()),
                              &ind));
}

// Text as nvarchar of its own length: no code page on the way, and never a long type that the
// server would not compare.
void bindText(const Statement &st, SQLUSMALLINT n, const QVariant &v, bool null, Bound &b)
{
    SQLLEN &ind = b.indicator.emplace_back(0);
    const QString text = v.toString();
    // Buffer and indicator count bytes, the column size counts UTF-16 units: "abc" gives 8 bytes
    // with the terminator, an indicator of 6 and a size of 3.
    QByteArray &d = b.data.emplace_back(reinterpret_cast<const char *>(text.utf16()), text.size() * 2 + 2);
    ind = null ? SQL_NULL_DATA : SQLLEN(text.size() * 2);
    const SQLULEN size = SQLULEN(qMax<qsizetype>(1, text.size()));
    st.check(SQLBindParameter(st.handle(), n, SQL_PARAM_INPUT, SQL_C_WCHAR,
                              size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, size, 0, d.data(), SQLLEN(d.size()),
                              &ind));
}

void bind(const Statement &st, SQLUSMALLINT n, const QVariant &v, Bound &b)
{
    // A null variant that still has a type takes the branch of that type, so the server gets a
    // NULL of the fitting SQL type. One without a type ends in the default branch as a text NULL.
    const bool null = !v.isValid() || v.isNull();
    switch (v.typeId()) {
    case QMetaType::Bool: {
        SQLLEN &ind = b.indicator.emplace_back(null ? SQL_NULL_DATA : 1);
        QByteArray &d = b.data.emplace_back(1, char(v.toBool() ? 1 : 0));
        st.check(SQLBindParameter(st.handle(), n, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0, d.data(), 1, &ind));
        return;
    }
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        bindNumber<SQLINTEGER>(st, n, v.toInt(), null, SQL_C_SLONG, SQL_INTEGER, 10, b);
        return;
    // Unsigned int belongs here and not with the small types: 3000000000 does not fit into a
    // signed 32-bit integer.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        bindNumber<SQLBIGINT>(st, n, v.toLongLong(), null, SQL_C_SBIGINT, SQL_BIGINT, 19, b);
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        bindNumber<SQLDOUBLE>(st, n, v.toDouble(), null, SQL_C_DOUBLE, SQL_DOUBLE, 15, b);
        return;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        bindStamp(st, n, v, null, b);
        return;
    case QMetaType::QByteArray:
        bindBytes(st, n, v, null, b);
        return;
    default:
        bindText(st, n, v, null, b);
        return;
    }
}

enum class Read { Int, BigInt, Double, Stamp, Bytes, Text };

// Chosen once per column from the described SQL type. A date is read as a timestamp, and types not
// listed, such as time or uniqueidentifier, are left to the driver to convert to text.
Read readAs(SQLSMALLINT type)
{
    switch (type) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
        return Read::Int;
    case SQL_BIGINT:
        return Read::BigInt;
    case SQL_DOUBLE:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return Read::Double;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return Read::Stamp;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return Read::Bytes;
    default:
        return Read::Text;
    }
}

// Reads a column of any length in pieces.
QVariant readPieces(const Statement &st, SQLUSMALLINT col, bool wide)
{
    constexpr SQLLEN kPiece = 1 << 20;
    // SQLGetData ends each wide piece with a two-byte terminator inside the buffer; if it were
    // counted as data, a zero character would land in the middle of a long text.
    const SQLLEN terminator = wide ? 2 : 0;
    QByteArray piece(kPiece, Qt::Uninitialized);
    QByteArray all;
    for (;;) {
        SQLLEN ind = 0;
        const SQLRETURN r = SQLGetData(st.handle(), col, wide ? SQL_C_WCHAR : SQL_C_BINARY, piece.data(), kPiece, &ind);
        if (r == SQL_NO_DATA)
            break;
        st.check(r);
        if (ind == SQL_NULL_DATA)
            return QVariant();
        const SQLLEN room = kPiece - terminator;
        // The indicator holds what was left before this call, or SQL_NO_TOTAL when the driver
        // cannot tell; both can exceed the piece. A text of 600000 characters is 1200000 bytes:
        // the first call yields 1048574, the second reports the remaining 151426 and takes them.
        const SQLLEN n = (ind == SQL_NO_TOTAL || ind > room) ? room : ind;
        all.append(piece.constData(), n);
        // A cut piece comes back as SQL_SUCCESS_WITH_INFO, so plain SQL_SUCCESS marks the last
        // one.
        if (r == SQL_SUCCESS)
            break;
    }
    if (wide)
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(all.constData()), all.size() / 2);
    return all;
}

// NULL becomes an invalid QVariant for every kind, which keeps it apart from 0 and from empty
// text.
QVariant readValue(const Statement &st, SQLUSMALLINT col, Read how)
{
    SQLLEN ind = 0;
    switch (how) {
    case Read::Int: {
        SQLINTEGER v = 0;
        st.check(SQLGetData(st.handle(), col, SQL_C_SLONG, &v, 0, &ind));
        return ind == SQL_NULL_DATA ? QVariant() : QVariant(int(v));
    }
    case Read::BigInt: {
        SQLBIGINT v = 0;
        st.check(SQLGetData(st.handle(), col, SQL_C_SBIGINT, &v, 0, &ind));
        return ind == SQL_NULL_DATA ? QVariant() : QVariant(qlonglong(v));
    }
    case Read::Double: {
        SQLDOUBLE v = 0;
        st.check(SQLGetData(st.handle(), col, SQL_C_DOUBLE, &v, 0, &ind));
        return ind == SQL_NULL_DATA ? QVariant() : QVariant(double(v));
    }
    case Read::Stamp: {
        SQL_TIMESTAMP_STRUCT ts{};
        st.check(SQLGetData(st.handle(), col, SQL_C_TYPE_TIMESTAMP, &ts, 0, &ind));
        if (ind == SQL_NULL_DATA)
            return QVariant();
        // Taken as local time, the counterpart of bindStamp. Digits below the millisecond are
        // dropped: a fraction of 123456700 gives 123 ms.
        return QDateTime(QDate(ts.year, ts.month, ts.day),
                         QTime(ts.hour, ts.minute, ts.second, int(ts.fraction / 1000000u)));
    }
    case Read::Bytes:
        return readPieces(st, col, false);
    case Read::Text:
        break;
    }
    return readPieces(st, col, true);
}

} // namespace

// Returns false before anything is sent when the connection offers no usable QODBC handle, so the
// caller can still run the statement another way; failures after that throw DbError. Columns and
// rows are appended to result, which should therefore come in empty.
bool execDirect(const QSqlDatabase &db, const QString &sql, const QVariantList &params, bool fetch,
                DirectResult &result, int timeoutSeconds)
{
    if (!db.driver() || db.driverName() != QLatin1String("QODBC"))
        return false;
    // Qt's ODBC driver hands out its connection handle as a void pointer (SQLHANDLE).
    const QVariant handle = db.driver()->handle();
    // The cast below reads the variant's raw storage as a pointer, so any other content has to be
    // turned away first.
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "SQLHANDLE") != 0 && qstrcmp(handle.typeName(), "void*") != 0))
        return false;
    const SQLHDBC dbc = *static_cast<const SQLHDBC *>(handle.constData());
    if (!dbc)
        return false;

    Statement st(dbc);
    // The driver cancels the statement when the time is up and reports HYT00: a lock or a
    // server that stopped answering costs this much and no more. A driver without time-outs
    // (SQLite's, in tests) refuses the attribute; the statement then runs as before.
    if (timeoutSeconds > 0)
        SQLSetStmtAttr(st.handle(), SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeoutSeconds)), 0);
    Bound bound;
    // ODBC numbers parameters from 1: params.at(0) fills the first placeholder.
    for (int i = 0; i < params.size(); ++i)
        bind(st, SQLUSMALLINT(i + 1), params.at(i), bound);

    // A copy of its own, because ODBC takes the text through a non-const pointer. Its length is
    // passed in characters, not bytes.
    std::u16string text(reinterpret_cast<const char16_t *>(sql.utf16()), size_t(sql.size()));
    st.check(SQLExecDirectW(st.handle(), reinterpret_cast<SQLWCHAR *>(text.data()), SQLINTEGER(text.size())));

    SQLSMALLINT columns = 0;
    st.check(SQLNumResultCols(st.handle(), &columns));
    // No columns means that the statement returned no result set, and the row count is taken
    // instead. When there are columns but fetch is false, result stays untouched.
    if (columns == 0) {
        SQLLEN count = -1;
        st.check(SQLRowCount(st.handle(), &count));
        result.rowsAffected = int(count);
    } else if (fetch) {
        std::vector<Read> how;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            SQLWCHAR name[256];
            SQLSMALLINT nameLength = 0, type = 0, decimals = 0, nullable = 0;
            SQLULEN size = 0;
            st.check(SQLDescribeColW(st.handle(), c, name, 256, &nameLength, &type, &size, &decimals, &nullable));
            result.columns << fromWide(name, qMin<qsizetype>(nameLength, 255));
            how.push_back(readAs(type));
        }
        for (;;) {
            const SQLRETURN r = SQLFetch(st.handle());
            if (r == SQL_NO_DATA)
                break;
            st.check(r);
            QVector<QVariant> row(columns);
            // Read from left to right, since many drivers let SQLGetData only move forward within
            // a row.
            for (SQLUSMALLINT c = 1; c <= columns; ++c)
                row[c - 1] = readValue(st, c, how[c - 1]);
            result.rows.append(std::move(row));
        }
    }
    // The rest of the answer (return status, end of the call) is read here, so that freeing
    // the statement needs no cancel sent to the server.
    while (SQL_SUCCEEDED(SQLMoreResults(st.handle()))) {
    }
    return true;
}

} // namespace quenlo::db
