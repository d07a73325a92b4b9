#include "database/connection.h"

#include "database/dberror.h"
#include "database/freetds_config.h"
#include "database/tls_check.h"
#include "database/odbcdirect.h"

#include "app/clock.h"
#include "app/fileidentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <memory>
#include <vector>

namespace quenlo::db {

namespace {

const QString kSqliteDriver = QStringLiteral("QSQLITE");
const QString kOdbcDriver = QStringLiteral("QODBC");
// SQLite caps this at its own build limit (2 GB on 64-bit Linux); 32-bit programs keep
// their address space for other things.
constexpr qint64 kSqliteMapBytes = sizeof(void *) >= 8 ? 2048LL * 1024 * 1024 : 256LL * 1024 * 1024;

// ODBC attribute values holding ; { } or outer blanks must be braced. Microsoft's driver
// reads } doubled inside braces as one; FreeTDS (1.3) ends a braced value at the first "};"
// and keeps } doubled, so for it the value goes in as it is, never as the last attribute.
// Appended in place: for the password, no second buffer is made.
void appendOdbcValue(QString &out, const QString &value, bool freeTds = false)
{
    const bool plain = !value.contains(u';') && !value.contains(u'{') && !value.contains(u'}')
        && value == value.trimmed();
    if (plain) {
        out += value;
        return;
    }
    out += u'{';
    for (const QChar c : value) {
        out += c;
        if (!freeTds && c == u'}')
            out += c;
    }
    out += u'}';
}

// A driver message may quote what it was given: the password, raw or as braced for the
// connection string, becomes ***.
QString withoutPassword(QString text, const QString *password)
{
    if (!password || password->isEmpty())
        return text;
    text.replace(*password, QStringLiteral("***"));
    QString braced;
    braced.reserve(2 * password->size() + 2);
    appendOdbcValue(braced, *password);
    text.replace(braced, QStringLiteral("***"));
    wipe(braced);
    return text;
}

bool isFreeTds(const QString &driverName)
{
    return driverName.contains(QStringLiteral("FreeTDS"), Qt::CaseInsensitive);
}

// "host,port" or "host\instance" as FreeTDS takes them apart.
freetds::CheckedServer serverParts(const QString &setting)
{
    freetds::CheckedServer parts;
    parts.host = setting.trimmed();
    const int backslash = parts.host.indexOf(u'\\');
    const int comma = parts.host.lastIndexOf(u',');
    if (backslash > 0) {
        parts.instance = parts.host.mid(backslash + 1).trimmed();
        parts.host = parts.host.left(backslash).trimmed();
    } else if (comma > 0) {
        parts.port = parts.host.mid(comma + 1).trimmed();
        parts.host = parts.host.left(comma).trimmed();
    }
    return parts;
}

// The ODBC layers below Qt copy the connection string into buffers of their own and free
// them unwiped. Blocks of those sizes, taken and zeroed right after the login, are the ones
// the allocator hands out first: the freed copies are overwritten.
void overwriteFreedBlocks()
{
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t size = 32; size <= 2048; size += 16) {
        for (int i = 0; i < 4; ++i) {
            blocks.emplace_back(new char[size]);
            volatile char *p = blocks.back().get();
            for (size_t j = 0; j < size; ++j)
                p[j] = 0;
        }
    }
}

template <typename T>
void assign(T &member, const T &value, Connection &connection)
{
    if (member == value)
        return;
    connection.close();
    member = value;
}

} // namespace

int loginBackoffSeconds(int refusedInARow)
{
    constexpr int kFirst = 10;
    constexpr int kMost = 300;
    if (refusedInARow <= 0)
        return 0;
    int wait = kFirst;
    for (int i = 1; i < refusedInARow && wait < kMost; ++i)
        wait *= 2;
    return std::min(wait, kMost);
}

