#include "app/settings.h"

#include "app/password.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <stdexcept>

namespace quenlo {

namespace {

const QString iniName = QStringLiteral("quenlo.ini");

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

void requireReadable(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        fail(QStringLiteral("Die Einstellungsdatei %1 kann nicht gelesen werden").arg(native(path)));
}

// The first of: the file given on the command line, $QUENLO_CONFIG, quenlo.ini beside the
// program, quenlo.ini in the user's config folder, in the system's folder. Empty when none
// exists.
QString findIni(const QString &explicitPath, const QString &systemFolder)
{
    if (!explicitPath.isEmpty()) {
        requireReadable(explicitPath);
        return explicitPath;
    }
    const QString fromEnv = qEnvironmentVariable("QUENLO_CONFIG");
    if (!fromEnv.isEmpty()) {
        requireReadable(fromEnv);
        return fromEnv;
    }
    if (QCoreApplication::instance()) {
        const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(iniName);
        if (QFileInfo(beside).isFile())
            return beside;
    }
    const QString user = QStandardPaths::locate(QStandardPaths::AppConfigLocation, iniName);
    if (!user.isEmpty() || systemFolder.isEmpty())
        return user;
    const QString system = QDir(systemFolder).filePath(iniName);
    return QFileInfo(system).isFile() ? system : QString();
}

class IniReader
{
public:
    explicit IniReader(const QString &path) : m_path(path), m_ini(path, QSettings::IniFormat) {}

    QSettings::Status status() const { return m_ini.status(); }
    bool contains(const QString &key) const { return m_ini.contains(key); }

    // The INI syntax splits an unquoted value at commas ("host,1433"); a single text is put
    // back together. The syntax also reads a backslash as an escape: "C:\0\x" holds a NUL.
    // Such a value is refused rather than used with control characters inside. An empty value
    // counts as not set.
    QString text(const QString &key, const QString &fallback = QString()) const
    {
        const QVariant value = m_ini.value(key);
        const QString result = value.typeId() == QMetaType::QStringList
            ? value.toStringList().join(QLatin1Char(','))
            : value.toString();
        if (result.isEmpty())
            return fallback;
        for (const QChar c : result) {
            if (c.unicode() < 32)
                fail(QStringLiteral("Der Wert von %1 in der Einstellungsdatei %2 enthält Steuerzeichen; "
                                    "ein Backslash muss dort doppelt geschrieben werden (\\\\)")
                         .arg(key, native(m_path)));
        }
        return result;
    }

