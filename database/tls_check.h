#pragma once
// Why an encrypted SQL Server login failed. FreeTDS refuses a certificate with the same text
// as an unreachable server; this check repeats the pre-login and the TLS handshake (inside
// PRELOGIN packets, as TDS 7.x carries it) with OpenSSL, verifies as the driver does, and
// names the reason. It never sends a login.
#include <QString>

namespace quenlo::db {

enum class TlsFault {
    None,             // the server encrypts and its certificate passes
    Declined,         // the server answered the pre-login without encryption
    UnknownIssuer,    // the chain does not end at a trusted CA
    WrongHostName,    // the certificate is not made out to the expected name
    OtherCertificate, // expired, not yet valid, unreadable CA file …
    NoAnswer,         // no connection, no pre-login answer, or the handshake broke off
};

struct TlsCheck {
    TlsFault fault = TlsFault::NoAnswer;
    QString detail; // OpenSSL's words for OtherCertificate and NoAnswer
};

struct TlsCheckInput {
    QString host;
    quint16 port = 1433;
    bool verify = true;    // false: only whether the server encrypts at all
    QString caFile;        // empty: the system's CA store
    QString expectedName;  // the name or address the certificate must carry
    int timeoutMs = 5000;  // for the whole check
};

TlsCheck checkServerTls(const TlsCheckInput &input);

} // namespace quenlo::db