bool isLoginRefusal(int serverError)
{
    switch (serverError) {
    case 4060:  // the login's database cannot be opened
    case 18452: // login from an untrusted domain
    case 18456: // wrong login or password
    case 18470: // login disabled
    case 18486: // locked out after too many wrong passwords
    case 18487: // password expired
    case 18488: // password must be changed
        return true;
    default:
        return false;
    }
}

QString loginRefusalText(int serverError, const QString &login)
{
    switch (serverError) {
    case 18456:
        return QStringLiteral("Anmeldung als %1 abgelehnt: Login oder Passwort falsch").arg(login);
    case 18486:
        return QStringLiteral("Login %1 ist gesperrt (zu viele falsche Passwörter); entsperren kann ihn die "
                              "Datenbankverwaltung")
            .arg(login);
    case 18487:
        return QStringLiteral("Das Passwort von Login %1 ist abgelaufen; ein neues setzt die Datenbankverwaltung")
            .arg(login);
    case 18488:
        return QStringLiteral("Das Passwort von Login %1 muss geändert werden, bevor er sich anmelden darf; ein "
                              "neues setzt die Datenbankverwaltung")
            .arg(login);
    case 18470:
        return QStringLiteral("Login %1 ist deaktiviert").arg(login);
    case 4060:
        return QStringLiteral("Login %1 darf die Datenbank nicht öffnen, oder es gibt sie nicht").arg(login);
    default:
        return {};
    }
}

Dialect dialectFromDriverSetting(const QString &driver)
{
    const QString d = driver.trimmed().toLower();
    if (d.isEmpty() || d == QStringLiteral("sqlite"))
        return Dialect::Sqlite;
    if (d == QStringLiteral("mssql"))
        return Dialect::MsSql;
    throw DbError(QStringLiteral("Unbekannter Datenbanktreiber: ") + driver);
}

Connection::Connection(const QString &connectionName) : m_name(connectionName) {}

Connection::~Connection()
{
    close();
}

void Connection::setDialect(Dialect dialect) { assign(m_dialect, dialect, *this); }
void Connection::setOdbcDriver(const QString &driverName) { assign(m_odbcDriver, driverName, *this); }
void Connection::setServer(const QString &server) { assign(m_server, server, *this); }
void Connection::setDatabase(const QString &database) { assign(m_database, database, *this); }
void Connection::setUsername(const QString &username) { assign(m_username, username, *this); }
void Connection::setPasswordSource(const PasswordSource &source) { assign(m_passwordSource, source, *this); }
void Connection::setEncrypt(const QString &encrypt) { assign(m_encrypt, encrypt, *this); }
void Connection::setTrustServerCertificate(bool trust) { assign(m_trustServerCertificate, trust, *this); }
void Connection::setSqliteMapped(bool mapped) { assign(m_sqliteMapped, mapped, *this); }
void Connection::setCaFile(const QString &caFile) { assign(m_caFile, caFile, *this); }
void Connection::setCertificateHostName(const QString &name) { assign(m_certificateHostName, name, *this); }

bool Connection::encrypts() const
{
    return m_encrypt.compare(QStringLiteral("off"), Qt::CaseInsensitive) != 0;
}

bool Connection::freeTdsChecksCertificate() const
{
    return isFreeTds(m_odbcDriver) && encrypts() && !m_trustServerCertificate;
}

freetds::CheckedServer Connection::checkedServer() const
{
    freetds::CheckedServer server = serverParts(m_server);
    server.caFile = m_caFile.isEmpty() ? QString() : QFileInfo(m_caFile).absoluteFilePath();
    return server;
}

void Connection::setLockTimeout(int milliseconds) { assign(m_lockTimeoutMs, milliseconds, *this); }

void Connection::setWorkstation(const QString &name)
{
    // A session list column of 128 characters; anything beyond the plain characters would
    // need quoting in the connection string, and the machine file may hold anything.
    QString plain;
    for (const QChar c : name) {
        if (plain.size() == 128)
            break;
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.'
            || c == u'_' || c == u'-')
            plain += c;
    }
    m_workstation = plain;
}

