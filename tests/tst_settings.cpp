// Finding and reading the settings file, and where the database password may come from.
#include "app/settings.h"
#include "support/test_main.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <stdexcept>
#include <chrono>
#include <cstring>
#include <future>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace quenlo;
using namespace Qt::StringLiterals;

namespace {

// QTest::ignoreMessage compares the whole text, so this has to match the warning character for
// character; passwordInIniIsIgnored() depends on it.
const char passwordWarning[] =
    "database/password in the settings file is ignored; use QUENLO_DB_PASSWORD or database/password_file";

// Runs the action and hands back the text of a std::runtime_error, read as UTF-8 because the
// messages hold umlauts. A null string means that nothing was thrown, which then fails the
// callers' checks on the text. Exceptions of other types pass through and end the test.
QString errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const std::runtime_error &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// Every text the settings keep.
QStringList allTexts(const Settings &s)
{
    // password() and passwordInIniIsIgnored() search this list for the password, and only the
    // texts named here are searched.
    QStringList texts{s.driver, s.server, s.login, s.passwordSource.where, s.odbcDriver, s.encrypt, s.machineFile,
                      s.senderAddress, s.layout, s.zoom, s.converter, s.iniFile};
    // Index 0 holds contact1 of the INI and index 3 holds contact4.
    for (int i = 0; i < 4; ++i)
        texts << s.contactLabel[i] << s.contactAddress[i];
    return texts;
}

} // namespace

// Each test writes small INI files into a fresh folder, loads them through loadSettings() and
// compares the result, or the text of the exception. The search for the file also depends on
// environment variables, the user's config folder and the working folder, which belong to the
// whole process. So initTestCase() moves the user's folder into m_home once, and init() and
// cleanup() reset the rest around every test and every data row.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void explicitFileGivesEveryKey();
    void exampleFileLoads();
    void packagedPanelFileLoads();
    void packagedWindowsFileLoads();
    void serverValue_data();
    void serverValue();
    void relativePathsResolveAgainstIniFolder();
    void searchOrder();
    void userConfigFolderIsTheLastPlace();
    void systemFolderAfterTheUserFolder_data();
    void systemFolderAfterTheUserFolder();
    void systemFolderIsEtcOnLinux();
    void defaults_data();
    void defaults();
    void namedIniMissingThrows_data();
    void namedIniMissingThrows();
    void invalidValueThrows_data();
    void invalidValueThrows();

    void password_data();
    void password();
    void passwordInIniIsIgnored();
    void passwordFileEmptyOrFolderSaysSo_data();
    void passwordFileEmptyOrFolderSaysSo();
    void passwordFileNoRegularFileSaysSoAtOnce_data();
    void passwordFileNoRegularFileSaysSoAtOnce();

private:
    // Writes the content to a path below m_dir, creating the folders on the way, and returns the
    // full path. A file of that name is overwritten.
    QString writeFile(const QString &relativePath, const QByteArray &content);
    // A system settings folder without a quenlo.ini, so that a file in the real /etc/quenlo
    // plays no part.
    QString noSystemFolder() const { return m_dir->filePath(u"kein-system"_s); }
    // Whether the user's config folder is the one of this run, not the real user's.
    bool isTestUserFolder(const QString &folder) const;

    // Stands in for the home folder during the whole run, so files put below it outlive a single
    // test unless cleanup() removes them.
    QTemporaryDir m_home;
    // Replaced by init() before each test; the old folder is deleted with its contents when the
    // pointer takes the new one.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The working folder at the start of the run, to which cleanup() returns.
    QString m_startDir;
};

void TestSettings::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The user's config folder of this run lies in a folder of its own.
    qputenv("HOME", m_home.path().toLocal8Bit());
    // Has to come before the first question for the config folder, and after HOME is set: on
    // Linux, Qt's test folders lie below the home folder.
    QStandardPaths::setTestModeEnabled(true);
    m_startDir = QDir::currentPath();
}

