#pragma once
// A statement with bound values run on the ODBC connection under a Qt SQL connection by
// SQLExecDirect. Qt's ODBC driver runs bound values only as prepared statements, which
// FreeTDS sends as sp_prepexec followed by sp_unprepare: two round trips for each statement.
// Run directly, the driver sends one sp_executesql. Values are bound with their types and
// lengths (texts as nvarchar of their own length), and rows come back as Qt's ODBC driver
// gives them: NULL as a QVariant without a type.
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVector>

namespace quenlo::db {

struct DirectResult {
    QStringList columns;
    QVector<QVector<QVariant>> rows;
    int rowsAffected = -1; // -1: the server gave no count
};

// False when the connection is not one of Qt's ODBC driver (then nothing was run).
// Throws DbError with the driver's diagnostics on failure. timeoutSeconds > 0: the statement
// is cancelled after that many seconds (ODBC state HYT00).
bool execDirect(const QSqlDatabase &db, const QString &sql, const QVariantList &params, bool fetch,
                DirectResult &result, int timeoutSeconds = 0);

} // namespace quenlo::db