int Connection::loginWaitSeconds() const
{
    if (m_refusedLogins == 0 || !m_nextLogin.isValid())
        return 0;
    const qint64 left = now().secsTo(m_nextLogin);
    // A clock set back would otherwise stretch the wait beyond its longest.
    if (left <= 0 || left > loginBackoffSeconds(m_refusedLogins))
        return 0;
    return int(left);
}

QString Connection::sqliteFile() const
{
    return QDir::cleanPath(QDir(m_server).absoluteFilePath(m_database + QStringLiteral(".sqlite")));
}

QString Connection::odbcConnectionString() const
{
    return connectionString(nullptr);
}

QString Connection::connectionString(const QString *password) const
{
    const bool freeTds = isFreeTds(m_odbcDriver);
    QString server = m_server.trimmed();
    QString port;
    // FreeTDS reads "host,port" as a host name; it wants the port as its own attribute.
    // Microsoft's driver takes "host,port" as it is.
    if (freeTds) {
        const int comma = server.lastIndexOf(u',');
        if (comma > 0) {
            port = server.mid(comma + 1).trimmed();
            server = server.left(comma).trimmed();
        }
    }
    QString s;
    // One buffer that never grows: a grown one would leave a freed copy of the password.
    s.reserve(256 + m_workstation.size() + m_odbcDriver.size() + 2 * (server.size() + m_database.size() + m_username.size())
              + m_certificateHostName.size() + (password ? 2 * password->size() : 0));
    s += QStringLiteral("DRIVER={") + m_odbcDriver + u'}';
    if (freeTdsChecksCertificate()) {
        // FreeTDS takes its CA file only from a freetds.conf section (freetds_config.h): the
        // section names the server, so SERVER= and PORT= are not given here.
        s += QStringLiteral(";SERVERNAME=") + freetds::sectionName(checkedServer());
    } else {
        s += QStringLiteral(";SERVER=");
        appendOdbcValue(s, server, freeTds);
        if (!port.isEmpty()) {
            s += QStringLiteral(";PORT=");
            appendOdbcValue(s, port, freeTds);
        }
    }
    s += QStringLiteral(";DATABASE=");
    appendOdbcValue(s, m_database, freeTds);
    if (password) {
        // Qt would append them last, where FreeTDS keeps a braced value's closing brace.
        if (freeTds && (m_username.contains(QStringLiteral("};")) || password->contains(QStringLiteral("};"))))
            throw DbError(failurePrefix()
                          + QStringLiteral("Login oder Passwort enthält die Zeichenfolge \"};\", die der "
                                           "FreeTDS-Treiber nicht übertragen kann"));
        s += QStringLiteral(";UID=");
        appendOdbcValue(s, m_username, freeTds);
        s += QStringLiteral(";PWD=");
        appendOdbcValue(s, *password, freeTds);
    }
    // With the protocol version left on "auto", FreeTDS retries every version after a login
    // time-out and restarts the wait each time, so a silent server holds it for minutes.
    // 7.4 is spoken by SQL Server 2012 and later; older servers answer with their own version.
    // The program and the terminal in the server's session list (sp_who, sys.dm_exec_sessions);
    // both drivers take these keys.
    s += QStringLiteral(";APP=Quenlo");
    if (!m_workstation.isEmpty()) {
        // Two appends: a concatenation appended at once may move the buffer, and leave the
        // password behind in the old one.
        s += QStringLiteral(";WSID=");
        s += m_workstation;
    }
    if (freeTds)
        s += QStringLiteral(";TDS_Version=7.4");
    // Qt's ODBC driver switches Unicode off for FreeTDS and passes text as UTF-8 bytes; without
    // this FreeTDS takes the process locale's character set (ASCII under LANG=C).
    if (freeTds)
        s += QStringLiteral(";ClientCharset=UTF-8");
    // The login carries the password: unless encryption is switched off on purpose, a server
    // that declines it gets no login at all.
    const bool encrypt = encrypts();
    if (freeTds) {
        s += encrypt ? QStringLiteral(";Encryption=require") : QStringLiteral(";Encryption=off");
    } else {
        s += encrypt ? QStringLiteral(";Encrypt=yes") : QStringLiteral(";Encrypt=no");
        s += m_trustServerCertificate ? QStringLiteral(";TrustServerCertificate=yes")
                                      : QStringLiteral(";TrustServerCertificate=no");
        // The driver checks the name it connected to; a server given by its address needs the
        // name its certificate carries.
        if (encrypt && !m_trustServerCertificate && !m_certificateHostName.isEmpty()) {
            s += QStringLiteral(";HostNameInCertificate=");
            appendOdbcValue(s, m_certificateHostName);
        }
    }
    return s;
}