void TestSettings::init()
{
    // Variables set in the shell that starts the tests would otherwise decide which file or
    // password is found.
    qunsetenv("QUENLO_CONFIG");
    qunsetenv("QUENLO_DB_PASSWORD");
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// A failed QVERIFY or QCOMPARE leaves the test function at once, so state shared by the process is
// put back here and not at the end of the tests.
void TestSettings::cleanup()
{
    qunsetenv("QUENLO_CONFIG");
    qunsetenv("QUENLO_DB_PASSWORD");
    // relativePathsResolveAgainstIniFolder() makes m_dir the working folder. It has to be left
    // before init() deletes it, as Windows does not remove a folder that is in use as the working
    // folder.
    QDir::setCurrent(m_startDir);
    // A file left here would be found by the next test that loads without a name, for instance the
    // row of defaults() that expects no file. Where no such file exists, remove() just returns
    // false.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + u"/quenlo.ini"_s);
}

bool TestSettings::isTestUserFolder(const QString &folder) const
{
#ifdef Q_OS_WIN
    // Windows keeps it in the user's local AppData, whatever HOME says; Qt's test mode gives
    // the run a folder of its own there.
    const QString appData = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    // Without the check for an empty LOCALAPPDATA, the prefix would shrink to "/qttest/" and say
    // nothing about the user's folder. Case is ignored because Windows paths do not distinguish
    // it.
    return !appData.isEmpty() && folder.startsWith(appData + u"/qttest/"_s, Qt::CaseInsensitive);
#else
    return folder.startsWith(m_home.path());
#endif
}

QString TestSettings::writeFile(const QString &relativePath, const QByteArray &content)
{
    const QString path = m_dir->filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // QVERIFY returns without a value and cannot be used in a function that returns a string, so a
    // failed fixture ends the whole program. A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

void TestSettings::explicitFileGivesEveryKey()
{
    // This file is never created: loading keeps its path and does not ask whether it exists.
    const QString machine = m_dir->filePath(u"anlage/Maschine.ini"_s);
    // The values differ from those in defaults() where a default exists, for example 45 instead of
    // 30 seconds, so a key that is not read shows up. In the raw string the two backslashes reach
    // the file as two, and the INI syntax makes one of them.
    const QString ini = writeFile(u"quenlo.ini"_s, R"([database]
driver=MSSQL
server=sql01\\PRODUKTION
login=mde_terminal
odbc_driver=ODBC Driver 18 for SQL Server
query_timeout=45
lock_timeout_ms=2500

[machine]
file=)" + machine.toUtf8() + R"(

[help]
contact1_label=Schichtführer
contact1_address=schicht@example.com
contact2_label="Meister, Halle 2"
contact2_address=meister@example.com
contact3_label=Instandhaltung
contact3_address=ih@example.com
contact4_label=Qualität
contact4_address=qs@example.com
sender_address=terminal@example.com

[display]
layout=Tablet
kiosk=True
zoom=fill

[documents]
converter=/opt/office/program/soffice
conversion_timeout=90
render_timeout=4
render_memory_mb=512
)");

    const Settings s = loadSettings(ini);
    QCOMPARE(s.iniFile, QFileInfo(ini).absoluteFilePath());
    // Written as MSSQL in the file: names of drivers are accepted in any case and kept in lower
    // case, as is the layout "Tablet" below.
    QCOMPARE(s.driver, u"mssql"_s);
    QCOMPARE(s.server, u"sql01\\PRODUKTION"_s);
    QCOMPARE(s.login, u"mde_terminal"_s);
    QCOMPARE(s.odbcDriver, u"ODBC Driver 18 for SQL Server"_s);
    QCOMPARE(s.queryTimeoutSeconds, 45);
    QCOMPARE(s.lockTimeoutMs, 2500);
    QCOMPARE(s.machineFile, machine);
    // The second label stands in quotes in the file, because a bare comma separates list entries
    // in Qt's INI format. The quotes themselves are not part of the value.
    const std::array<QString, 4> labels{u"Schichtführer"_s, u"Meister, Halle 2"_s, u"Instandhaltung"_s,
                                        u"Qualität"_s};
    const std::array<QString, 4> addresses{u"schicht@example.com"_s, u"meister@example.com"_s,
                                           u"ih@example.com"_s, u"qs@example.com"_s};
    QCOMPARE(s.contactLabel, labels);
    QCOMPARE(s.contactAddress, addresses);
    QCOMPARE(s.senderAddress, u"terminal@example.com"_s);
    QCOMPARE(s.layout, u"tablet"_s);
    QVERIFY(s.kiosk);
    QCOMPARE(s.zoom, u"fill"_s);
    QCOMPARE(s.converter, u"/opt/office/program/soffice"_s);
    QCOMPARE(s.conversionTimeoutSeconds, 90);
    QCOMPARE(s.renderTimeoutSeconds, 4);
    QCOMPARE(s.renderMemoryMb, 512);
    // The file has no password_file and init() has removed the variable, so there is no source at
    // all; this alone is no error.
    QCOMPARE(s.passwordSource.kind, PasswordSource::Kind::None);
}

void TestSettings::exampleFileLoads()
{
    // Looks for the file relative to the test's source and yields an empty string when it is not
    // there. Without the check below, loadSettings() would get an empty name and search the usual
    // places instead.
    const QString example = QFINDTESTDATA("../config/quenlo.example.ini");
    QVERIFY(!example.isEmpty());

    const Settings s = loadSettings(example);
    QCOMPARE(s.driver, u"sqlite"_s);
    // The expected folder is built from the example's own place, since a relative SQLite folder
    // counts from the INI and the source tree can lie anywhere.
    QCOMPARE(s.server, QFileInfo(example).absolutePath() + u"/daten"_s);
    QCOMPARE(s.contactLabel[1], u"Meister, Halle 2"_s);
    QCOMPARE(s.contactLabel[3], u"Qualitätssicherung"_s);
    QCOMPARE(s.senderAddress, u"mde-terminal@example.com"_s);
    QCOMPARE(s.machineFile, defaultMachineFile());
    QCOMPARE(s.passwordSource.kind, PasswordSource::Kind::None);
}

// The file the Debian package installs as /etc/quenlo/quenlo.ini.
void TestSettings::packagedPanelFileLoads()
{
    const QString panel = QFINDTESTDATA("../config/quenlo.panel.ini");
    QVERIFY(!panel.isEmpty());

    const Settings s = loadSettings(panel);
    QCOMPARE(s.driver, u"mssql"_s);
    // Server and port stay one text although the comma is also a list separator;
    // serverValue_data() has the same case with and without quotes.
    QCOMPARE(s.server, u"sql01,1433"_s);
    QCOMPARE(s.login, u"mde_terminal"_s);
    QCOMPARE(s.encrypt, u"require"_s);
#ifdef Q_OS_WIN
    // A path from the root without a drive lies on the drive of the settings file.
    QCOMPARE(s.machineFile, QFileInfo(panel).absoluteFilePath().left(2) + u"/var/lib/quenlo/Maschine.ini"_s);
#else
    // An absolute path stays as written and is not put below the folder of the settings file.
    QCOMPARE(s.machineFile, u"/var/lib/quenlo/Maschine.ini"_s);
#endif
    QCOMPARE(s.contactLabel[1], u"Meister, Halle 2"_s);
    QCOMPARE(s.contactLabel[3], u"Qualitätssicherung"_s);
    QCOMPARE(s.passwordSource.kind, PasswordSource::Kind::None);
    QVERIFY(!s.kiosk);
}

// The file the Windows installer puts into the program-data folder.
void TestSettings::packagedWindowsFileLoads()
{
    // The file is loaded on every platform, so a mistake in it also shows where the installer is
    // not built; only the machine path is compared on Windows alone.
    const QString windows = QFINDTESTDATA("../config/quenlo.windows.ini");
    QVERIFY(!windows.isEmpty());

    const Settings s = loadSettings(windows);
    QCOMPARE(s.driver, u"mssql"_s);
    QCOMPARE(s.server, u"sql01,1433"_s);
    QCOMPARE(s.login, u"mde_terminal"_s);
    QCOMPARE(s.odbcDriver, u"ODBC Driver 18 for SQL Server"_s);
    QCOMPARE(s.encrypt, u"require"_s);
    QVERIFY(!s.trustServerCertificate);
    QCOMPARE(s.contactLabel[1], u"Meister, Halle 2"_s);
    QCOMPARE(s.contactLabel[3], u"Qualitätssicherung"_s);
    QCOMPARE(s.passwordSource.kind, PasswordSource::Kind::None);
#ifdef Q_OS_WIN
    // The folder the installer creates; elsewhere "C:/0" is no absolute path.
    QCOMPARE(QDir::fromNativeSeparators(s.machineFile), QDir::fromNativeSeparators(defaultMachineFile()));
#endif
    QVERIFY(!s.kiosk);
}

void TestSettings::serverValue_data()
{
    // Holds only the lines below [database]; serverValue() puts the section's heading in front.
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("server"); // relative to the INI's folder when it is a path

    // C++ and the INI syntax each halve the backslashes: four in this literal are two in the file
    // and one in the value.
    QTest::newRow("instance, backslash doubled") << QByteArray("driver=mssql\nserver=sql01\\\\MDE\n")
                                                 << u"sql01\\MDE"_s;
    QTest::newRow("port after a comma") << QByteArray("driver=mssql\nserver=sql01,1433\n") << u"sql01,1433"_s;
    QTest::newRow("quoted port") << QByteArray("driver=mssql\nserver=\"sql01,1433\"\n") << u"sql01,1433"_s;
    // The same word "daten" becomes a folder in the next row. The driver decides whether the
    // server is a path.
    QTest::newRow("SQL Server address is no path") << QByteArray("driver=mssql\nserver=daten\n") << u"daten"_s;
    // The at sign stands for the INI's folder, which is not known until init() has made m_dir. No
    // driver is named here, so the default, SQLite, applies.
    QTest::newRow("SQLite folder below the INI") << QByteArray("server=daten\n") << u"@/daten"_s;
    QTest::newRow("SQLite folder beside the INI folder") << QByteArray("driver=sqlite\nserver=../daten\n")
                                                         << u"@/../daten"_s;
}

void TestSettings::serverValue()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, server);

    const QString path = writeFile(u"conf/quenlo.ini"_s, "[database]\n" + ini);
    // For "@/../daten" the joined path is conf/../daten below m_dir, which cleanPath() shortens to
    // daten below m_dir. The loaded value is expected in that cleaned form.
    if (server.startsWith(u'@'))
        server = QDir::cleanPath(m_dir->filePath(u"conf"_s) + server.mid(1));
    QCOMPARE(loadSettings(path).server, server);
}

