// Connecting: the SQLite files of a folder, what the setters do to an open connection, the
// ODBC connection string, and a SQL Server that cannot be reached.
#include "database/dberror.h"
#include "database/query.h"
#include "support/db_error_of.h"
#include "support/db_sqlite_file.h"
#include "support/odbc_drivers.h"
#include "support/password_file.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#include <functional>
#include <memory>

using namespace quenlo;
using db::Connection;
using db::DbError;
using db::Dialect;
using db::Query;

// QTest::addColumn and QFETCH carry their values in a QVariant, which needs the type declared as a
// metatype. The macro specialises a Qt template, so it stands at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(std::function<void(Connection &)>)
Q_DECLARE_METATYPE(quenlo::db::Dialect)

using quenlo::testing::errorOf;

namespace {

// Every Qt message while it lives, to prove what never reaches a log.
class MessageCapture
{
public:
    // The list is static and may still hold an earlier capture's text, so it is cleared before the
    // handler can add to it. The handler that was active is kept for the destructor to put back.
    MessageCapture() { s_messages.clear(); m_previous = qInstallMessageHandler(&MessageCapture::handle); }
    // Captures must end in the reverse order of their start, as a scoped object gives, or an older
    // handler would be put back too early.
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    QString all() const { return s_messages.join(u'\n'); }

private:
    // Qt takes a plain function pointer here, so the handler is static and writes to a static
    // list. It does not pass the text on to the previous handler: while a capture lives, messages
    // are only collected.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &text) { s_messages << text; }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

// Every data row gets a new temporary folder from init() and builds the database files it needs
// there, so rows cannot see each other's files. The Connection objects are locals of the test
// functions and are gone before cleanup() removes the folder. The tests of connection strings,
// dialect names and login delays open no connection; the one that expects an unreachable server
// needs the FreeTDS driver and skips itself without it.
class ConnectionTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void missingOrBadSqliteFileFails_data();
    void missingOrBadSqliteFileFails();
    void databaseNameChoosesTheFile_data();
    void databaseNameChoosesTheFile();
    void sqliteSessionSettings();
    void equalSetterKeepsOpenDifferentCloses_data();
    void equalSetterKeepsOpenDifferentCloses();
    void newServerIsUsedOnNextOpen();
    void queryConnectsClosedConnection();
    void connectionsAreIndependentAndReleased();
    void dialectFromDriverSetting_data();
    void dialectFromDriverSetting();
    void odbcConnectionString_data();
    void odbcConnectionString();
    void freeTdsChecksThroughItsOwnSection_data();
    void freeTdsChecksThroughItsOwnSection();
    void microsoftDriverIsToldTheCertificatesName_data();
    void microsoftDriverIsToldTheCertificatesName();
    void loginBackoffSchedule_data();
    void loginBackoffSchedule();
    void unreachableSqlServerFailsWithoutPassword();

private:
    // Folder "name" below the temporary folder with MDE.sqlite and KORVANEX.sqlite, each
    // holding one row that tells which file and folder it is.
    QString makeFolder(const QString &name);

