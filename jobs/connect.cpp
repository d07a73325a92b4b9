#include "jobs/connect.h"

#include "app/settings.h"

namespace quenlo {

ConnectInput connectInput(const Settings &s, const QString &machine)
{
    ConnectInput in;
    try {
        in.connection.dialect = db::dialectFromDriverSetting(s.driver);
    } catch (const std::exception &e) {
        in.driverKnown = false;
        qWarning("%s", e.what());
    }
    in.connection.odbcDriver = s.odbcDriver;
    in.connection.server = s.server;
    in.connection.login = s.login;
    in.connection.passwordSource = s.passwordSource;
    in.connection.encrypt = s.encrypt;
    in.connection.trustServerCertificate = s.trustServerCertificate;
    in.connection.caFile = s.caFile;
    in.connection.certificateHostName = s.certificateHostName;
    in.connection.queryTimeoutSeconds = s.queryTimeoutSeconds;
    in.connection.lockTimeoutMs = s.lockTimeoutMs;
    in.connection.workstation = machine;
    return in;
}

ConnectResult connectDatabases(db::Databases &dbs, const ConnectInput &input)
{
    if (!input.driverKnown)
        throw db::DbError(QStringLiteral("Unbekannter Datenbanktreiber in den Einstellungen"));
    dbs.settings = input.connection;
    dbs.applySettings();
    for (db::Connection *c : {&dbs.mde, &dbs.korvanex}) {
        if (c->isOpen())
            continue;
        if (const int wait = c->loginWaitSeconds(); wait > 0)
            return {dbs.mde.isOpen(), dbs.korvanex.isOpen(), wait};
        c->open();
    }
    return {dbs.mde.isOpen(), dbs.korvanex.isOpen(), 0};
}

} // namespace quenlo