void TestSettings::relativePathsResolveAgainstIniFolder()
{
    const QString ini = writeFile(u"conf/quenlo.ini"_s, "[database]\nserver=daten\npassword_file=geheim/pw\n"
                                                         "ca_file=zertifikate/werk-ca.pem\n"
                                                         "[machine]\nfile=Maschine.ini\n");
    const QString passwordFile = writeFile(u"conf/geheim/pw"_s, "aus-der-datei\n");
    // Loading refuses a password file that others may read, as the rows of password_data() show,
    // so the usual permissions of a new file could fail this test.
    QVERIFY(QFile::setPermissions(passwordFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // The working folder is another one: it must play no part.
    QVERIFY(QDir::setCurrent(m_dir->path()));

    // The name of the INI itself does count from the working folder, which is why m_dir was
    // chosen. The values inside count from conf, so a mix-up would give daten directly below m_dir
    // and fail the comparison.
    const Settings s = loadSettings(u"conf/quenlo.ini"_s);
    const QString conf = QFileInfo(ini).absolutePath();
    QCOMPARE(s.server, conf + u"/daten"_s);
    QCOMPARE(s.machineFile, conf + u"/Maschine.ini"_s);
    QCOMPARE(s.caFile, conf + u"/zertifikate/werk-ca.pem"_s);
    QCOMPARE(s.passwordSource.kind, PasswordSource::Kind::File);
    QCOMPARE(s.passwordSource.where, conf + u"/geheim/pw"_s);
    // The file ends with a line break, which is not part of the password.
    QCOMPARE(s.passwordSource.read().text(), u"aus-der-datei"_s);
}

void TestSettings::searchOrder()
{
    const QString fromEnv = writeFile(u"env/quenlo.ini"_s, "[display]\nlayout=desktop\n");
    const QString explicitIni = writeFile(u"explicit/quenlo.ini"_s, "[display]\nlayout=base\n");
    // Stays set for both loads, so the second one shows that a file named by the caller wins over
    // the variable.
    qputenv("QUENLO_CONFIG", fromEnv.toLocal8Bit());

    // An empty name starts the search: first QUENLO_CONFIG, then the user's folder, then the
    // system folder passed as the second argument.
    const Settings viaEnv = loadSettings(QString(), noSystemFolder());
    QCOMPARE(viaEnv.iniFile, fromEnv);
    QCOMPARE(viaEnv.layout, u"desktop"_s);

    const Settings viaOption = loadSettings(explicitIni);
    QCOMPARE(viaOption.iniFile, explicitIni);
    QCOMPARE(viaOption.layout, u"base"_s);
}

void TestSettings::userConfigFolderIsTheLastPlace()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    // Checked before anything is written, since the file below would otherwise overwrite the
    // settings of the real user.
    QVERIFY2(isTestUserFolder(folder), qPrintable(folder));
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + u"/quenlo.ini"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[help]\nsender_address=user@example.com\n");
    file.close();

    QCOMPARE(loadSettings(QString(), noSystemFolder()).senderAddress, u"user@example.com"_s);

    // The user's file is still in place, so this load shows the variable going first and not
    // merely filling a gap.
    qputenv("QUENLO_CONFIG", writeFile(u"quenlo.ini"_s, "[help]\nsender_address=env@example.com\n").toLocal8Bit());
    QCOMPARE(loadSettings(QString(), noSystemFolder()).senderAddress, u"env@example.com"_s);
}

void TestSettings::systemFolderAfterTheUserFolder_data()
{
    QTest::addColumn<bool>("inEnvironment"); // a file named by QUENLO_CONFIG
    QTest::addColumn<bool>("inUserFolder");
    QTest::addColumn<bool>("inSystemFolder");
    QTest::addColumn<bool>("systemSearched"); // false: no system folder, as on Windows
    // Names an entry of the map in systemFolderAfterTheUserFolder() and is also the first part of
    // the sender address in that file.
    QTest::addColumn<QString>("winner");      // empty: no file, the defaults

    QTest::newRow("system folder alone") << false << false << true << true << u"system"_s;
    QTest::newRow("user folder before the system's") << false << true << true << true << u"user"_s;
    // Files lie in all three places here, so only the order of the search can decide.
    QTest::newRow("environment before both") << true << true << true << true << u"env"_s;
    QTest::newRow("system folder without a file") << false << false << false << true << QString();
    // A file does lie in the folder, but the folder is not handed to loadSettings(), so the file
    // must not be found.
    QTest::newRow("no system folder") << false << false << true << false << QString();
}

void TestSettings::systemFolderAfterTheUserFolder()
{
    QFETCH(bool, inEnvironment);
    QFETCH(bool, inUserFolder);
    QFETCH(bool, inSystemFolder);
    QFETCH(bool, systemSearched);
    QFETCH(QString, winner);

    // Each file names itself and a relative folder, which counts from that file's folder.
    const auto content = [](const char *who) -> QByteArray {
        return QByteArray("[database]\nserver=daten\n[help]\nsender_address=") + who + "@example.com\n";
    };
    // Maps the name used in the winner column to the path of the file that was written for it.
    QMap<QString, QString> files;
    const QString systemFolder = m_dir->filePath(u"etc/quenlo"_s);
    // The folder is made even when no file goes into it, so the row without a file tests an
    // existing, empty folder.
    QVERIFY(QDir().mkpath(systemFolder));
    if (inSystemFolder)
        files[u"system"_s] = writeFile(u"etc/quenlo/quenlo.ini"_s, content("system"));
    if (inUserFolder) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        QVERIFY2(isTestUserFolder(folder), qPrintable(folder));
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + u"/quenlo.ini"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content("user"));
        file.close();
        files[u"user"_s] = file.fileName();
    }
    if (inEnvironment) {
        files[u"env"_s] = writeFile(u"env/quenlo.ini"_s, content("env"));
        qputenv("QUENLO_CONFIG", files[u"env"_s].toLocal8Bit());
    }

    const Settings s = loadSettings(QString(), systemSearched ? systemFolder : QString());
    // Finding no file in the search is no error: the settings come back with an empty iniFile and
    // their defaults. This differs from a file that was named and is missing, see
    // namedIniMissingThrows().
    if (winner.isEmpty()) {
        QCOMPARE(s.iniFile, QString());
        QCOMPARE(s.senderAddress, QString());
        return;
    }
    QCOMPARE(s.iniFile, QFileInfo(files[winner]).absoluteFilePath());
    QCOMPARE(s.senderAddress, winner + u"@example.com"_s);
    // Both values must come from one file: the address shows whose content was read, the folder
    // shows whose place relative paths count from.
    QCOMPARE(s.server, QFileInfo(files[winner]).absolutePath() + u"/daten"_s);
}