    // Held by pointer so that it can be replaced for each row. It is null before init() and after
    // cleanup(), which includes the time when the _data functions run.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before each test function, and for each row of a data-driven one, but after
// that function's _data function.
void ConnectionTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void ConnectionTest::cleanup()
{
    // Destroying the QTemporaryDir deletes the folder with all that is in it. The database files
    // must be closed by now, since Windows does not delete open files.
    m_dir.reset();
}

// Use a name once per row: CREATE TABLE has no IF NOT EXISTS, so a second run on the same file is
// an error in SQLite.
QString ConnectionTest::makeFolder(const QString &name)
{
    const QString folder = m_dir->filePath(name);
    QDir().mkpath(folder);
    for (const QString &database : {QStringLiteral("MDE"), QStringLiteral("KORVANEX")}) {
        test::SqliteFile file(folder + u'/' + database + QStringLiteral(".sqlite"));
        file.exec(QStringLiteral("CREATE TABLE herkunft (text TEXT)"));
        // For the folder "werk" the row in KORVANEX.sqlite reads "werk/KORVANEX", so one SELECT
        // shows both which folder and which database a connection has reached.
        file.exec(QStringLiteral("INSERT INTO herkunft VALUES (?)"), {QString(name + u'/' + database)});
    }
    return folder;
}

void ConnectionTest::missingOrBadSqliteFileFails_data()
{
    QTest::addColumn<QString>("server");      // below the temporary folder; "-" = empty setting
    QTest::addColumn<QByteArray>("content");  // written to <server>/MDE.sqlite first, unless empty
    // A %1 stands for the full path of the expected file, which is known only once the row's
    // temporary folder exists.
    QTest::addColumn<QString>("message");

    QTest::newRow("folder without the file") << "leer" << QByteArray()
                                             << "Datenbankdatei nicht gefunden: %1";
    QTest::newRow("missing folder") << "gibt/es/nicht" << QByteArray() << "Datenbankdatei nicht gefunden: %1";
    QTest::newRow("no folder set") << "-" << QByteArray() << "kein Datenbankordner eingestellt";
    // This row expects no more than the common start of the message. It is the only one with
    // content, and so the only one where a file exists before the open.
    QTest::newRow("file is no database") << "kaputt" << QByteArray("this is not an SQLite file, just text\n")
                                         << "Verbindung zur Datenbank MDE fehlgeschlagen: ";
}

// Opens a connection that must fail, then checks three things: the message, that the connection is
// left closed and unregistered, and that the disk is as it was.
void ConnectionTest::missingOrBadSqliteFileFails()
{
    QFETCH(QString, server);
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    // The row "-" gives a null string, so the setting is empty and not a path to the temporary
    // folder.
    const QString folder = server == u'-' ? QString() : m_dir->filePath(server);
    const QString file = folder + QStringLiteral("/MDE.sqlite");
    if (server == QStringLiteral("leer"))
        QVERIFY(QDir().mkpath(folder));
    if (!content.isEmpty()) {
        QVERIFY(QDir().mkpath(folder));
        // The QFile closes at the end of this block, so the bytes are written out before the
        // connection opens the file.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    // With an empty folder setting, a bare file name would be looked up, or created, in the
    // working directory. A file that was there before the test must not count as created by it, so
    // the state is noted first and compared afterwards.
    const bool inWorkingDirBefore = QFile::exists(QStringLiteral("MDE.sqlite"));
    Connection c(QStringLiteral("missing-file"));
    test::pointAtSqlite(c, folder, QStringLiteral("MDE"));
    const QString error = errorOf([&] { c.open(); });
    QVERIFY2(error.startsWith(QStringLiteral("Verbindung zur Datenbank MDE fehlgeschlagen: ")), qPrintable(error));
    // The message shows the path with the system's separators, hence toNativeSeparators. arg() is
    // called only where there is a %1, because Qt prints a warning when the place marker is
    // missing.
    const QString expected = message.contains(QStringLiteral("%1")) ? message.arg(QDir::toNativeSeparators(file)) : message;
    QVERIFY2(error.contains(expected), qPrintable(error));
    QVERIFY(!c.isOpen());
    // A failed open must also take its name out of Qt's list of connections, not just report that
    // it is closed.
    QVERIFY(!QSqlDatabase::contains(c.connectionName()));

    // Nothing was created, and nothing was changed.
    if (content.isEmpty()) {
        // SQLite creates a missing file when it opens one for writing with its default flags, so a
        // mistyped folder setting could otherwise leave an empty database behind.
        QVERIFY(!QFile::exists(file));
        QCOMPARE(QFile::exists(QStringLiteral("MDE.sqlite")), inWorkingDirBefore);
    } else {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compared byte for byte: a file that turns out not to be a database must be left
        // untouched.
        QCOMPARE(f.readAll(), content);
    }
    // Looks at the topmost missing folder, so that a partly created path would be noticed too.
    if (server == QStringLiteral("gibt/es/nicht"))
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("gibt"))));
}

void ConnectionTest::databaseNameChoosesTheFile_data()
{
    QTest::addColumn<QString>("database");
    QTest::newRow("MDE") << "MDE";
    QTest::newRow("KORVANEX") << "KORVANEX";
}

// Both database files lie in the same folder, so a connection that ignored its database name could
// still open one of them. The path and the row read back must both match the name.
void ConnectionTest::databaseNameChoosesTheFile()
{
    QFETCH(QString, database);
    const QString folder = makeFolder(QStringLiteral("werk"));
    Connection c(QStringLiteral("by-name"));
    test::pointAtSqlite(c, folder, database);
    c.open();
    QVERIFY(c.isOpen());
    // cleanPath removes doubled separators and dot parts, so the comparison is with the tidied
    // form of the path.
    QCOMPARE(c.sqliteFile(), QDir::cleanPath(folder + u'/' + database + QStringLiteral(".sqlite")));
    Query q(c);
    q.openSql(QStringLiteral("SELECT text FROM herkunft"));
    QCOMPARE(q.asString(QStringLiteral("text")), QStringLiteral("werk/") + database);
}

