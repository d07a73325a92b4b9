#pragma once
// FreeTDS 1.3 checks a server certificate only with a "ca file", and its ODBC connection
// string has no key for one: it is read from a freetds.conf section named by SERVERNAME=.
// The terminal writes such sections into a configuration file of its own process (a private
// temporary folder) and points FreeTDS at it ($FREETDSCONF); nothing of the system's
// freetds.conf is changed, and connections given with SERVER= read no file at all.
#include <QString>

namespace quenlo::db::freetds {

// A server whose certificate FreeTDS is to check.
struct CheckedServer {
    QString host;     // connected to, and the name the certificate must carry
    QString port;     // empty: the instance's or the default port
    QString instance; // empty: none
    QString caFile;   // absolute PEM file; empty: the system's CA store
};

// The section's name (stable for equal servers, so the connection string is too).
QString sectionName(const CheckedServer &server);

// The section's text as FreeTDS reads it.
QString sectionText(const CheckedServer &server);

// Makes sure the process's configuration file holds the server's section and that FreeTDS
// reads that file. Throws DbError (German) when the file cannot be written or the server's
// values cannot be written into it.
void provideSection(const CheckedServer &server);

} // namespace quenlo::db::freetds
