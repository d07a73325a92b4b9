#include "database/tls_check.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>

namespace quenlo::db {

namespace {

constexpr char kPrelogin = 0x12;
constexpr int kEncryptOn = 1;
constexpr int kEncryptNotSupported = 2;

struct SslFree {
    void operator()(SSL_CTX *p) const { SSL_CTX_free(p); }
    void operator()(SSL *p) const { SSL_free(p); }
};

class TdsLink
{
public:
    explicit TdsLink(const TlsCheckInput &in) : m_deadline(in.timeoutMs)
    {
        m_socket.connectToHost(in.host, in.port);
        m_connected = m_socket.waitForConnected(remaining());
    }

    bool connected() const { return m_connected; }
    QString error() const { return m_socket.errorString(); }

    // One message as PRELOGIN packets.
    bool send(const QByteArray &payload)
    {
        constexpr int kBody = 4096 - 8;
        QByteArray out;
        int id = 1;
        qsizetype at = 0;
        do {
            const QByteArray chunk = payload.mid(at, kBody);
            at += kBody;
            const bool last = at >= payload.size();
            const int length = int(chunk.size()) + 8;
            out += kPrelogin;
            out += char(last ? 1 : 0);
            out += char(length >> 8);
            out += char(length & 0xFF);
            out += QByteArray(2, '\0');
            out += char(id++ & 0xFF);
            out += '\0';
            out += chunk;
        } while (at < payload.size());
        m_socket.write(out);
        while (m_socket.bytesToWrite() > 0) {
            if (!m_socket.waitForBytesWritten(remaining()))
                return false;
        }
        return true;
    }

    // The payload of the next whole message, or nothing when the server closed or fell silent.
    std::optional<QByteArray> receive()
    {
        QByteArray payload;
        for (;;) {
            const std::optional<QByteArray> header = take(8);
            if (!header)
                return std::nullopt;
            const int length = (quint8(header->at(2)) << 8) | quint8(header->at(3));
            if (length < 8)
                return std::nullopt;
            const std::optional<QByteArray> body = take(length - 8);
            if (!body)
                return std::nullopt;
            payload += *body;
            if (quint8(header->at(1)) & 1)
                return payload;
        }
    }

private:
    int remaining() const { return int(qMax<qint64>(1, m_deadline.remainingTime())); }

    std::optional<QByteArray> take(qint64 n)
    {
        while (m_socket.bytesAvailable() < n) {
            if (m_deadline.hasExpired() || m_socket.state() != QAbstractSocket::ConnectedState
                || !m_socket.waitForReadyRead(remaining())) {
                if (m_socket.bytesAvailable() >= n)
                    break;
                return std::nullopt;
            }
        }
        return m_socket.read(n);
    }

    QDeadlineTimer m_deadline;
    QTcpSocket m_socket;
    bool m_connected = false;
};

// VERSION, ENCRYPTION (on), TERMINATOR.
QByteArray preloginRequest()
{
    QByteArray p;
    const auto option = [&p](int token, int offset, int length) {
        p += char(token);
        p += char(offset >> 8);
        p += char(offset & 0xFF);
        p += char(length >> 8);
        p += char(length & 0xFF);
    };
    option(0, 11, 6);
    option(1, 17, 1);
    p += char(0xFF);
    p += QByteArray::fromHex("0b0000000000");
    p += char(kEncryptOn);
    return p;
}

// The ENCRYPTION byte of a pre-login answer; -1 when it has none.
int encryptionOf(const QByteArray &answer)
{
    for (qsizetype i = 0; i + 4 < answer.size() && quint8(answer[i]) != 0xFF; i += 5) {
        const int offset = (quint8(answer[i + 1]) << 8) | quint8(answer[i + 2]);
        const int length = (quint8(answer[i + 3]) << 8) | quint8(answer[i + 4]);
        if (answer[i] == 1 && length >= 1 && offset < answer.size())
            return quint8(answer[offset]);
    }
    return -1;
}

QString openSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("Handshake abgebrochen");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromUtf8(text);
}

TlsCheck verdictOf(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return {TlsFault::WrongHostName, {}};
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return {TlsFault::UnknownIssuer, {}};
    default:
        return {TlsFault::OtherCertificate, QString::fromUtf8(X509_verify_cert_error_string(verifyResult))};
    }
}

} // namespace

TlsCheck checkServerTls(const TlsCheckInput &in)
{
    TdsLink link(in);
    if (!link.connected())
        return {TlsFault::NoAnswer, link.error()};
    if (!link.send(preloginRequest()))
        return {TlsFault::NoAnswer, link.error()};
    const std::optional<QByteArray> answer = link.receive();
    if (!answer)
        return {TlsFault::NoAnswer, QStringLiteral("keine Antwort auf das Pre-Login")};
    const int encryption = encryptionOf(*answer);
    if (encryption < 0 || encryption == kEncryptNotSupported)
        return {TlsFault::Declined, {}};
    if (!in.verify)
        return {TlsFault::None, {}};

    ERR_clear_error();
    const std::unique_ptr<SSL_CTX, SslFree> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return {TlsFault::NoAnswer, openSslError()};
    SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
    const int loaded = in.caFile.isEmpty()
        ? SSL_CTX_set_default_verify_paths(ctx.get())
        : SSL_CTX_load_verify_locations(ctx.get(), QFile::encodeName(in.caFile).constData(), nullptr);
    if (loaded != 1)
        return {TlsFault::OtherCertificate, QStringLiteral("CA-Datei nicht lesbar: ") + openSslError()};
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);

    const std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
    if (!ssl)
        return {TlsFault::NoAnswer, openSslError()};
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl.get());
    const QByteArray name = in.expectedName.toUtf8();
    if (!QHostAddress(in.expectedName).isNull()) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.constData());
    } else {
        X509_VERIFY_PARAM_set1_host(param, name.constData(), size_t(name.size()));
        SSL_set_tlsext_host_name(ssl.get(), name.constData());
    }
    BIO *in_bio = BIO_new(BIO_s_mem());
    BIO *out_bio = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl.get(), in_bio, out_bio); // owned by ssl from here
    SSL_set_connect_state(ssl.get());

    for (;;) {
        const int result = SSL_do_handshake(ssl.get());
        const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl.get(), result);
        QByteArray flight(int(BIO_ctrl_pending(out_bio)), Qt::Uninitialized);
        if (!flight.isEmpty())
            BIO_read(out_bio, flight.data(), int(flight.size()));
        if (result == 1)
            return {TlsFault::None, {}}; // done: the check ends here, no login follows
        if (error != SSL_ERROR_WANT_READ) {
            const long verified = SSL_get_verify_result(ssl.get());
            if (verified != X509_V_OK)
                return verdictOf(verified);
            return {TlsFault::NoAnswer, openSslError()};
        }
        if (!flight.isEmpty() && !link.send(flight))
            return {TlsFault::NoAnswer, link.error()};
        const std::optional<QByteArray> reply = link.receive();
        if (!reply)
            return {TlsFault::NoAnswer, QStringLiteral("der Server brach den TLS-Handshake ab")};
        BIO_write(in_bio, reply->constData(), int(reply->size()));
    }
}

} // namespace quenlo::db
