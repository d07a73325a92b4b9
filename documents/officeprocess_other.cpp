#include "documents/officeprocess.h"

#include <QProcess>
#include <QtGlobal>

// Where there are no PID namespaces and no death signal for children, LibreOffice is started
// directly: a time-out still ends its process group, but a terminal that is killed leaves it.
#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quenlo {

OfficeLaunch officeLaunch(const QString &converter, const QStringList &arguments, bool, qint64 memoryBytes)
{
    return {converter, arguments, memoryBytes};
}

void confineOfficeChild(qint64, [[maybe_unused]] qint64 memoryBytes)
{
#ifdef Q_OS_UNIX
    ::setsid();
    if (memoryBytes > 0) {
        const rlimit memory{rlim_t(memoryBytes), rlim_t(memoryBytes)};
        ::setrlimit(RLIMIT_DATA, &memory);
    }
#endif
}

void setOfficeGuardProgram(const QString &) {}

int runOfficeGuard(int, char *[])
{
    return 127;
}

QStringList officeInstallFolders()
{
    return {};
}

// LibreOffice was confined between fork and exec (confineOfficeChild).
void confineOfficeProcess(QProcess &, qint64, int) {}

void setOfficeNamespaces(bool) {}

} // namespace quenlo

#endif
