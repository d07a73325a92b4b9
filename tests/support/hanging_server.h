#pragma once
// A server on 127.0.0.1 that accepts every connection and never answers: a connect attempt
// over FreeTDS hangs for the whole login time-out.
#include "app/settings.h"
#include "odbc_drivers.h"
#include "password_file.h"

#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace quenlo::testing {

inline bool freeTdsInstalled()
{
    return test::odbcDriverInstalled(QStringLiteral("FreeTDS"));
}

class HangingServer
{
public:
    HangingServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                m_held << s;
        });
    }

    bool isListening() const { return m_server.isListening(); }
    // The connections taken so far, held open.
    const QList<QTcpSocket *> &held() const { return m_held; }

    // Points the settings at this server as SQL Server over FreeTDS.
    void pointSettingsHere() const
    {
        Settings s = settings();
        s.driver = QStringLiteral("mssql");
        s.odbcDriver = QStringLiteral("FreeTDS");
        s.server = QStringLiteral("127.0.0.1,%1").arg(m_server.serverPort());
        s.login = QStringLiteral("sa");
        s.passwordSource = test::writePasswordFile(m_dir.filePath(QStringLiteral("pw")), QStringLiteral("not-a-secret"));
        setSettings(s);
    }

private:
    QTemporaryDir m_dir;
    QTcpServer m_server;
    QList<QTcpSocket *> m_held;
};

} // namespace quenlo::testing
