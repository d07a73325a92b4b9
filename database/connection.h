#pragma once
// One database connection (MDE or KORVANEX) over Qt SQL, in one of two dialects:
// SQL Server through QODBC, or the embedded SQLite files (server = folder,
// database "MDE" = MDE.sqlite in it). A connection belongs to the thread that created it.
#include "app/fileidentity.h"
#include "app/password.h"
#include "database/freetds_config.h"

#include <QSet>
#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

namespace quenlo::db {

enum class Dialect { MsSql, Sqlite };

Dialect dialectFromDriverSetting(const QString &driver); // "mssql" -> MsSql, "sqlite"/empty -> Sqlite; else throws DbError

// Seconds to wait before the next login after this many refused logins in a row: none before
// the first refusal, then 10 s, doubling, at most 5 minutes.
int loginBackoffSeconds(int refusedInARow);

// SQL Server's login errors the server itself answers with (wrong login or password, locked
// login, expired password, password that must be changed, database not reachable for it).
bool isLoginRefusal(int serverError);

// German words for a refused login, by SQL Server's error number; empty for other numbers.
QString loginRefusalText(int serverError, const QString &login);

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

    // Seconds a SQL Server statement may take before the driver cancels it (0: no limit).
    // Applies to the next statement; an open connection stays open.
    void setQueryTimeout(int seconds) { m_queryTimeoutSeconds = seconds; }
    int queryTimeoutSeconds() const { return m_queryTimeoutSeconds; }
    // Milliseconds a SQL Server statement waits for another session's lock before it fails
    // with error 1222 (SET LOCK_TIMEOUT of the session set-up; -1: no limit).
    void setLockTimeout(int milliseconds);
    int lockTimeoutMs() const { return m_lockTimeoutMs; }

    // The terminal's name in the server's session list (WSID); at the next login, an open
    // connection stays open. Only letters, digits, '.', '_' and '-' pass.
    void setWorkstation(const QString &name);

    // A login the server refused makes the next one wait (loginBackoffSeconds); a success
    // ends the wait. Seconds still to wait before open() sends a login, 0 when it may.
    int loginWaitSeconds() const;

    Dialect dialect() const { return m_dialect; }
    QString server() const { return m_server; }
    QString database() const { return m_database; }
    PasswordSource passwordSource() const { return m_passwordSource; }

    // Logs in (15 s login time-out); does nothing when already open. Throws DbError with
    // the driver's message on failure (a refused login in German words of its own, with the
    // server's error number), and without contacting the server while loginWaitSeconds() > 0. A missing SQLite file is a failure.
    // SQL Server sessions get SET DATEFORMAT dmy and the lock time-out. The password is read from its source here,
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
    void openSqlServer(const Secret &password, const Secret &withCredentials);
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
    QString m_workstation;
    int m_refusedLogins = 0;
    QDateTime m_nextLogin;
    int m_queryTimeoutSeconds = 30;
    int m_lockTimeoutMs = 5000;
    bool m_open = false;
    QSet<QString> m_refused;
    // Which file the SQLite connection opened.
    FileIdentity m_fileIdentity;
};

} // namespace quenlo::db
