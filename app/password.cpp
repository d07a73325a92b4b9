#include "app/password.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace quenlo {

namespace {

// Through a volatile pointer, so that no compiler drops the writes to a buffer freed next.
void zero(void *data, size_t bytes)
{
    volatile unsigned char *p = static_cast<unsigned char *>(data);
    while (bytes--)
        *p++ = 0;
}

// Longer first lines are no password anybody types; the cap keeps a wrong path to a large
// file from reading all of it.
constexpr qint64 kMaxPasswordFileBytes = 64 * 1024;

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

Secret readEnvironment(const QString &variable)
{
    QByteArray raw = qgetenv(variable.toLatin1().constData());
    Secret password(QString::fromLocal8Bit(raw));
    wipe(raw);
    return password;
}

// The file must be private to its owner: a password that others can read is no secret, and
// we would rather not log in than spread it.
Secret readFile(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (QFileInfo(path).isDir())
        fail(QStringLiteral("Die Passwortdatei %1 ist ein Ordner; erwartet wird eine Datei mit dem Passwort in "
                            "der ersten Zeile")
                 .arg(shown));
    // Opening a FIFO waits for a writer, which may never come, and a device or a socket holds
    // no password: only a regular file is opened at all.
    if (const QFileInfo info(path); info.exists() && !info.isFile())
        fail(QStringLiteral("Die Passwortdatei %1 ist keine gewöhnliche Datei, sondern eine Pipe (FIFO), ein Gerät "
                            "oder ein Socket; erwartet wird eine Datei mit dem Passwort in der ersten Zeile")
                 .arg(shown));
    QFile file(path);
#ifndef Q_OS_WIN
    // Windows reports no reliable owner/other bits here; its folders carry the access rules.
    const QFileDevice::Permissions shared = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther;
    if (file.exists() && (file.permissions() & shared))
        fail(QStringLiteral("Die Passwortdatei %1 darf nur für ihren Eigentümer lesbar und schreibbar sein "
                            "(chmod 600)")
                 .arg(shown));
#endif
    // Unbuffered: the bytes go straight into the one buffer below, which is wiped.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("Die Passwortdatei %1 kann nicht gelesen werden: %2").arg(shown, file.errorString()));
    QByteArray raw(qBound<qint64>(1, file.size(), kMaxPasswordFileBytes), '\0');
    qint64 filled = 0;
    while (filled < raw.size()) {
        const qint64 n = file.read(raw.data() + filled, raw.size() - filled);
        if (n <= 0)
            break;
        filled += n;
    }
    qsizetype end = 0;
    while (end < filled && raw.at(end) != '\r' && raw.at(end) != '\n')
        ++end;
    Secret password(QString::fromUtf8(raw.constData(), end));
    wipe(raw);
    if (password.isEmpty())
        fail(QStringLiteral("Die Passwortdatei %1 ist leer; das Passwort gehört in ihre erste Zeile").arg(shown));
    return password;
}

} // namespace

void wipe(QString &text)
{
    if (text.isDetached())
        zero(text.data(), size_t(text.size()) * sizeof(QChar));
    text = QString();
}

void wipe(QByteArray &bytes)
{
    if (bytes.isDetached())
        zero(bytes.data(), size_t(bytes.size()));
    bytes = QByteArray();
}

Secret PasswordSource::read() const
{
    switch (kind) {
    case Kind::None:
        return {};
    case Kind::Environment:
        return readEnvironment(where);
    case Kind::File:
        return readFile(where);
    }
    return {};
}

} // namespace quenlo