void TestSettings::systemFolderIsEtcOnLinux()
{
#ifdef Q_OS_LINUX
    QCOMPARE(systemConfigFolder(), u"/etc/quenlo"_s);
#else
    // An empty name switches the search of a system folder off, as in the row "no system folder"
    // above.
    QCOMPARE(systemConfigFolder(), QString());
#endif
}

void TestSettings::defaults_data()
{
    QTest::addColumn<QByteArray>("ini"); // empty: no file at all

    QTest::newRow("no settings file") << QByteArray();
    // A key that is present without a value must not fail as an invalid number or word, but give
    // the same result as a missing key.
    QTest::newRow("empty values count as unset")
        << QByteArray("[database]\ndriver=\nodbc_driver=\nencrypt=\ntrust_server_certificate=\n[machine]\nfile=\n[display]\nlayout=\nkiosk=\nzoom=\n"
                      "[documents]\nconversion_timeout=\n[database]\nquery_timeout=\nlock_timeout_ms=\n");
}

void TestSettings::defaults()
{
    QFETCH(QByteArray, ini);
    // The first row passes an empty name, and with no variable, no user file and an empty system
    // folder the search ends without a file. The second row names a real file, so iniFile is
    // compared with path in both.
    const QString path = ini.isEmpty() ? QString() : writeFile(u"quenlo.ini"_s, ini);

    const Settings s = loadSettings(path, noSystemFolder());
    QCOMPARE(s.iniFile, path);
    QCOMPARE(s.driver, u"sqlite"_s);
    QCOMPARE(s.odbcDriver, u"FreeTDS"_s);
    QCOMPARE(s.encrypt, u"require"_s);
    QVERIFY(!s.trustServerCertificate);
    QCOMPARE(s.layout, u"auto"_s);
    QVERIFY(!s.kiosk);
    QCOMPARE(s.zoom, u"design"_s);
    QCOMPARE(s.conversionTimeoutSeconds, 60);
    QCOMPARE(s.queryTimeoutSeconds, 30);
    // In milliseconds, while the query time-out is in seconds: 5000 ms stays below the 30 s a
    // query may take, as the last lock row of invalidValueThrows_data() requires.
    QCOMPARE(s.lockTimeoutMs, 5000);
    QCOMPARE(s.machineFile, defaultMachineFile());
    QCOMPARE(s.passwordSource.kind, PasswordSource::Kind::None);
#ifdef Q_OS_WIN
    QCOMPARE(defaultMachineFile(), u"C:\\0\\Maschine.ini"_s);
#else
    QCOMPARE(defaultMachineFile(),
             QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + u"/Maschine.ini"_s);
#endif
}

