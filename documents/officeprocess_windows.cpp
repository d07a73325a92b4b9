#include "documents/officeprocess.h"

#include <QtGlobal>

// Windows has neither namespaces nor a guard process here: LibreOffice (soffice.exe, and the
// soffice.bin it starts) runs in a job that ends with the run and with the terminal.
#ifdef Q_OS_WIN

#include "documents/processjob.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>

namespace quenlo {

OfficeLaunch officeLaunch(const QString &converter, const QStringList &arguments, bool, qint64 memoryBytes)
{
    return {converter, arguments, memoryBytes};
}

// Never called: there is no fork here; confineOfficeProcess does it.
void confineOfficeChild(qint64, qint64) {}

void setOfficeGuardProgram(const QString &) {}

int runOfficeGuard(int, char *[])
{
    return 127;
}

QStringList officeInstallFolders()
{
    QStringList folders;
    for (const char *variable : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"}) {
        const QString base = qEnvironmentVariable(variable);
        const QString folder = QDir::fromNativeSeparators(base) + QStringLiteral("/LibreOffice/program");
        if (!base.isEmpty() && !folders.contains(folder, Qt::CaseInsensitive))
            folders.append(folder);
    }
    return folders;
}

void confineOfficeProcess(QProcess &process, qint64 memoryBytes, int nice)
{
    // The confined environment names what a Unix program needs; a Windows program also needs
    // its system folder, and its temporary folder is TEMP and TMP. PATH once more: Windows
    // spells it Path, which the confined environment's exact names miss.
    QProcessEnvironment env = process.processEnvironment();
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"PATH", "SystemRoot", "SystemDrive", "windir", "PATHEXT", "NUMBER_OF_PROCESSORS",
                             "PROCESSOR_ARCHITECTURE", "ProgramFiles", "CommonProgramFiles"}) {
        const QString key = QString::fromLatin1(name);
        if (system.contains(key))
            env.insert(key, system.value(key));
    }
    const QString temporary = env.value(QStringLiteral("TMPDIR"));
    if (!temporary.isEmpty()) {
        env.insert(QStringLiteral("TEMP"), QDir::toNativeSeparators(temporary));
        env.insert(QStringLiteral("TMP"), QDir::toNativeSeparators(temporary));
        env.insert(QStringLiteral("USERPROFILE"), QDir::toNativeSeparators(env.value(QStringLiteral("HOME"))));
    }
    process.setProcessEnvironment(env);
    startInJob(process, memoryBytes, nice > 0);
}

void setOfficeNamespaces(bool) {}

} // namespace quenlo

#endif