QString Connection::failurePrefix() const
{
    return QStringLiteral("Verbindung zur Datenbank ") + m_database + QStringLiteral(" fehlgeschlagen: ");
}

Secret Connection::readPassword() const
{
    try {
        return m_passwordSource.read();
    } catch (const std::exception &e) {
        throw DbError(failurePrefix() + QString::fromUtf8(e.what()));
    }
}

void Connection::open()
{
    if (isOpen())
        return;
    if (m_dialect == Dialect::Sqlite) {
        if (m_server.trimmed().isEmpty())
            throw DbError(failurePrefix() + QStringLiteral("kein Datenbankordner eingestellt"));
        const QString file = sqliteFile();
        // Qt's SQLite driver would create a missing file; an empty database is never wanted.
        const std::optional<FileIdentity> identity = fileIdentity(file);
        if (!QFileInfo(file).isFile() || !identity)
            throw DbError(failurePrefix() + QStringLiteral("Datenbankdatei nicht gefunden: ")
                          + QDir::toNativeSeparators(file));
        m_fileIdentity = *identity;
        openWith(kSqliteDriver, file, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"),
                 // Any other file than an SQLite database opens fine and fails only later.
                 QStringLiteral("SELECT count(*) FROM sqlite_master"));
        // A heartbeat every ten seconds: with the rollback journal each one waits for two disk
        // flushes (about 9 ms); write-ahead logging with normal sync needs none per commit and
        // still never corrupts the file. Read-only media keep their mode; that is fine.
        QSqlQuery pragma(handle());
        pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // The document columns are read whole: through the page cache a 22 MB BLOB walks
        // some 5,600 overflow pages by read calls (about 200 ms); mapped, it is a copy of a
        // few ms. The files are local (WAL needs that too), so a mapping cannot vanish.
        pragma.exec(QStringLiteral("PRAGMA mmap_size=") + QString::number(m_sqliteMapped ? kSqliteMapBytes : 0));
        return;
    }
    // Refused logins count against the login (a lock-out policy, the DBA's failed-login
    // audit): the next one waits, longer each time.
    if (const int wait = loginWaitSeconds(); wait > 0)
        throw DbError(failurePrefix() + QStringLiteral("nächster Anmeldeversuch in %1 s, nach %2 abgelehnten "
                                                       "Anmeldungen")
                                            .arg(wait)
                                            .arg(m_refusedLogins));
    prepareCertificateCheck();
    // Read for this login only, and wiped when it is done (the connection string too). Declared
    // in this order, the string goes first, once the QSqlDatabase has let go of it.
    const Secret password = readPassword();
    const Secret withCredentials(connectionString(&password.text()));
    try {
        openSqlServer(password, withCredentials);
    } catch (const DbError &e) {
        if (isLoginRefusal(e.serverError())) {
            ++m_refusedLogins;
            m_nextLogin = now().addSecs(loginBackoffSeconds(m_refusedLogins));
        }
        explainEncryptionFailure(e.message());
        throw;
    }
    m_refusedLogins = 0;
    m_nextLogin = QDateTime();
    overwriteFreedBlocks();
}