// Write-ahead logging (readers and the heartbeat never wait for each other) and mapped reads
// (a document column is copied from the mapping instead of read page by page).
void ConnectionTest::sqliteSessionSettings()
{
    const QString folder = makeFolder(QStringLiteral("sitzung"));
    Connection c(QStringLiteral("session"));
    test::pointAtSqlite(c, folder, QStringLiteral("MDE"));
    c.open();
    Query q(c);
    q.openSql(QStringLiteral("PRAGMA journal_mode"));
    QCOMPARE(q.asString(QStringLiteral("journal_mode")), QStringLiteral("wal"));
    q.openSql(QStringLiteral("PRAGMA mmap_size"));
    // At least 256 MiB, that is 268435456 bytes. SQLite may cut a requested size down to the
    // maximum it was built with, so the value in effect is read back.
    QVERIFY2(q.asFloat(QStringLiteral("mmap_size")) >= 256.0 * 1024 * 1024, qPrintable(q.asString(QStringLiteral("mmap_size"))));
}

void ConnectionTest::equalSetterKeepsOpenDifferentCloses_data()
{
    using Set = std::function<void(Connection &)>;
    // The column holds the setter call itself, so one test function serves all setters. The
    // lambdas that need a path capture this and build it when they are called: while this function
    // runs, m_dir holds no folder yet.
    QTest::addColumn<Set>("set");
    QTest::addColumn<bool>("staysOpen");

    // The connection starts as: SQLite, driver FreeTDS, folder "werk", MDE, login "terminal",
    // password file "pw" (which does not exist: SQLite reads no password).
    QTest::newRow("same server") << Set([this](Connection &c) { c.setServer(m_dir->filePath(QStringLiteral("werk"))); })
                                 << true;
    QTest::newRow("other server") << Set([this](Connection &c) { c.setServer(m_dir->filePath(QStringLiteral("lager"))); })
                                  << false;
    QTest::newRow("same database") << Set([](Connection &c) { c.setDatabase(QStringLiteral("MDE")); }) << true;
    QTest::newRow("other database") << Set([](Connection &c) { c.setDatabase(QStringLiteral("KORVANEX")); }) << false;
    QTest::newRow("same login") << Set([](Connection &c) { c.setUsername(QStringLiteral("terminal")); }) << true;
    // Differs from the starting login in case only: the names are compared exactly.
    QTest::newRow("other login") << Set([](Connection &c) { c.setUsername(QStringLiteral("Terminal")); }) << false;
    // Neither "pw" nor "pw2" exists, so whether two sources are equal is decided without any
    // password to compare.
    QTest::newRow("same password file")
        << Set([this](Connection &c) { c.setPasswordSource(PasswordSource::file(m_dir->filePath(QStringLiteral("pw")))); })
        << true;
    QTest::newRow("other password file")
        << Set([this](Connection &c) { c.setPasswordSource(PasswordSource::file(m_dir->filePath(QStringLiteral("pw2")))); })
        << false;
    // A source of another kind counts as different, just as another path does.
    QTest::newRow("password from the environment")
        << Set([](Connection &c) { c.setPasswordSource(PasswordSource::environment()); }) << false;
    QTest::newRow("same dialect") << Set([](Connection &c) { c.setDialect(Dialect::Sqlite); }) << true;
    QTest::newRow("other dialect") << Set([](Connection &c) { c.setDialect(Dialect::MsSql); }) << false;
    QTest::newRow("same ODBC driver") << Set([](Connection &c) { c.setOdbcDriver(QStringLiteral("FreeTDS")); }) << true;
    QTest::newRow("other ODBC driver")
        << Set([](Connection &c) { c.setOdbcDriver(QStringLiteral("ODBC Driver 18 for SQL Server")); }) << false;
}

