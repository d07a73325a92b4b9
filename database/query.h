#pragma once
// A query: Open connects if needed, runs the statement with bound parameters, fetches
// every row into memory and finishes the statement. Reading rules:
//  - column names match without regard to case; a missing column throws DbError naming it;
//  - asString: NULL -> ""; a date-time value -> the locale's short date + long time;
//  - asInteger: NULL -> 0; numeric -> value; text must be a decimal whole number, else throws;
//  - asFloat: NULL -> 0;
//  - asDateTime: native date-time, or text in ISO-8601 or the locale's short date + long time;
//    NULL -> date 0 (1899-12-30 00:00); unreadable text throws;
//  - asBytes: the bytes of a BLOB column (NULL -> empty).
#include "database/connection.h"
#include "database/statements.h"

#include <QByteArray>
#include <QDateTime>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace quenlo::db {

QDateTime dateZero(); // 30 December 1899 00:00, local time

class Query
{
public:
    explicit Query(Connection &connection);

    // Runs a statement of the catalogue in the connection's dialect.
    void open(Stmt statement, const QVariantList &params = {});
    // Runs any SQL text (tests, tools). Values still only as bound parameters.
    void openSql(const QString &sql, const QVariantList &params = {});
    void close();

    bool isOpen() const { return m_open; }
    int recordCount() const { return m_open ? int(m_rows.size()) : 0; }
    bool eof() const { return !m_open || m_pos >= m_rows.size(); }
    void next();
    int position() const { return m_pos; }

    bool hasField(const QString &name) const;
    QVariant value(const QString &name) const; // raw value of the current row (throws if missing)

    QString asString(const QString &name) const;
    qint32 asInteger(const QString &name) const;
    double asFloat(const QString &name) const;
    QDateTime asDateTime(const QString &name) const;
    QByteArray asBytes(const QString &name) const;
    bool isNull(const QString &name) const;

    // Runs a statement that returns no rows; gives the number of rows it changed, or -1 when
    // the server did not say (SET NOCOUNT ON as a server or login default).
    static int exec(Connection &connection, Stmt statement, const QVariantList &params = {});
    static int execSql(Connection &connection, const QString &sql, const QVariantList &params = {});

private:
    int column(const QString &name) const;

    Connection &m_connection;
    bool m_open = false;
    QStringList m_columns;
    QVector<QVector<QVariant>> m_rows;
    int m_pos = 0;
};

// The help request's row of the e-mail queue: rewrites row 123 with the six values, or adds a
// row when 123 is missing. A server that gives no row count is asked by key, so that a missing
// row is never taken for a written one. Throws DbError.
void writeEmailRow(Connection &korvanex, const QVariantList &values);

// Whether a row holding exactly these six values is in the e-mail queue (a write whose answer
// never came may have arrived). Throws DbError.
bool emailRowWritten(Connection &korvanex, const QVariantList &values);

// Conversions of the reading rules, usable on a single value (tests, other callers).
QString variantAsString(const QVariant &v);
qint32 variantAsInteger(const QVariant &v, const QString &columnName);
double variantAsFloat(const QVariant &v, const QString &columnName);
QDateTime variantAsDateTime(const QVariant &v, const QString &columnName);

// A date-time as a typed parameter of the dialect: SQL Server gets a QDateTime (an ODBC
// timestamp), SQLite the ISO text "yyyy-MM-dd hh:mm:ss" its files store (".zzz" appended
// when the milliseconds are not 0).
QVariant dateTimeParam(Dialect dialect, const QDateTime &dt);

} // namespace quenlo::db