    // A path relative to the INI file's folder, so that a config folder can be moved as a whole.
    QString path(const QString &key, const QString &fallback = QString()) const
    {
        const QString value = text(key);
        if (value.isEmpty())
            return fallback;
        return QDir::cleanPath(QFileInfo(m_path).absoluteDir().absoluteFilePath(value));
    }

private:
    QString m_path;
    QSettings m_ini;
};

void requireOneOf(const QString &key, const QString &value, const QStringList &allowed, const QString &ini)
{
    if (!allowed.contains(value))
        fail(QStringLiteral("Der Wert \"%1\" von %2 in der Einstellungsdatei %3 ist ungültig; erlaubt: %4")
                 .arg(value, key, native(ini), allowed.join(QStringLiteral(", "))));
}

// "true" or "false", nothing else.
bool readFlag(const IniReader &ini, const QString &key, const QString &iniPath)
{
    const QString value = ini.text(key, QStringLiteral("false")).toLower();
    requireOneOf(key, value, {QStringLiteral("true"), QStringLiteral("false")}, iniPath);
    return value == QLatin1String("true");
}

struct Range {
    int low;
    int high;
};
// Below these a busy but healthy server would fail statements; above them a blocked refresh
// holds PIN checks and help requests for minutes.
constexpr Range kQueryTimeoutRange{5, 300};
constexpr Range kLockTimeoutRange{100, 60000};
constexpr Range kConversionTimeoutRange{1, 3600};
constexpr Range kRenderTimeoutRange{1, 600};
constexpr Range kRenderMemoryRange{128, 16384};

// A whole number within the range, or the fallback when not set.
int readWholeNumber(const IniReader &ini, const QString &key, int fallback, Range range, const QString &unit,
                    const QString &iniPath)
{
    const QString value = ini.text(key);
    if (value.isEmpty())
        return fallback;
    bool ok = false;
    const int n = value.trimmed().toInt(&ok);
    if (!ok || n < range.low || n > range.high)
        fail(QStringLiteral("Der Wert \"%1\" von %2 in der Einstellungsdatei %3 ist ungültig; erlaubt sind %4 bis "
                            "%5 %6")
                 .arg(value, key, native(iniPath))
                 .arg(range.low)
                 .arg(range.high)
                 .arg(unit));
    return n;
}

void readDatabaseSection(const IniReader &ini, const QString &iniPath, Settings &s)
{
    s.driver = ini.text(QStringLiteral("database/driver"), s.driver).toLower();
    requireOneOf(QStringLiteral("database/driver"), s.driver,
                 {QStringLiteral("sqlite"), QStringLiteral("mssql")}, iniPath);
    // The SQLite "server" is a folder; a SQL Server address is no path.
    s.server = s.driver == QLatin1String("sqlite") ? ini.path(QStringLiteral("database/server"))
                                                  : ini.text(QStringLiteral("database/server"));
    s.login = ini.text(QStringLiteral("database/login"));
    s.odbcDriver = ini.text(QStringLiteral("database/odbc_driver"), s.odbcDriver);
    s.encrypt = ini.text(QStringLiteral("database/encrypt"), s.encrypt).toLower();
    requireOneOf(QStringLiteral("database/encrypt"), s.encrypt, {QStringLiteral("require"), QStringLiteral("off")},
                 iniPath);
    s.trustServerCertificate = readFlag(ini, QStringLiteral("database/trust_server_certificate"), iniPath);
    s.caFile = ini.path(QStringLiteral("database/ca_file"));
    s.certificateHostName = ini.text(QStringLiteral("database/certificate_host_name"));
    s.queryTimeoutSeconds = readWholeNumber(ini, QStringLiteral("database/query_timeout"), s.queryTimeoutSeconds,
                                            kQueryTimeoutRange, QStringLiteral("Sekunden"), iniPath);
    s.lockTimeoutMs = readWholeNumber(ini, QStringLiteral("database/lock_timeout_ms"), s.lockTimeoutMs,
                                      kLockTimeoutRange, QStringLiteral("Millisekunden"), iniPath);
    // The lock error must come before the statement's own time-out, or a lock would look like
    // a server that stopped answering.
    if (qint64(s.lockTimeoutMs) >= qint64(s.queryTimeoutSeconds) * 1000)
        fail(QStringLiteral("database/lock_timeout_ms (%1 ms) muss in der Einstellungsdatei %2 kleiner sein als "
                            "database/query_timeout (%3 s)")
                 .arg(s.lockTimeoutMs)
                 .arg(native(iniPath))
                 .arg(s.queryTimeoutSeconds));
}

void readHelpSection(const IniReader &ini, Settings &s)
{
    for (int i = 0; i < 4; ++i) {
        const QString n = QString::number(i + 1);
        s.contactLabel[i] = ini.text(QStringLiteral("help/contact") + n + QStringLiteral("_label"));
        s.contactAddress[i] = ini.text(QStringLiteral("help/contact") + n + QStringLiteral("_address"));
    }
    s.senderAddress = ini.text(QStringLiteral("help/sender_address"));
}

void readDisplaySection(const IniReader &ini, const QString &iniPath, Settings &s)
{
    s.layout = ini.text(QStringLiteral("display/layout"), s.layout).toLower();
    requireOneOf(QStringLiteral("display/layout"), s.layout,
                 {QStringLiteral("auto"), QStringLiteral("tablet"), QStringLiteral("desktop"),
                  QStringLiteral("base")},
                 iniPath);
    s.kiosk = readFlag(ini, QStringLiteral("display/kiosk"), iniPath);
    s.zoom = ini.text(QStringLiteral("display/zoom"), s.zoom).toLower();
    requireOneOf(QStringLiteral("display/zoom"), s.zoom, {QStringLiteral("design"), QStringLiteral("fill")}, iniPath);
}

void readDocumentsSection(const IniReader &ini, const QString &iniPath, Settings &s)
{
    s.converter = ini.text(QStringLiteral("documents/converter"));
    // Each limit is a timer in milliseconds: beyond the ranges a value would overflow it and
    // the document would have no limit at all.
    s.conversionTimeoutSeconds = readWholeNumber(ini, QStringLiteral("documents/conversion_timeout"),
                                                 s.conversionTimeoutSeconds, kConversionTimeoutRange,
                                                 QStringLiteral("Sekunden"), iniPath);
    s.renderTimeoutSeconds = readWholeNumber(ini, QStringLiteral("documents/render_timeout"), s.renderTimeoutSeconds,
                                             kRenderTimeoutRange, QStringLiteral("Sekunden"), iniPath);
    s.renderMemoryMb = readWholeNumber(ini, QStringLiteral("documents/render_memory_mb"), s.renderMemoryMb,
                                       kRenderMemoryRange, QStringLiteral("MB"), iniPath);
}

Settings g_settings;

} // namespace

QString systemConfigFolder()
{
#ifdef Q_OS_LINUX
    return QStringLiteral("/etc/quenlo");
#else
    return QString();
#endif
}

QString defaultMachineFile()
{
#ifdef Q_OS_WIN
    return QStringLiteral("C:\\0\\Maschine.ini");
#else
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/Maschine.ini");
#endif
}

Settings loadSettings(const QString &explicitPath, const QString &systemFolder)
{
    Settings s;
    s.machineFile = defaultMachineFile();
    QString passwordFile;
    const QString iniPath = findIni(explicitPath, systemFolder);
    if (!iniPath.isEmpty()) {
        const IniReader ini(iniPath);
        if (ini.status() != QSettings::NoError)
            fail(QStringLiteral("Die Einstellungsdatei %1 kann nicht gelesen werden").arg(native(iniPath)));
        s.iniFile = QFileInfo(iniPath).absoluteFilePath();
        readDatabaseSection(ini, iniPath, s);
        s.machineFile = ini.path(QStringLiteral("machine/file"), s.machineFile);
        readHelpSection(ini, s);
        readDisplaySection(ini, iniPath, s);
        readDocumentsSection(ini, iniPath, s);

        if (ini.contains(QStringLiteral("database/password")))
            qWarning("database/password in the settings file is ignored; use QUENLO_DB_PASSWORD or "
                     "database/password_file");

        passwordFile = ini.path(QStringLiteral("database/password_file"));
    }

    if (qEnvironmentVariableIsSet(kPasswordVariable)) {
        s.passwordSource = PasswordSource::environment();
    } else if (!passwordFile.isEmpty()) {
        s.passwordSource = PasswordSource::file(passwordFile);
        // A bad file says so at start rather than at the first login; what it holds is wiped.
        s.passwordSource.read();
    }
    return s;
}

const Settings &settings()
{
    return g_settings;
}

void setSettings(const Settings &s)
{
    g_settings = s;
}

} // namespace quenlo
