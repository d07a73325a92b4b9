#pragma once
// A password file as an operator writes one: the password in the first line, readable and
// writable by its owner only.
#include "app/password.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace quenlo::test {

// Writes (or replaces) the file and returns the source that reads it.
inline PasswordSource writePasswordFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        qFatal("cannot write the password file %s", qPrintable(path));
    f.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return PasswordSource::file(path);
}

inline PasswordSource writePasswordFile(const QString &path, const QString &password)
{
    return writePasswordFile(path, password.toUtf8() + '\n');
}

} // namespace quenlo::test