// Sets every value the rows start from, opens, and then makes one setter call. An equal value must
// not cost an open connection; a different one must close it, since it would go on using the old
// setting.
void ConnectionTest::equalSetterKeepsOpenDifferentCloses()
{
    QFETCH(std::function<void(Connection &)>, set);
    QFETCH(bool, staysOpen);
    const QString folder = makeFolder(QStringLiteral("werk"));
    makeFolder(QStringLiteral("lager"));

    Connection c(QStringLiteral("setters"));
    test::pointAtSqlite(c, folder, QStringLiteral("MDE"));
    c.setOdbcDriver(QStringLiteral("FreeTDS"));
    c.setUsername(QStringLiteral("terminal"));
    c.setPasswordSource(PasswordSource::file(m_dir->filePath(QStringLiteral("pw"))));
    // Opening comes after all the setters: the values set before it are the ones that the row's
    // call is measured against.
    c.open();
    QVERIFY(c.isOpen());

    set(c);
    QCOMPARE(c.isOpen(), staysOpen);
    // Closing includes removal from Qt's list, so both answers must change together.
    QCOMPARE(QSqlDatabase::contains(c.connectionName()), staysOpen);
}

void ConnectionTest::newServerIsUsedOnNextOpen()
{
    Connection c(QStringLiteral("server-change"));
    test::pointAtSqlite(c, makeFolder(QStringLiteral("werk")), QStringLiteral("MDE"));
    // No open() is called in this test: the query connects when it first runs.
    Query q(c);
    q.openSql(QStringLiteral("SELECT text FROM herkunft"));
    QCOMPARE(q.asString(QStringLiteral("text")), QStringLiteral("werk/MDE"));

    // The setter closes the connection but does not reconnect. The new folder is first used by the
    // next statement.
    c.setServer(makeFolder(QStringLiteral("lager")));
    QVERIFY(!c.isOpen());
    // The same Query object is used again, which shows that it keeps working after its connection
    // was closed under it. The row now reads "lager/MDE"; "werk/MDE" would mean that the old file
    // was still in use.
    q.openSql(QStringLiteral("SELECT text FROM herkunft"));
    QVERIFY(c.isOpen());
    QCOMPARE(q.asString(QStringLiteral("text")), QStringLiteral("lager/MDE"));
}

void ConnectionTest::queryConnectsClosedConnection()
{
    const QString folder = makeFolder(QStringLiteral("werk"));
    // The table is added through a separate access to the file, so that the tested connection is
    // still closed when the loop starts.
    test::SqliteFile(folder + QStringLiteral("/MDE.sqlite"))
        .exec(QStringLiteral("CREATE TABLE WIFI_CHECK (sql_id INTEGER PRIMARY KEY, Datum TEXT, Maschine TEXT, "
                             "Status TEXT, Aufruf TEXT)"));
    Connection c(QStringLiteral("reconnect"));
    test::pointAtSqlite(c, folder, QStringLiteral("MDE"));

    // The heartbeat insert opens the connection by itself, also after it was closed.
    for (int round = 0; round < 2; ++round) {
        // In the first round the connection has never been open, in the second it was closed at
        // the end of the round before. Both states must lead to a connect.
        QVERIFY(!c.isOpen());
        const int rows = Query::exec(c, db::Stmt::HeartbeatInsert,
                                     {QStringLiteral("12.03.2026 10:23:34"), QStringLiteral("C05"),
                                      QStringLiteral("Start"), QStringLiteral("DoUpdateMaschine")});
        // The number of rows inserted, which also shows that the statement ran after the connect
        // and was not used up by it.
        QCOMPARE(rows, 1);
        QVERIFY(c.isOpen());
        c.close();
    }
    Query q(c);
    q.openSql(QStringLiteral("SELECT count(*) AS n, max(Maschine) AS m FROM WIFI_CHECK"));
    QVERIFY(c.isOpen());
    // One row from each round: closing the connection did not lose the first insert.
    QCOMPARE(q.asInteger(QStringLiteral("n")), 2);
    QCOMPARE(q.asString(QStringLiteral("m")), QStringLiteral("C05"));
}

// Two connections to the same file under different names. Closing, reopening or destroying one
// must not disturb the other.
void ConnectionTest::connectionsAreIndependentAndReleased()
{
    const QString folder = makeFolder(QStringLiteral("werk"));
    // Held by pointer so that the test can destroy it while the second one lives on.
    auto first = std::make_unique<Connection>(QStringLiteral("first"));
    Connection second(QStringLiteral("second"));
    test::pointAtSqlite(*first, folder, QStringLiteral("MDE"));
    test::pointAtSqlite(second, folder, QStringLiteral("MDE"));
    first->open();
    second.open();

    first->close();
    QVERIFY(!first->isOpen());
    QVERIFY(second.isOpen());
    Query q(second);
    q.openSql(QStringLiteral("SELECT text FROM herkunft"));
    QCOMPARE(q.asString(QStringLiteral("text")), QStringLiteral("werk/MDE"));

    // Opened again so that the destructor meets an open connection. After the close() above there
    // would be nothing left for it to release.
    first->open();
    QVERIFY(QSqlDatabase::contains(QStringLiteral("first")));
    first.reset();
    // A name left behind would outlast its Connection, as Qt's list is shared by the whole
    // program.
    QVERIFY(!QSqlDatabase::contains(QStringLiteral("first")));
    QVERIFY(second.isOpen());
}

