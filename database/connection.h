#pragma once
// One database connection (MDE or KORVANEX) over Qt SQL, in one of two dialects:
// SQL Server through QODBC, or the embedded SQLite files (server = folder,
// database "MDE" = MDE.sqlite in it). A connection belongs to the thread that created it.
#include "app/password.h"
#include "database/freetds_config.h"

#include <QSet>
#include <QSqlDatabase>
#include <QString>

namespace quenlo::db {

enum class Dialect { MsSql, Sqlite };

Dialect dialectFromDriverSetting(const QString &driver); // "mssql" -> MsSql, "sqlite"/empty -> Sqlite; else throws DbError

class Connection
{
public:
    explicit Connection(const QString &connectionName);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Setting a value equal to the current one changes nothing; a different one closes
    // an open connection.
    void setDialect(Dialect dialect);
    void setOdbcDriver(const QString &driverName);
    void setServer(const QString &server);
    void setDatabase(const QString &database);
    void setUsername(const QString &username);
    // Where the password is read from at each SQL Server login; the connection keeps no
    // password. A changed password in the same file is read at the next login and does not
    // close an open connection.
    void setPasswordSource(const PasswordSource &source);
    // "require" (default): no login goes to a server that will not encrypt; "off": plain.
    void setEncrypt(const QString &encrypt);
    // With encryption, accept any server certificate (ODBC Driver 18's TrustServerCertificate).
    void setTrustServerCertificate(bool trust);
    // SQLite: the file is read memory-mapped (default), for the whole documents. A short-lived
    // reader of a few index pages spread over a large file (the fleet report) pays a page
    // fault for every mapped page it touches first, and is faster with read calls.
    void setSqliteMapped(bool mapped);
    // Without trust: the CAs (PEM file) the server's certificate must chain to; empty: the
    // system's CA store. The name the certificate must carry, when the server setting is an
    // address the certificate does not name (empty: the server's own name).
    void setCaFile(const QString &caFile);
    void setCertificateHostName(const QString &name);

    Dialect dialect() const { return m_dialect; }
    QString server() const { return m_server; }
    QString database() const { return m_database; }
    PasswordSource passwordSource() const { return m_passwordSource; }

    // Logs in (15 s login time-out); does nothing when already open. Throws DbError with
    // the driver's message on failure. A missing SQLite file is a failure.
    // SQL Server sessions get SET DATEFORMAT dmy. The password is read from its source here,
    // handed to the driver and wiped: after open, neither this object nor its QSqlDatabase
    // holds it, whether the login succeeded or not.
    void open();
    void close();
    bool isOpen() const;

    QSqlDatabase handle() const; // open connection (tests, the query layer)
    QString connectionName() const { return m_name; }

    // The ODBC connection string without the password (for messages; never holds secrets).
    QString odbcConnectionString() const;

    // The SQLite file of the current server folder and database.
    QString sqliteFile() const;

    // After a failed statement: a connection whose trivial probe fails too is closed, so
    // that the next open logs in anew once the server is back.
    void closeIfBroken();

    // An open SQLite connection keeps the file it opened even when the path now leads to
    // another file (replaced) or to none (deleted, folder gone). True in that case.
    bool fileMoved() const;
    // Closes such a connection, so that the next statement opens the file at the path again
    // or fails with the missing-file message. Returns true when it closed.
    bool closeIfFileMoved();

    // What this session's server refused (a function older SQL Server versions lack or limit):
    // not asked for again until the next login, which may reach an upgraded server.
    void noteRefused(const QString &what) { m_refused.insert(what); }
    bool refused(const QString &what) const { return m_refused.contains(what); }

    // Opens on a complete ODBC connection string, without any session set-up (tests run
    // the ODBC path against an SQLite file through its ODBC driver).
    void openOdbc(const QString &connectionString);

private:
    bool encrypts() const;
    bool freeTdsChecksCertificate() const;
    freetds::CheckedServer checkedServer() const;
    // Before an encrypted FreeTDS login: the CA file exists, the section that carries it is in
    // FreeTDS's configuration. Throws DbError.
    void prepareCertificateCheck() const;
    // After a failed encrypted login: throws a DbError naming the reason when it lies in the
    // encryption (declined, unknown issuer, wrong host name); returns otherwise.
    void explainEncryptionFailure(const QString &driverMessage) const;
    QString failurePrefix() const;
    Secret readPassword() const;
    // With password null: without credentials.
    QString connectionString(const QString *password) const;
    void openWith(const QString &driver, const QString &databaseName, const QString &options,
                  const QString &sessionSetup, const QString *password = nullptr);

    QString m_name;
    Dialect m_dialect = Dialect::Sqlite;
    QString m_odbcDriver = QStringLiteral("FreeTDS");
    QString m_server, m_database, m_username;
    PasswordSource m_passwordSource;
    QString m_encrypt = QStringLiteral("require");
    bool m_trustServerCertificate = false;
    bool m_sqliteMapped = true;
    QString m_caFile;
    QString m_certificateHostName;
    bool m_open = false;
    QSet<QString> m_refused;
    // Device and inode of the SQLite file when it was opened.
    quint64 m_fileDevice = 0;
    quint64 m_fileInode = 0;
};

} // namespace quenlo::db
