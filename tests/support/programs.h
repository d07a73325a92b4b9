#pragma once
// This build's programs (quenlo, quenlo-demo-db) as tests start them: by absolute path and with
// the platform's suffix, never by a bare name that only a Linux shell's PATH would find.
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace quenlo::test {

// In BUILD/bin, BUILD named by QUENLO_BINARY_DIR (CTest sets it); without it, beside the test
// program or in its ../bin. Not found: the path it was looked for at, so a failure names it.
inline QString buildProgram(const QString &name)
{
    QStringList folders;
    const QString build = qEnvironmentVariable("QUENLO_BINARY_DIR");
    if (!build.isEmpty())
        folders << build + QStringLiteral("/bin");
    const QString here = QCoreApplication::applicationDirPath();
    folders << here << here + QStringLiteral("/../bin");
    const QString found = QStandardPaths::findExecutable(name, folders);
    return found.isEmpty() ? QDir(folders.first()).filePath(name) : found;
}

} // namespace quenlo::test
