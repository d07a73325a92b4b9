// Encrypted SQL Server logins over the wire: FreeTDS against the TDS test server speaking TLS
// inside TDS, with throw-away certificates. A certificate that fails the check, or a server
// that will not encrypt, must cost the login before it leaves, with a message that names why.
#include "database/dberror.h"
#include "database/query.h"
#include "database/schema.h"
#include "database/statements.h"
#include "support/db_error_of.h"
#include "support/db_sqlite_file.h"
#include "support/tds_server.h"
#include "support/test_certificates.h"
#include "support/test_main.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quenlo;
using db::Connection;
using db::Query;
using db::Stmt;
using quenlo::testing::errorOf;

class WireTlsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void encryptedLoginWithTheRightCa_data();
    void encryptedLoginWithTheRightCa();
    void refusedBeforeTheLogin_data();
    void refusedBeforeTheLogin();
    void trustedCertificateLogsInUnchecked();
    void caFileThatIsMissingIsNamed();

private:
    void startServer(const QStringList &args);
    // Encryption required, the certificate checked against caFile (empty: the system's store).
    void pointAt(Connection &c, const QString &database, const QString &caFile);

    std::unique_ptr<QTemporaryDir> m_certDir;
    std::unique_ptr<test::TestCertificates> m_certs;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::TdsServer> m_server;
    std::unique_ptr<Connection> m_mde, m_korvanex;
};

void WireTlsTest::initTestCase()
{
    QVERIFY2(QFile::exists(test::TdsServer::script()), qPrintable(test::TdsServer::script()));
    m_certDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_certDir->isValid());
    m_certs = std::make_unique<test::TestCertificates>(m_certDir->path());
}

void WireTlsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    db::createSqliteDatabases(m_dir->path());
    m_mde = std::make_unique<Connection>(QStringLiteral("tls-mde"));
    m_korvanex = std::make_unique<Connection>(QStringLiteral("tls-korvanex"));
}

void WireTlsTest::cleanup()
{
    m_mde.reset();
    m_korvanex.reset();
    m_server.reset();
    m_dir.reset();
}

void WireTlsTest::startServer(const QStringList &args)
{
    m_server = std::make_unique<test::TdsServer>(m_dir->path(), args);
}

void WireTlsTest::pointAt(Connection &c, const QString &database, const QString &caFile)
{
    m_server->pointAt(c, database);
    c.setEncrypt(QStringLiteral("require"));
    c.setTrustServerCertificate(false);
    c.setCaFile(caFile);
}

void WireTlsTest::encryptedLoginWithTheRightCa_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("server requires encryption") << "required";
    QTest::newRow("server offers encryption") << "on";
}

void WireTlsTest::encryptedLoginWithTheRightCa()
{
    QFETCH(QString, mode);
    if (!test::TdsServer::driverReadsOwnSections())
        QSKIP(test::TdsServer::kNoOwnSections);
    // More than one TLS record each way, and more than one TDS packet inside them.
    QByteArray drawing(300 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < drawing.size(); ++i)
        drawing[i] = char((i * 7919) >> 3);
    {
        test::SqliteFile mde(m_dir->filePath(QStringLiteral("MDE.sqlite")));
        mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Binaerpdf) VALUES (4, 'C04', ?)"), {drawing});
    }
    startServer(m_certs->serverArgs(mode));
    pointAt(*m_mde, QStringLiteral("MDE"), m_certs->caFile());
    pointAt(*m_korvanex, QStringLiteral("KORVANEX"), m_certs->caFile());
    QCOMPARE(errorOf([&] { m_mde->open(); }), QString());
    QCOMPARE(errorOf([&] { m_korvanex->open(); }), QString());
    QVERIFY(m_mde->odbcConnectionString().contains(QStringLiteral("SERVERNAME=")));

    Query q(*m_mde);
    q.open(Stmt::Drawing, {QStringLiteral("C04")});
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.asBytes(QStringLiteral("Binaerpdf")), drawing);
    Query scrap(*m_korvanex);
    scrap.open(Stmt::ScrapSum, {QStringLiteral("FA-1")});
    QCOMPARE(scrap.recordCount(), 1);

    // Both sessions asked for encryption throughout, and got it before their login.
    const QString log = m_server->log();
    QCOMPARE(log.count(QStringLiteral("prelogin encryption=1 answer=1")), 2);
    QCOMPARE(log.count(QStringLiteral("tls handshake done: TLSv1.2")), 2);
    QVERIFY(log.indexOf(QStringLiteral("tls handshake done")) < log.indexOf(QStringLiteral("login user=")));
    QCOMPARE(m_server->logins(), 2);
}