void Connection::openSqlServer(const Secret &password, const Secret &withCredentials)
{
    // Without a login time-out FreeTDS waits forever on a server that never answers.
    openWith(kOdbcDriver, withCredentials.text(), QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=15"),
             // Row counts on, whatever the server or login default: the help request decides
             // by the count of its UPDATE. A lock held by another session (a DBA's open
             // transaction, a purge of the heartbeat table) makes a statement fail after the
             // lock time-out instead of holding the database thread and every job behind it.
             QStringLiteral("SET DATEFORMAT dmy; SET NOCOUNT OFF; SET LOCK_TIMEOUT ")
                 + QString::number(m_lockTimeoutMs),
             &password.text());
}

void Connection::prepareCertificateCheck() const
{
    if (!encrypts() || m_trustServerCertificate)
        return;
    if (!m_caFile.isEmpty() && !QFileInfo(m_caFile).isFile())
        throw DbError(failurePrefix() + QStringLiteral("die CA-Datei ") + QDir::toNativeSeparators(m_caFile)
                      + QStringLiteral(" (database/ca_file) fehlt"));
    if (!isFreeTds(m_odbcDriver)) {
        if (!m_caFile.isEmpty())
            qWarning("database/ca_file is for FreeTDS; %s checks against the system's certificate store",
                     qPrintable(m_odbcDriver));
        return;
    }
    const freetds::CheckedServer server = checkedServer();
    if (!m_certificateHostName.isEmpty() && m_certificateHostName.compare(server.host, Qt::CaseInsensitive) != 0)
        throw DbError(failurePrefix()
                      + QStringLiteral("FreeTDS prüft das Zertifikat auf den Namen, unter dem es den Server "
                                       "erreicht; database/server muss den Namen \"")
                      + m_certificateHostName + QStringLiteral("\" aus dem Zertifikat tragen"));
    freetds::provideSection(server);
}

// FreeTDS refuses a certificate, or a server without encryption, with the words it uses for an
// unreachable server. A check of our own that sends no login tells which it was.
void Connection::explainEncryptionFailure(const QString &driverMessage) const
{
    if (!isFreeTds(m_odbcDriver) || !encrypts())
        return;
    if (driverMessage.contains(QStringLiteral("timeout expired"), Qt::CaseInsensitive))
        return; // a silent server: the check would only wait as long again
    const freetds::CheckedServer server = checkedServer();
    if (!server.instance.isEmpty())
        return; // the port would first have to be asked of the SQL Browser
    bool portOk = true;
    const uint port = server.port.isEmpty() ? 1433u : server.port.toUInt(&portOk);
    if (!portOk || port == 0 || port > 65535)
        return;
    TlsCheckInput in;
    in.host = server.host;
    in.port = quint16(port);
    in.verify = !m_trustServerCertificate;
    in.caFile = server.caFile;
    in.expectedName = server.host;
    const TlsCheck check = checkServerTls(in);
    const QString notSent = QStringLiteral("; das Login wurde nicht gesendet");
    const QString checkedAgainst = server.caFile.isEmpty()
        ? QStringLiteral("den Zertifikatspeicher des Systems")
        : QStringLiteral("die CA-Datei ") + QDir::toNativeSeparators(server.caFile);
    switch (check.fault) {
    case TlsFault::Declined:
        throw DbError(failurePrefix() + QStringLiteral("der Server lehnt die Verschlüsselung ab") + notSent);
    case TlsFault::UnknownIssuer:
        throw DbError(failurePrefix()
                      + QStringLiteral("das Zertifikat des Servers stammt von einem unbekannten Aussteller "
                                       "(geprüft gegen ")
                      + checkedAgainst + u')' + notSent);
    case TlsFault::WrongHostName:
        throw DbError(failurePrefix() + QStringLiteral("das Zertifikat des Servers ist nicht auf den Namen \"")
                      + server.host + QStringLiteral("\" ausgestellt (falscher Hostname)") + notSent);
    case TlsFault::OtherCertificate:
        throw DbError(failurePrefix() + QStringLiteral("das Zertifikat des Servers wurde abgelehnt: ") + check.detail
                      + notSent);
    case TlsFault::None:
    case TlsFault::NoAnswer:
        return; // nothing to say beyond the driver's message
    }
}