void ConnectionTest::dialectFromDriverSetting_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<Dialect>("dialect");
    // Where this is true the dialect column is not looked at; it is filled only because a row
    // needs a value for each column.
    QTest::addColumn<bool>("raises");
    QTest::newRow("mssql") << "mssql" << Dialect::MsSql << false;
    // Case and surrounding blanks do not matter.
    QTest::newRow("MSSQL with blanks") << " MSSQL " << Dialect::MsSql << false;
    QTest::newRow("sqlite") << "sqlite" << Dialect::Sqlite << false;
    // An empty setting means SQLite and is not an error, unlike an unknown name.
    QTest::newRow("empty") << "" << Dialect::Sqlite << false;
    QTest::newRow("unknown") << "oracle" << Dialect::Sqlite << true;
}

void ConnectionTest::dialectFromDriverSetting()
{
    QFETCH(QString, setting);
    QFETCH(Dialect, dialect);
    QFETCH(bool, raises);
    if (raises) {
        const QString error = errorOf([&] { db::dialectFromDriverSetting(setting); });
        // The message must quote the refused setting, so that a reader can find the wrong entry.
        QVERIFY2(error.contains(setting), qPrintable(error));
    } else {
        QCOMPARE(db::dialectFromDriverSetting(setting), dialect);
    }
}