void WireTlsTest::refusedBeforeTheLogin_data()
{
    QTest::addColumn<QString>("serverMode");
    QTest::addColumn<bool>("otherName");
    QTest::addColumn<QString>("ca"); // ca, other, system
    QTest::addColumn<QString>("reason");

    QTest::newRow("CA that signed nothing of the server") << "required" << false << "other"
                                                          << "von einem unbekannten Aussteller";
    QTest::newRow("no CA file: the system's store knows no test CA")
        << "required" << false << "system" << "von einem unbekannten Aussteller (geprüft gegen den Zertifikatspeicher";
    QTest::newRow("certificate made out to another name") << "required" << true << "ca"
                                                           << "nicht auf den Namen \"127.0.0.1\" ausgestellt "
                                                              "(falscher Hostname)";
    QTest::newRow("server that declines encryption") << "off" << false << "ca"
                                                     << "der Server lehnt die Verschlüsselung ab";
}

void WireTlsTest::refusedBeforeTheLogin()
{
    QFETCH(QString, serverMode);
    QFETCH(bool, otherName);
    QFETCH(QString, ca);
    QFETCH(QString, reason);
    startServer(serverMode == QLatin1String("off") ? QStringList() : m_certs->serverArgs(serverMode, otherName));
    const QString caFile = ca == QLatin1String("ca") ? m_certs->caFile()
        : ca == QLatin1String("other")               ? m_certs->otherCaFile()
                                                     : QString();
    pointAt(*m_mde, QStringLiteral("MDE"), caFile);

    const QString error = errorOf([&] { m_mde->open(); });
    QVERIFY(!m_mde->isOpen());
    QVERIFY2(error.startsWith(QStringLiteral("Verbindung zur Datenbank MDE fehlgeschlagen: ")), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(error.endsWith(QStringLiteral("das Login wurde nicht gesendet")), qPrintable(error));

    // The driver's attempt and the check each got as far as the pre-login, no login followed.
    // A driver that cannot read the server's section never reaches it.
    const QString log = m_server->log();
    QCOMPARE(log.count(QStringLiteral("prelogin ")), test::TdsServer::driverReadsOwnSections() ? 2 : 1);
    QCOMPARE(m_server->logins(), 0);
    QVERIFY2(!log.contains(QStringLiteral("login user=")), qPrintable(log));
    if (serverMode != QLatin1String("off"))
        QVERIFY2(!log.contains(QStringLiteral("tls handshake done")), qPrintable(log));
}

void WireTlsTest::trustedCertificateLogsInUnchecked()
{
    // Made out to another name by a CA the terminal has never seen: trusted anyway.
    startServer(m_certs->serverArgs(QStringLiteral("required"), true));
    pointAt(*m_mde, QStringLiteral("MDE"), QString());
    m_mde->setTrustServerCertificate(true);
    QCOMPARE(errorOf([&] { m_mde->open(); }), QString());
    QVERIFY(!m_mde->odbcConnectionString().contains(QStringLiteral("SERVERNAME=")));
    Query q(*m_mde);
    q.openSql(QStringLiteral("SELECT count(*) AS n FROM INFO"));
    QCOMPARE(q.asInteger(QStringLiteral("n")), 0);
    QCOMPARE(m_server->log().count(QStringLiteral("tls handshake done")), 1);
    QCOMPARE(m_server->logins(), 1);

    // Trust covers the certificate, not a server without encryption.
    m_mde->close();
    startServer({});
    pointAt(*m_mde, QStringLiteral("MDE"), QString());
    m_mde->setTrustServerCertificate(true);
    const QString error = errorOf([&] { m_mde->open(); });
    QVERIFY2(error.contains(QStringLiteral("der Server lehnt die Verschlüsselung ab")), qPrintable(error));
    QCOMPARE(m_server->logins(), 0);
}

void WireTlsTest::caFileThatIsMissingIsNamed()
{
    startServer(m_certs->serverArgs());
    const QString missing = m_certDir->filePath(QStringLiteral("nicht-da.pem"));
    pointAt(*m_mde, QStringLiteral("MDE"), missing);
    const QString error = errorOf([&] { m_mde->open(); });
    QVERIFY2(error.contains(QStringLiteral("die CA-Datei ") + QDir::toNativeSeparators(missing)
                            + QStringLiteral(" (database/ca_file) fehlt")),
             qPrintable(error));
    QVERIFY(!m_server->log().contains(QStringLiteral("prelogin")));
}

QUENLO_TEST_GUILESS_MAIN(WireTlsTest)
#include "tst_wire_tls.moc"
