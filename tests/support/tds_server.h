#pragma once
// Our TDS test server (tools/tds-test-server) on a free port of 127.0.0.1, serving the two
// SQLite files of a folder as SQL Server databases. Started by the constructor, stopped by the
// destructor. Fault switches are flipped while it runs with command(): on its standard input,
// or on Windows over its control port (Wine starts a Linux program with no process handle a
// test could keep, so the server ends when that connection does).
#include "app/settings.h"
#include "database/connection.h"
#include "database/executor.h"
#include "host_programs.h"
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
#include <QTcpSocket>
#include <QThread>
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

    // Whether the driver finds a server named by a freetds.conf section of this process (a
    // checked certificate needs one). Not under Wine: there the host's FreeTDS, behind Windows'
    // ODBC bridge, reads the host's environment, which a Windows program cannot change.
    static bool driverReadsOwnSections() { return !underWine(); }
    static constexpr const char *kNoOwnSections =
        "under Wine the host's FreeTDS cannot see this program's freetds.conf (the Windows side cannot set "
        "the host's FREETDSCONF), so it cannot check a certificate against a CA file";

    explicit TdsServer(const QString &folder, const QStringList &extraArgs = {},
                       const QString &password = defaultPassword())
        : m_password(password)
    {
        m_log = m_logDir.filePath(QStringLiteral("requests.log"));
        // To watch what a test sends, QUENLO_TDS_LOG names a file that gets a copy of the log.
        if (qEnvironmentVariableIsSet("QUENLO_TDS_LOG"))
            m_copy = qEnvironmentVariable("QUENLO_TDS_LOG");
        QStringList args{hostPath(script()), hostPath(folder), QStringLiteral("--password"), password,
                         QStringLiteral("--log"), hostPath(m_log)};
        // Files named in the options, in the form the server's host reads them.
        for (qsizetype i = 0; i < extraArgs.size(); ++i) {
            const bool isPath = i > 0 && kPathOptions.contains(extraArgs[i - 1]);
            args << (isPath ? hostPath(extraArgs[i]) : extraArgs[i]);
        }
#ifdef Q_OS_WIN
        const QString first = startWithControlPort(args);
#else
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(hostPython(), args);
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("tds-test-server did not start (python3 missing?)");
        m_channel = &m_process;
        const QString first = readLine(20000);
#endif
        static const QRegularExpression listening(
            QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)( control 127\\.0\\.0\\.1:(\\d+))?$"));
        const auto m = listening.match(first);
        if (!m.hasMatch())
            throw std::runtime_error(QString(QStringLiteral("tds-test-server: unexpected first line: ") + first
                                             + QStringLiteral(" / ") + errorOutput())
                                         .toStdString());
#ifdef Q_OS_WIN
        m_control.connectToHost(QStringLiteral("127.0.0.1"), quint16(m.captured(3).toInt()));
        if (!m_control.waitForConnected(10000))
            throw std::runtime_error("tds-test-server: its control port takes no connection");
        m_channel = &m_control;
#endif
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
        m_channel->write((line + u'\n').toUtf8());
        m_channel->waitForBytesWritten(5000);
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
#ifdef Q_OS_WIN
        if (m_control.state() == QAbstractSocket::UnconnectedState)
            return;
        m_control.disconnectFromHost();
        if (m_control.state() != QAbstractSocket::UnconnectedState)
            m_control.waitForDisconnected(5000);
        // Gone once its port takes no connection: a server started next on that port finds it free.
        for (QDeadlineTimer deadline(10000); !deadline.hasExpired(); QThread::msleep(50)) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
            if (!probe.waitForConnected(2000))
                break;
        }
#else
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
#endif
    }

private:
    // Options of the server that name a file.
    static inline const QStringList kPathOptions{QStringLiteral("--tls-cert"), QStringLiteral("--tls-key"),
                                                 QStringLiteral("--schema")};

    bool channelOpen() const
    {
#ifdef Q_OS_WIN
        return m_control.state() == QAbstractSocket::ConnectedState;
#else
        return m_process.state() != QProcess::NotRunning;
#endif
    }

    QString errorOutput()
    {
#ifdef Q_OS_WIN
        QFile f(m_logDir.filePath(QStringLiteral("server.err")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
#else
        return QString::fromUtf8(m_process.readAllStandardError());
#endif
    }

#ifdef Q_OS_WIN
    // Started on its own with its output in files; returns its first line.
    QString startWithControlPort(const QStringList &args)
    {
        const QString out = m_logDir.filePath(QStringLiteral("server.out"));
        QProcess p;
        p.setProgram(hostPython());
        p.setArguments(args + QStringList{QStringLiteral("--control-port"), QStringLiteral("0")});
        p.setStandardOutputFile(out);
        p.setStandardErrorFile(m_logDir.filePath(QStringLiteral("server.err")));
        prepareHostProcess(p);
        if (!p.startDetached())
            throw std::runtime_error("tds-test-server did not start (no Python at " + hostPython().toStdString() + ")");
        QFile f(out);
        for (QDeadlineTimer deadline(20000); !deadline.hasExpired(); QThread::msleep(50)) {
            if (!f.isOpen() && !f.open(QIODevice::ReadOnly))
                continue;
            f.seek(0);
            const QByteArray text = f.readAll();
            if (text.contains('\n'))
                return QString::fromUtf8(text.left(text.indexOf('\n'))).trimmed();
        }
        return {};
    }
#endif

    QString readLine(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_channel->canReadLine()) {
            if (deadline.hasExpired() || !channelOpen())
                return QString::fromUtf8(m_channel->readAll()).trimmed();
            m_channel->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return QString::fromUtf8(m_channel->readLine()).trimmed();
    }

    QTemporaryDir m_logDir;
    QString m_log;
    QString m_copy;
    QString m_password;
    QString m_passwordFile;
    QProcess m_process;
#ifdef Q_OS_WIN
    QTcpSocket m_control;
#endif
    QIODevice *m_channel = nullptr; // where switch lines go and answers come from
    int m_port = 0;
};

} // namespace quenlo::test