void TestSettings::namedIniMissingThrows_data()
{
    QTest::addColumn<bool>("viaEnvironment");
    QTest::newRow("--config") << false;
    QTest::newRow("QUENLO_CONFIG") << true;
}

void TestSettings::namedIniMissingThrows()
{
    QFETCH(bool, viaEnvironment);
    // A readable file elsewhere must not stand in for the one that was named.
    writeFile(u"quenlo.ini"_s, "[display]\nlayout=tablet\n");
    const QString missing = m_dir->filePath(u"fehlt.ini"_s);
    if (viaEnvironment)
        qputenv("QUENLO_CONFIG", missing.toLocal8Bit());

    // For the variable the name passed is empty, so the search itself has to stop at the missing
    // file and not go on to the next place.
    const QString message = errorOf([&] { loadSettings(viaEnvironment ? QString() : missing); });
    QVERIFY2(message.startsWith(u"Die Einstellungsdatei "_s), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(missing)), qPrintable(message));
    QVERIFY2(message.contains(u"kann nicht gelesen werden"_s), qPrintable(message));
}

void TestSettings::invalidValueThrows_data()
{
    QTest::addColumn<QByteArray>("ini");
    // The key the message has to name, written as section/key.
    QTest::addColumn<QString>("key");

    QTest::newRow("unknown driver") << QByteArray("[database]\ndriver=oracle\n") << u"database/driver"_s;
    QTest::newRow("unknown layout") << QByteArray("[display]\nlayout=huge\n") << u"display/layout"_s;
    QTest::newRow("encrypt neither require nor off") << QByteArray("[database]\nencrypt=optional\n")
                                                     << u"database/encrypt"_s;
    QTest::newRow("trust neither true nor false") << QByteArray("[database]\ntrust_server_certificate=ja\n")
                                                  << u"database/trust_server_certificate"_s;
    QTest::newRow("kiosk neither true nor false") << QByteArray("[display]\nkiosk=ja\n") << u"display/kiosk"_s;
    QTest::newRow("unknown zoom") << QByteArray("[display]\nzoom=2x\n") << u"display/zoom"_s;
    QTest::newRow("timeout no number") << QByteArray("[documents]\nconversion_timeout=abc\n")
                                       << u"documents/conversion_timeout"_s;
    QTest::newRow("timeout zero") << QByteArray("[documents]\nconversion_timeout=0\n")
                                  << u"documents/conversion_timeout"_s;
    // The timer counts milliseconds in a signed 32-bit number, whose largest value is 2147483647.
    // 2147484 s are 2147484000 ms and just too many; 2147483 s would still fit.
    QTest::newRow("conversion time-out past the timer's range: no limit at all")
        << QByteArray("[documents]\nconversion_timeout=2147484\n") << u"documents/conversion_timeout"_s;
    QTest::newRow("render time-out zero") << QByteArray("[documents]\nrender_timeout=0\n")
                                          << u"documents/render_timeout"_s;
    QTest::newRow("render time-out past the timer's range")
        << QByteArray("[documents]\nrender_timeout=99999999\n") << u"documents/render_timeout"_s;
    // A 2 is a valid number, so only a lower bound on the megabytes can catch this mistake; 512 is
    // accepted in explicitFileGivesEveryKey().
    QTest::newRow("render memory in GB by mistake") << QByteArray("[documents]\nrender_memory_mb=2\n")
                                                    << u"documents/render_memory_mb"_s;
    // The number has to fill the whole value: reading 30 and dropping the "s" would hide the
    // mistake.
    QTest::newRow("query time-out no number") << QByteArray("[database]\nquery_timeout=30s\n")
                                              << u"database/query_timeout"_s;
    QTest::newRow("query time-out zero: no limit at all") << QByteArray("[database]\nquery_timeout=0\n")
                                                          << u"database/query_timeout"_s;
    QTest::newRow("query time-out of an hour") << QByteArray("[database]\nquery_timeout=3600\n")
                                               << u"database/query_timeout"_s;
    QTest::newRow("lock time-out -1: wait for ever") << QByteArray("[database]\nlock_timeout_ms=-1\n")
                                                     << u"database/lock_timeout_ms"_s;
    // As 5 ms is too short, it is refused by a lower bound, while 2500 is accepted above.
    QTest::newRow("lock time-out in seconds by mistake") << QByteArray("[database]\nlock_timeout_ms=5\n")
                                                         << u"database/lock_timeout_ms"_s;
    // 10 s are 10000 ms, so both limits are equal, and the lock time-out has to be strictly the
    // shorter one. Each value is fine alone; the message names the lock key.
    QTest::newRow("lock time-out as long as the query time-out")
        << QByteArray("[database]\nquery_timeout=10\nlock_timeout_ms=10000\n") << u"database/lock_timeout_ms"_s;
    // Written as on Windows without doubling: the INI syntax would turn "\0" into a NUL.
    QTest::newRow("single backslashes in a path") << QByteArray("[machine]\nfile=C:\\0\\Maschine.ini\n")
                                                  << u"machine/file"_s;
}

