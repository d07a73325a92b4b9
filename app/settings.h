#pragma once
// Settings: one INI file, found in this order: --config FILE, $QUENLO_CONFIG,
// quenlo.ini beside the executable, the user's config folder (Quenlo/quenlo.ini), the system's
// settings folder (/etc/quenlo on Linux, where the Debian package puts its quenlo.ini).
#include "app/password.h"

#include <QString>
#include <array>

namespace quenlo {

// The system's settings folder: /etc/quenlo on Linux, none elsewhere.
QString systemConfigFolder();

struct Settings {
    QString driver = QStringLiteral("sqlite");   // database/driver: sqlite | mssql
    QString server;                              // database/server: SQLite folder, or host\instance / host,port
    QString login;                               // database/login
    PasswordSource passwordSource;               // never the INI: $QUENLO_DB_PASSWORD or database/password_file;
                                                 // the password itself is read at each login, never kept
    QString odbcDriver = QStringLiteral("FreeTDS"); // database/odbc_driver
    QString encrypt = QStringLiteral("require"); // database/encrypt: require | off
    bool trustServerCertificate = false;         // database/trust_server_certificate: true | false
    QString caFile;                              // database/ca_file: PEM of the CAs the server's certificate
                                                 // must chain to; empty: the system's CA store
    QString certificateHostName;                 // database/certificate_host_name: the name the certificate
                                                 // carries, when database/server is an address it lacks
    int queryTimeoutSeconds = 30;                // database/query_timeout: seconds a statement may take
    int lockTimeoutMs = 5000;                    // database/lock_timeout_ms: wait for another session's lock
    QString machineFile;                         // machine/file
    std::array<QString, 4> contactLabel;         // help/contactN_label
    std::array<QString, 4> contactAddress;       // help/contactN_address
    QString senderAddress;                       // help/sender_address
    QString layout = QStringLiteral("auto");     // display/layout: auto | tablet | desktop | base
    bool kiosk = false;                          // display/kiosk: full screen, frameless, for a panel
    QString zoom = QStringLiteral("design");     // display/zoom: design | fill (dashboard to the full width)
    QString converter;                           // documents/converter: LibreOffice's soffice; empty = search PATH
    int conversionTimeoutSeconds = 60;           // documents/conversion_timeout: 1-3600
    int renderTimeoutSeconds = 10;               // documents/render_timeout: a page or an opening, 1-600
    int renderMemoryMb = 1024;                   // documents/render_memory_mb: the render process, 128-16384
    QString iniFile;                             // the file the values came from (empty: defaults only)
};

// Reads the settings. explicitPath is --config (may be empty). Throws std::runtime_error
// with a German message when an INI that was named cannot be read, or when the password
// file is readable by others, empty or a folder (it is read once for that, and not kept).
// Also throws when a value is not one of the allowed ones (driver, layout, time-out) or holds
// control characters (a single backslash in the INI syntax starts an escape: write "\\").
// An empty value counts as not set. Relative paths (SQLite folder, machine file, password
// file) are taken relative to the INI file's folder. The config folder is searched with
// QStandardPaths::locate, so a quenlo.ini in the XDG folders (e.g. /etc/xdg/Quenlo) serves too.
// systemFolder is searched last (empty: not at all); tests pass a folder of their own.
Settings loadSettings(const QString &explicitPath = QString(), const QString &systemFolder = systemConfigFolder());

// The settings the program runs with (set once at start-up; tests set their own).
const Settings &settings();
void setSettings(const Settings &s);

// Default machine file: C:\0\Maschine.ini on Windows, the user's config folder elsewhere.
QString defaultMachineFile();

} // namespace quenlo