// The expected text is the whole string, so the order of the parts counts as well. FreeTDS gets
// the port as a separate PORT= part, while the Microsoft driver gets host and port together in
// SERVER=. An instance name stays behind its backslash for both.
void ConnectionTest::odbcConnectionString_data()
{
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("encrypt"); // "" = the default
    QTest::addColumn<bool>("trust");
    QTest::addColumn<QString>("workstation"); // the machine number
    QTest::addColumn<QString>("expected");

    // Trusting FreeTDS connections name their server themselves; checking ones are below.
    QTest::newRow("FreeTDS named instance")
        << "FreeTDS" << "sql01\\PROD" << "" << true << ""
        << "DRIVER={FreeTDS};SERVER=sql01\\PROD;DATABASE=MDE;APP=Quenlo;TDS_Version=7.4;ClientCharset=UTF-8;Encryption=require";
    QTest::newRow("FreeTDS host and port")
        << "FreeTDS" << "10.1.2.3,1433" << "" << true << ""
        << "DRIVER={FreeTDS};SERVER=10.1.2.3;PORT=1433;DATABASE=MDE;APP=Quenlo;TDS_Version=7.4;ClientCharset=UTF-8;Encryption=require";
    // Host and port are trimmed one by one: " sql01 , 1444 " becomes SERVER=sql01 and PORT=1444.
    QTest::newRow("FreeTDS host and port with blanks")
        << "FreeTDS" << " sql01 , 1444 " << "" << true << ""
        << "DRIVER={FreeTDS};SERVER=sql01;PORT=1444;DATABASE=MDE;APP=Quenlo;TDS_Version=7.4;ClientCharset=UTF-8;Encryption=require";
    QTest::newRow("FreeTDS encryption off") << "FreeTDS" << "sql01,1444" << "off" << true << ""
                                            << "DRIVER={FreeTDS};SERVER=sql01;PORT=1444;DATABASE=MDE;APP=Quenlo;TDS_Version=7.4;ClientCharset=UTF-8;Encryption=off";
    QTest::newRow("Microsoft driver host and port")
        << "ODBC Driver 18 for SQL Server" << "10.1.2.3,1433" << "" << false << ""
        << "DRIVER={ODBC Driver 18 for SQL Server};SERVER=10.1.2.3,1433;DATABASE=MDE;APP=Quenlo;Encrypt=yes;"
           "TrustServerCertificate=no";
    QTest::newRow("Microsoft driver, own certificate trusted")
        << "ODBC Driver 18 for SQL Server" << "sql01\\PROD" << "require" << true << ""
        << "DRIVER={ODBC Driver 18 for SQL Server};SERVER=sql01\\PROD;DATABASE=MDE;APP=Quenlo;Encrypt=yes;"
           "TrustServerCertificate=yes";
    QTest::newRow("Microsoft driver, encryption off")
        << "ODBC Driver 18 for SQL Server" << "sql01" << "off" << false << ""
        << "DRIVER={ODBC Driver 18 for SQL Server};SERVER=sql01;DATABASE=MDE;APP=Quenlo;Encrypt=no;"
           "TrustServerCertificate=no";
    // A bare semicolon would end the SERVER part after "a" and make "b" a part of its own. Braces
    // keep the value in one piece.
    QTest::newRow("semicolon in server is braced") << "FreeTDS" << "a;b" << "" << true << ""
                                                   << "DRIVER={FreeTDS};SERVER={a;b};DATABASE=MDE;APP=Quenlo;TDS_Version=7.4;ClientCharset=UTF-8;Encryption=require";
    // The machine number names the terminal in the server's session list; what a connection
    // string would have to quote is left out.
    QTest::newRow("FreeTDS with machine number")
        << "FreeTDS" << "sql01,1433" << "" << true << "C05"
        << "DRIVER={FreeTDS};SERVER=sql01;PORT=1433;DATABASE=MDE;APP=Quenlo;WSID=C05;TDS_Version=7.4;"
           "ClientCharset=UTF-8;Encryption=require";
    // Hyphen, dot and underscore are kept in the machine number.
    QTest::newRow("Microsoft driver with machine number")
        << "ODBC Driver 18 for SQL Server" << "sql01,1433" << "" << false << "M-12.a_b"
        << "DRIVER={ODBC Driver 18 for SQL Server};SERVER=sql01,1433;DATABASE=MDE;APP=Quenlo;WSID=M-12.a_b;"
           "Encrypt=yes;TrustServerCertificate=no";
    // From " C 05;}{Ü=1" and a line end, C, 0, 5 and 1 remain, which gives WSID=C051. The umlaut
    // is dropped too, although it is a letter.
    QTest::newRow("machine number with blanks, braces, semicolons and umlauts")
        << "FreeTDS" << "sql01,1433" << "" << true << " C 05;}{\u00dc=1\r\n"
        << "DRIVER={FreeTDS};SERVER=sql01;PORT=1433;DATABASE=MDE;APP=Quenlo;WSID=C051;TDS_Version=7.4;"
           "ClientCharset=UTF-8;Encryption=require";
}

void ConnectionTest::odbcConnectionString()
{
    QFETCH(QString, driver);
    QFETCH(QString, server);
    QFETCH(QString, encrypt);
    QFETCH(bool, trust);
    QFETCH(QString, workstation);
    QFETCH(QString, expected);
    Connection c(QStringLiteral("odbc-string"));
    c.setWorkstation(workstation);
    c.setDialect(Dialect::MsSql);
    c.setOdbcDriver(driver);
    c.setServer(server);
    c.setDatabase(QStringLiteral("MDE"));
    c.setUsername(QStringLiteral("terminal"));
    // Login and password are set but appear in no expected string. The full comparison therefore
    // also shows that neither gets into the connection string.
    c.setPasswordSource(test::writePasswordFile(m_dir->filePath(QStringLiteral("pw")), QStringLiteral("Pw-7781!")));
    // An empty column leaves the setter uncalled, so these rows test the value that a new
    // Connection starts with.
    if (!encrypt.isEmpty())
        c.setEncrypt(encrypt);
    c.setTrustServerCertificate(trust);
    QCOMPARE(c.odbcConnectionString(), expected);
}

// When FreeTDS has to check the server's certificate, the connection string only names a section
// and the details stand there. The rows list the lines that this section must contain.
void ConnectionTest::freeTdsChecksThroughItsOwnSection_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QStringList>("lines"); // in the section, besides tds version and encryption

    // Absolute on this system: "/etc" has no drive on Windows, where the terminal puts one in front.
    const QString root = QDir::rootPath();
    QTest::newRow("host and port, plant CA")
        << "10.1.2.3,1433" << root + "etc/quenlo/werk-ca.pem"
        << QStringList{"host = 10.1.2.3", "port = 1433", "ca file = " + root + "etc/quenlo/werk-ca.pem",
                       "check certificate hostname = yes"};
    // Without a CA file the section says "system", so certificates are still checked, against the
    // system's store.
    QTest::newRow("named instance, system store")
        << "sql01\\PROD" << ""
        << QStringList{"host = sql01", "instance = PROD", "ca file = system", "check certificate hostname = yes"};
    // Neither port nor instance is given, so no line is expected for either.
    QTest::newRow("host alone") << "sql01.werk.local" << root + "ca.pem"
                                << QStringList{"host = sql01.werk.local", "ca file = " + root + "ca.pem"};
}