void TestSettings::invalidValueThrows()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, key);

    const QString path = writeFile(u"quenlo.ini"_s, ini);
    const QString message = errorOf([&] { loadSettings(path); });
    // The message has to name both the key and the file, because the file may have been found by
    // the search and not chosen by the user.
    QVERIFY2(message.contains(key), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
}

void TestSettings::password_data()
{
    QTest::addColumn<QString>("environment");  // null: not set
    QTest::addColumn<int>("fileMode");         // 0: no password file
    QTest::addColumn<QByteArray>("fileContent");
    // Null and empty mean different things here: QString() expects an exception, u""_s expects
    // loading to succeed with no password.
    QTest::addColumn<QString>("password");     // null: loading throws

    QTest::newRow("environment") << u"vom-env"_s << 0 << QByteArray() << u"vom-env"_s;
    QTest::newRow("environment wins over the file") << u"vom-env"_s << 0600 << QByteArray("aus-datei\n")
                                                    << u"vom-env"_s;
    // The line break is cut off in its Windows form as well, the blanks inside the password stay,
    // and the second line plays no part.
    QTest::newRow("file 0600, first line only") << QString() << 0600
                                                << QByteArray("aus datei mit blank\r\nzweite zeile\r\n")
                                                << u"aus datei mit blank"_s;
    QTest::newRow("file 0400 without line break") << QString() << 0400 << QByteArray("nur-lesen") << u"nur-lesen"_s;
    // Neither a variable nor a key is given: the source is None, and reading it yields an empty
    // text instead of an exception.
    QTest::newRow("file without password file key") << QString() << 0 << QByteArray() << u""_s;
#ifndef Q_OS_WIN
    // These modes need Unix permission bits, so the rows are left out on Windows. Any access for
    // the group or for others is refused, write access alone included.
    QTest::newRow("file 0644 readable by others") << QString() << 0644 << QByteArray("offen\n") << QString();
    QTest::newRow("file 0640 readable by group") << QString() << 0640 << QByteArray("gruppe\n") << QString();
    QTest::newRow("file 0602 writable by others") << QString() << 0602 << QByteArray("schreibbar\n") << QString();
#endif
}

