#pragma once
// Our TDS test server (tools/tds-test-server) on a free port of 127.0.0.1, serving the two
// SQLite files of a folder as SQL Server databases. Started by the constructor, stopped with
// SIGTERM by the destructor. Fault switches are flipped while it runs with command().
#include "app/settings.h"
#include "database/connection.h"
#include "database/executor.h"
#include "password_file.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtDebug>
#include <QTemporaryDir>
#include <stdexcept>

namespace quenlo::test {

class TdsServer
{
public:
    static QString script()
    {
        return qEnvironmentVariable("QUENLO_SOURCE_DIR") + QStringLiteral("/tools/tds-test-server");
    }

    static QString defaultPassword() { return QStringLiteral("Pr0be;Pass{w}rd"); }

    // The ODBC driver the tests reach the server through: FreeTDS, or the driver that
    // QUENLO_TEST_ODBC_DRIVER names (a Windows build under Wine, whose ODBC bridge hands the
    // connection to the host's drivers). Printed once, so that a run's log says which it was.
    static QString odbcDriver()
    {
        static const QString name = [] {
            const QString named = qEnvironmentVariable("QUENLO_TEST_ODBC_DRIVER");
            const QString driver = named.isEmpty() ? QStringLiteral("FreeTDS") : named;
            qInfo("TDS test server reached through the ODBC driver \"%s\"", qPrintable(driver));
            return driver;
        }();
        return name;
    }

    explicit TdsServer(const QString &folder, const QStringList &extraArgs = {},
                       const QString &password = defaultPassword())
        : m_password(password)
    {
        m_log = m_logDir.filePath(QStringLiteral("requests.log"));
        // To watch what a test sends, QUENLO_TDS_LOG names a file that gets a copy of the log.
        if (qEnvironmentVariableIsSet("QUENLO_TDS_LOG"))
            m_copy = qEnvironmentVariable("QUENLO_TDS_LOG");
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(QStringLiteral("python3"),
                        QStringList{script(), folder, QStringLiteral("--password"), password,
                                    QStringLiteral("--log"), m_log}
                            + extraArgs);
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("tds-test-server did not start (python3 missing?)");
        const QString first = readLine(20000);
        static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)$"));
        const auto m = listening.match(first);
        if (!m.hasMatch())
            throw std::runtime_error(QString(QStringLiteral("tds-test-server: unexpected first line: ") + first
                                             + QStringLiteral(" / ") + QString::fromUtf8(m_process.readAllStandardError()))
                                         .toStdString());
        m_port = m.captured(1).toInt();
        m_passwordFile = m_logDir.filePath(QStringLiteral("password"));
        writePasswordFile(m_passwordFile, password);
    }

    ~TdsServer()
    {
        stop();
        if (!m_copy.isEmpty()) {
            QFile out(m_copy);
            if (out.open(QIODevice::Append))
                out.write(log().toUtf8());
        }
    }
    TdsServer(const TdsServer &) = delete;
    TdsServer &operator=(const TdsServer &) = delete;

    int port() const { return m_port; }
    QString password() const { return m_password; }
    // A private file holding password(), as a terminal reads it.
    QString passwordFile() const { return m_passwordFile; }
    PasswordSource passwordSource() const { return PasswordSource::file(m_passwordFile); }
    // "127.0.0.1,PORT", the form of the server setting.
    QString serverSetting() const { return QStringLiteral("127.0.0.1,%1").arg(m_port); }

    // Sends one control line ("delay 2", "drop 1", "nocount force" …) and returns the answer.
    QString command(const QString &line)
    {
        m_process.write((line + u'\n').toUtf8());
        m_process.waitForBytesWritten(5000);
        const QString answer = readLine(10000);
        if (!answer.startsWith(QStringLiteral("ok")))
            throw std::runtime_error(
                QString(QStringLiteral("tds-test-server: ") + line + QStringLiteral(" -> ") + answer).toStdString());
        return answer;
    }

    // Requests a client sent after its login, since the start or the last reset.
    int requests()
    {
        static const QRegularExpression n(QStringLiteral("requests=(\\d+)"));
        return n.match(command(QStringLiteral("stats"))).captured(1).toInt();
    }
    // Bytes the server sent to its clients, since the start or the last reset.
    qint64 bytesSent()
    {
        static const QRegularExpression n(QStringLiteral("sent=(\\d+)"));
        return n.match(command(QStringLiteral("stats"))).captured(1).toLongLong();
    }
    int logins()
    {
        static const QRegularExpression n(QStringLiteral("logins=(\\d+)"));
        return n.match(command(QStringLiteral("stats"))).captured(1).toInt();
    }

    // Everything the server logged about the requests it received (never the password).
    QString log() const
    {
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll());
    }

    // Points a connection at this server in the SQL Server dialect, encryption off (the
    // server declines it unless started with --encrypt; tst_wire_tls switches it on).
    void pointAt(db::Connection &connection, const QString &database) const
    {
        connection.setDialect(db::Dialect::MsSql);
        connection.setOdbcDriver(odbcDriver());
        connection.setServer(serverSetting());
        connection.setDatabase(database);
        connection.setUsername(QStringLiteral("mde_terminal"));
        connection.setPasswordSource(passwordSource());
        connection.setEncrypt(QStringLiteral("off"));
    }

    // The same for the database thread's settings.
    void pointAt(db::ConnectionSettings &settings) const
    {
        settings.dialect = db::Dialect::MsSql;
        settings.odbcDriver = odbcDriver();
        settings.server = serverSetting();
        settings.login = QStringLiteral("mde_terminal");
        settings.passwordSource = passwordSource();
        settings.encrypt = QStringLiteral("off");
    }

    // The terminal's settings switched to this server, encryption off.
    Settings terminalSettings(Settings settings) const
    {
        settings.driver = QStringLiteral("mssql");
        settings.odbcDriver = odbcDriver();
        settings.server = serverSetting();
        settings.login = QStringLiteral("mde_terminal");
        settings.passwordSource = passwordSource();
        settings.encrypt = QStringLiteral("off");
        return settings;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QString readLine(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return QString::fromUtf8(m_process.readAllStandardOutput()).trimmed();
            m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    QTemporaryDir m_logDir;
    QString m_log;
    QString m_copy;
    QString m_password;
    QString m_passwordFile;
    QProcess m_process;
    int m_port = 0;
};

} // namespace quenlo::test