void ConnectionTest::freeTdsChecksThroughItsOwnSection()
{
    QFETCH(QString, server);
    QFETCH(QString, caFile);
    QFETCH(QStringList, lines);
    // Trust is not set here: a new Connection checks certificates, and that is what leads to the
    // section.
    Connection c(QStringLiteral("checked"));
    c.setDialect(Dialect::MsSql);
    c.setOdbcDriver(QStringLiteral("FreeTDS"));
    c.setServer(server);
    c.setDatabase(QStringLiteral("MDE"));
    c.setCaFile(caFile);
    const QString s = c.odbcConnectionString();
    QVERIFY2(s.startsWith(QStringLiteral("DRIVER={FreeTDS};SERVERNAME=quenlo-")), qPrintable(s));
    // FreeTDS refuses SERVER= beside SERVERNAME=, and a PORT= would overrule the section's.
    QVERIFY2(!s.contains(QStringLiteral("SERVER=")) && !s.contains(QStringLiteral("PORT=")), qPrintable(s));
    QVERIFY(s.endsWith(QStringLiteral(";Encryption=require")));

    // The second part of the string is "SERVERNAME=quenlo-..."; everything after its first equals
    // sign is the section name.
    const QString name = s.section(u';', 1, 1).section(u'=', 1);
    // The parts are put together again from the row, independently of the connection. The same
    // parts must give the same name, or the connection would point at a section that does not
    // exist.
    db::freetds::CheckedServer parts;
    // Splits at a comma or a backslash: "sql01\PROD" gives the host sql01 and the instance PROD.
    // For a host alone, value(1) below is an empty string instead of an access past the end, and
    // it goes into the instance.
    const QStringList split = server.split(QRegularExpression(QStringLiteral("[,\\\\]")));
    parts.host = split.value(0);
    (server.contains(u',') ? parts.port : parts.instance) = split.value(1);
    parts.caFile = caFile;
    QCOMPARE(db::freetds::sectionName(parts), name);
    const QString text = db::freetds::sectionText(parts);
    QVERIFY(text.startsWith(u'[' + name + QStringLiteral("]\n")));
    // The tab in front and the line end behind make this a match of the whole line, so a longer
    // value that merely starts the same does not pass.
    for (const QString &line : lines)
        QVERIFY2(text.contains(u'\t' + line + u'\n'), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("\tencryption = require\n")));

    // Another CA file is another section: a cached section never checks against a stale CA.
    c.setCaFile(caFile + QStringLiteral(".neu"));
    QVERIFY(c.odbcConnectionString() != s);
    // Trusting any certificate needs no section.
    c.setTrustServerCertificate(true);
    QVERIFY(c.odbcConnectionString().contains(QStringLiteral(";SERVER=")));
}

// The server is set as a bare address, which need not be the name in its certificate. The name is
// therefore handed to the driver separately, but only when encryption and checking are both on.
void ConnectionTest::microsoftDriverIsToldTheCertificatesName_data()
{
    QTest::addColumn<QString>("encrypt");
    QTest::addColumn<bool>("trust");
    QTest::addColumn<QString>("tail");

    QTest::newRow("checked") << "require" << false
                             << ";Encrypt=yes;TrustServerCertificate=no;HostNameInCertificate=sql01.werk.local";
    QTest::newRow("trusted: nothing to check") << "require" << true << ";Encrypt=yes;TrustServerCertificate=yes";
    QTest::newRow("no encryption") << "off" << false << ";Encrypt=no;TrustServerCertificate=no";
}