void TestSettings::password()
{
    QFETCH(QString, environment);
    QFETCH(int, fileMode);
    QFETCH(QByteArray, fileContent);
    QFETCH(QString, password);

    // The test for null, not for empty, follows the column: only a null string leaves the variable
    // unset.
    if (!environment.isNull())
        qputenv("QUENLO_DB_PASSWORD", environment.toUtf8());
    QByteArray ini = "[database]\nlogin=mde\n";
    if (fileMode != 0) {
        const QString file = writeFile(u"pw.txt"_s, fileContent);
#ifndef Q_OS_WIN
        // Sets the exact mode after writing, so the umask has no influence, and 0400 cannot get in
        // the way of writing the content.
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), static_cast<mode_t>(fileMode)), 0);
#endif
        ini += "password_file=pw.txt\n";
    }
    const QString path = writeFile(u"quenlo.ini"_s, ini);

    // Bad permissions are already reported while loading, not at the first login.
    if (password.isNull()) {
        const QString message = errorOf([&] { loadSettings(path); });
        QVERIFY2(message.startsWith(u"Die Passwortdatei "_s), qPrintable(message));
        QVERIFY2(message.contains(m_dir->filePath(u"pw.txt"_s)), qPrintable(message));
        return;
    }
    const Settings s = loadSettings(path);
    // The variable is checked first, so a row with both sources expects Environment even though
    // password_file is set.
    QCOMPARE(s.passwordSource.kind,
             environment.isNull() ? (fileMode ? PasswordSource::Kind::File : PasswordSource::Kind::None)
                                  : PasswordSource::Kind::Environment);
    // Only where it comes from is kept; the password is read when a login needs it.
    QCOMPARE(s.passwordSource.read().text(), password);
    // Every string contains the empty string, so the search makes sense only for a real password.
    if (!password.isEmpty()) {
        for (const QString &text : allTexts(s))
            QVERIFY2(!text.contains(password), qPrintable(text));
    }
}

void TestSettings::passwordFileEmptyOrFolderSaysSo_data()
{
    // QByteArray("") is empty but not null and gives an empty file; QByteArray() is null and gives
    // the folder.
    QTest::addColumn<QByteArray>("content"); // null: a folder stands where the file should
    QTest::addColumn<QString>("message");
    QTest::newRow("empty file") << QByteArray("") << u" ist leer; das Passwort gehört in ihre erste Zeile"_s;
    // The file is not empty, yet its first line is. The second line must not be taken in its
    // place.
    QTest::newRow("empty first line") << QByteArray("\nzweite\n") << u" ist leer; das Passwort gehört in ihre erste Zeile"_s;
    QTest::newRow("folder") << QByteArray() << u" ist ein Ordner; erwartet wird eine Datei mit dem Passwort in der ersten Zeile"_s;
}

