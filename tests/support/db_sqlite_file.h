#pragma once
// Builds the SQLite files of the database tests: plain SQL through a private Qt connection,
// values always bound. Failures throw, which fails the running test function.
#include "database/connection.h"

#include <QAtomicInt>
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <stdexcept>

namespace quenlo::test {

class SqliteFile
{
public:
    explicit SqliteFile(const QString &path)
    {
        static QAtomicInt counter;
        m_name = QStringLiteral("test-sqlite-file-%1").arg(counter.fetchAndAddRelaxed(1));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open())
            fail(QStringLiteral("open ") + path, db.lastError().text());
        // Fixtures need no durability; waiting for the disk only slows the tests.
        exec(QStringLiteral("PRAGMA synchronous = OFF"));
    }
    ~SqliteFile()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    SqliteFile(const SqliteFile &) = delete;
    SqliteFile &operator=(const SqliteFile &) = delete;

    void exec(const QString &sql, const QVariantList &params = {}) const
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.prepare(sql))
            fail(sql, q.lastError().text());
        for (const QVariant &p : params)
            q.addBindValue(p);
        if (!q.exec())
            fail(sql, q.lastError().text());
    }

    // First column of the first row.
    QVariant scalar(const QString &sql, const QVariantList &params = {}) const
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.prepare(sql))
            fail(sql, q.lastError().text());
        for (const QVariant &p : params)
            q.addBindValue(p);
        if (!q.exec() || !q.next())
            fail(sql, q.lastError().text());
        return q.value(0);
    }

private:
    [[noreturn]] static void fail(const QString &what, const QString &error)
    {
        const QString text = QStringLiteral("fixture: ") + what + QStringLiteral(": ") + error;
        qCritical().noquote() << text;
        throw std::runtime_error(text.toStdString());
    }

    QString m_name;
};

// A connection on the SQLite file <folder>/<database>.sqlite, not yet opened.
inline void pointAtSqlite(db::Connection &connection, const QString &folder, const QString &database)
{
    connection.setDialect(db::Dialect::Sqlite);
    connection.setServer(folder);
    connection.setDatabase(database);
}

} // namespace quenlo::test