void Connection::openOdbc(const QString &connectionString)
{
    close();
    openWith(kOdbcDriver, connectionString, QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=15"), {});
}

void Connection::openWith(const QString &driver, const QString &databaseName, const QString &options,
                          const QString &sessionSetup, const QString *password)
{
    close();
    m_refused.clear(); // a new session, perhaps on another server
    QString error;
    int serverError = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, m_name);
        if (!db.isValid()) {
            error = QStringLiteral("Qt-SQL-Treiber ") + driver + QStringLiteral(" nicht verfügbar");
        } else {
            db.setDatabaseName(databaseName);
            db.setConnectOptions(options);
            if (!db.open()) {
                error = db.lastError().text();
                // SQL Server's error number; the SQLite driver's numbers mean other things.
                if (driver == kOdbcDriver)
                    serverError = db.lastError().nativeErrorCode().toInt();
            } else if (!sessionSetup.isEmpty()) {
                // Directly on ODBC, bounded by the query time-out; Qt's own query otherwise.
                DirectResult direct;
                try {
                    if (!execDirect(db, sessionSetup, {}, false, direct, m_queryTimeoutSeconds)) {
                        QSqlQuery setup(db);
                        // A scrollable query would make the ODBC driver open a server cursor.
                        setup.setForwardOnly(true);
                        if (!setup.exec(sessionSetup))
                            error = setup.lastError().text();
                    }
                } catch (const DbError &e) {
                    error = e.message();
                }
            }
            if (password) {
                // Qt's ODBC driver reads the connection string only inside open(); the session
                // lives on in its connection handle, and every reopen here starts from a new
                // QSqlDatabase. So the copy with the password goes now, logged in or not.
                db.setDatabaseName(connectionString(nullptr));
                db.setPassword(QString());
            }
            if (!error.isEmpty())
                db.close();
        }
    }
    if (!error.isEmpty()) {
        QSqlDatabase::removeDatabase(m_name);
        // A refusal in words of its own, the driver's text (never the password) after it for
        // whoever looks it up.
        const QString refusal = isLoginRefusal(serverError) ? loginRefusalText(serverError, m_username) : QString();
        if (!refusal.isEmpty())
            throw DbError(failurePrefix() + refusal + QStringLiteral(" (SQL-Server-Fehler %1; ").arg(serverError)
                              + withoutPassword(error, password) + u')',
                          serverError);
        throw DbError(failurePrefix() + withoutPassword(error, password), serverError);
    }
    m_open = true;
}

void Connection::close()
{
    if (QSqlDatabase::contains(m_name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    m_open = false;
}

bool Connection::isOpen() const
{
    return m_open && QSqlDatabase::database(m_name, false).isOpen();
}

QSqlDatabase Connection::handle() const
{
    return QSqlDatabase::database(m_name, false);
}

void Connection::closeIfBroken()
{
    if (!isOpen())
        return;
    bool alive = false;
    {
        // Bounded like every statement: a server that stopped answering must not hold the probe.
        DirectResult direct;
        try {
            alive = execDirect(handle(), QStringLiteral("SELECT 1"), {}, true, direct, m_queryTimeoutSeconds);
            if (!alive) {
                QSqlQuery probe(handle());
                probe.setForwardOnly(true);
                alive = probe.exec(QStringLiteral("SELECT 1"));
            }
        } catch (const DbError &) {
            alive = false;
        }
    }
    if (!alive)
        close();
}

bool Connection::fileMoved() const
{
    if (m_dialect != Dialect::Sqlite || !m_open)
        return false;
    return fileIdentity(sqliteFile()) != m_fileIdentity;
}

bool Connection::closeIfFileMoved()
{
    if (!fileMoved())
        return false;
    close();
    return true;
}

} // namespace quenlo::db