void TestSettings::passwordFileEmptyOrFolderSaysSo()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    const QString file = m_dir->filePath(u"pw"_s);
    if (content.isNull()) {
        QVERIFY(QDir().mkpath(file));
        // Others may read this folder, and still the message about the folder is expected, not one
        // about permissions: what stands there is judged first.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadOther | QFileDevice::ExeOther));
    } else {
        writeFile(u"pw"_s, content);
        // With wider permissions the complaint about them could come instead of the one about the
        // empty line.
        QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    const QString path = writeFile(u"quenlo.ini"_s, "[database]\nlogin=mde\npassword_file=pw\n");
    const QString error = errorOf([&] { loadSettings(path); });
    // The whole text is compared, so a second cause or a different wording also fails.
    QCOMPARE(error, u"Die Passwortdatei "_s + QDir::toNativeSeparators(file) + message);
}

void TestSettings::passwordFileNoRegularFileSaysSoAtOnce_data()
{
    QTest::addColumn<QString>("kind");
#ifdef Q_OS_WIN
    // Skipping in the data function skips the test itself, whose body is empty on Windows.
    QSKIP("FIFOs, device files and sockets in the file system are Unix things");
#else
    QTest::newRow("FIFO") << u"fifo"_s;
    QTest::newRow("device (link to /dev/null)") << u"device"_s;
    QTest::newRow("socket") << u"socket"_s;
#endif
}

void TestSettings::passwordFileNoRegularFileSaysSoAtOnce()
{
#ifndef Q_OS_WIN
    QFETCH(QString, kind);
    const QString file = m_dir->filePath(u"pw"_s);
    const QByteArray native = QFile::encodeName(file);
    // Stays -1 for the FIFO and the device, so the end of the test closes a descriptor only when a
    // socket was made.
    int socketFd = -1;
    if (kind == u"fifo"_s) {
        // Mode 0600 leaves nothing to object to in the permissions, so the kind of the file has to
        // be what is reported.
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else if (kind == u"device"_s) {
        // The link leads to a device, so the target has to be judged, not the link.
        QVERIFY(QFile::link(u"/dev/null"_s, file));
    } else {
        socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(socketFd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The size has to be strictly smaller: the address starts as zeros, and the byte left over
        // ends the path.
        QVERIFY(size_t(native.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        // Binding is what creates the socket's entry in the file system; the descriptor stays open
        // until both reads are done.
        QCOMPARE(::bind(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ::chmod(native.constData(), 0600);
    }
    const QString path = writeFile(u"quenlo.ini"_s, "[database]\nlogin=mde\npassword_file=pw\n");
    const QString expected = u"Die Passwortdatei "_s + QDir::toNativeSeparators(file)
        + u" ist keine gewöhnliche Datei, sondern eine Pipe (FIFO), ein Gerät oder ein Socket; erwartet wird eine "
          "Datei mit dem Passwort in der ersten Zeile"_s;

    // Both the start and each login read the file. A FIFO nobody writes would hold the read for
    // good: should it ever be opened, a writer is made here so that the test ends with a failure.
    const auto readOffThread = [&](std::function<void()> read) {
        // The read runs on a thread of its own so that this one can watch the time and step in if
        // it hangs.
        auto done = std::async(std::launch::async, [read]() { return errorOf(read); });
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready && kind == u"fifo"_s) {
            // O_NONBLOCK keeps this open from hanging in turn: on a FIFO without a reader it fails
            // at once. With a reader waiting it succeeds, and closing the writer gives that reader
            // the end of the file.
            const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        // Waits for the thread to end, so the references captured by the action stay valid as long
        // as it runs.
        return done.get();
    };
    QCOMPARE(readOffThread([&] { loadSettings(path); }), expected);
    // Reads through the source directly, without loadSettings() in front, so the check has to sit
    // in the read as well: the file can change between start and login.
    QCOMPARE(readOffThread([&] { PasswordSource::file(file).read(); }), expected);
    if (socketFd >= 0)
        ::close(socketFd);
#endif
}

void TestSettings::passwordInIniIsIgnored()
{
    const QString secret = u"steht-in-der-ini"_s;
    const QString path = writeFile(u"quenlo.ini"_s, "[database]\nlogin=mde\npassword=" + secret.toUtf8() + "\n");
    // Has to be announced before loading. Qt then keeps the warning out of the log, and fails the
    // test if it never comes.
    QTest::ignoreMessage(QtWarningMsg, passwordWarning);

    const Settings s = loadSettings(path);
    // The key does not count as a source, even though no other one is given.
    QCOMPARE(s.passwordSource.kind, PasswordSource::Kind::None);
    QCOMPARE(s.login, u"mde"_s);
    for (const QString &text : allTexts(s))
        QVERIFY2(!text.contains(secret), qPrintable(text));
}

QUENLO_TEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