void ConnectionTest::microsoftDriverIsToldTheCertificatesName()
{
    QFETCH(QString, encrypt);
    QFETCH(bool, trust);
    QFETCH(QString, tail);
    Connection c(QStringLiteral("odbc18"));
    c.setDialect(Dialect::MsSql);
    c.setOdbcDriver(QStringLiteral("ODBC Driver 18 for SQL Server"));
    c.setServer(QStringLiteral("10.1.2.3,1433"));
    c.setDatabase(QStringLiteral("MDE"));
    c.setEncrypt(encrypt);
    c.setTrustServerCertificate(trust);
    // Set for every row, so where the tail lacks HostNameInCertificate it was left out on purpose
    // and not for want of a value.
    c.setCertificateHostName(QStringLiteral("sql01.werk.local"));
    QCOMPARE(c.odbcConnectionString(),
             QStringLiteral("DRIVER={ODBC Driver 18 for SQL Server};SERVER=10.1.2.3,1433;DATABASE=MDE;APP=Quenlo") + tail);
}

// The wait starts at 10 seconds and doubles with each refusal up to 300: the fifth gives 10 * 16 =
// 160, the sixth would give 320 and is cut to 300.
void ConnectionTest::loginBackoffSchedule_data()
{
    QTest::addColumn<int>("refusedInARow");
    QTest::addColumn<int>("seconds");
    QTest::newRow("none refused") << 0 << 0;
    QTest::newRow("first refusal") << 1 << 10;
    QTest::newRow("second") << 2 << 20;
    QTest::newRow("third") << 3 << 40;
    QTest::newRow("fourth") << 4 << 80;
    QTest::newRow("fifth") << 5 << 160;
    QTest::newRow("sixth: capped at five minutes") << 6 << 300;
    QTest::newRow("seventh") << 7 << 300;
    QTest::newRow("a day of refusals") << 8640 << 300;
    // Shifting an int by this many places is undefined in C++, so the count has to be limited
    // before it is used to work out a delay.
    QTest::newRow("beyond any shift width") << std::numeric_limits<int>::max() << 300;
    // A count below zero is treated like no refusal.
    QTest::newRow("negative count") << -1 << 0;
}

void ConnectionTest::loginBackoffSchedule()
{
    QFETCH(int, refusedInARow);
    QFETCH(int, seconds);
    QCOMPARE(db::loginBackoffSeconds(refusedInARow), seconds);
}

// Provokes a real driver error with a password set, then searches everything that could show it:
// the error, Qt's messages and the connection string.
void ConnectionTest::unreachableSqlServerFailsWithoutPassword()
{
    if (!test::odbcDriverInstalled(QStringLiteral("FreeTDS")))
        QSKIP("the FreeTDS ODBC driver is not installed");
    // Semicolon and braces have a meaning in a connection string, so this password would expose
    // careless quoting.
    const QString password = QStringLiteral("Pw-7781;{x}");
    Connection c(QStringLiteral("unreachable"));
    c.setDialect(Dialect::MsSql);
    c.setOdbcDriver(QStringLiteral("FreeTDS"));
    c.setServer(QStringLiteral("127.0.0.1,1")); // nothing listens: refused at once
    c.setDatabase(QStringLiteral("MDE"));
    c.setUsername(QStringLiteral("terminal"));
    c.setPasswordSource(test::writePasswordFile(m_dir->filePath(QStringLiteral("pw")), password));

    QString error;
    QString log;
    {
        // The capture covers the open alone. Its text is copied out and the old handler is back
        // before the checks below, so their own output is printed normally.
        MessageCapture capture;
        error = errorOf([&] { c.open(); });
        log = capture.all();
    }
    const QString prefix = QStringLiteral("Verbindung zur Datenbank MDE fehlgeschlagen: ");
    QVERIFY2(error.startsWith(prefix), qPrintable(error));
    QVERIFY2(error.size() > prefix.size() + 5, qPrintable(error)); // carries the driver's text
    QVERIFY(!c.isOpen());
    // The second entry is the part before the semicolon. It finds a password that was cut off
    // there, which a search for the full text would miss.
    for (const QString &secret : {password, QStringLiteral("Pw-7781")}) {
        QVERIFY2(!error.contains(secret), qPrintable(error));
        QVERIFY2(!log.contains(secret), qPrintable(log));
        QVERIFY(!c.odbcConnectionString().contains(secret));
    }

    // A query on it fails the same way instead of running anywhere else.
    Query q(c);
    // The query tries to connect by itself, so it meets the same refusal and must report it with
    // the same opening words.
    const QString queryError = errorOf([&] { q.open(db::Stmt::MachineList); });
    QVERIFY2(queryError.startsWith(prefix), qPrintable(queryError));
    QVERIFY(!q.isOpen());
}

QUENLO_TEST_GUILESS_MAIN(ConnectionTest)
#include "tst_database_connection.moc"
