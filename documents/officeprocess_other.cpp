#include "documents/officeprocess.h"

#include <QtGlobal>

// Where there are no PID namespaces and no death signal for children, LibreOffice is started
// directly: a time-out still ends its process group, but a terminal that is killed leaves it.
#ifndef Q_OS_LINUX

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace quenlo {

OfficeLaunch officeLaunch(const QString &converter, const QStringList &arguments, bool)
{
    return {converter, arguments};
}

void confineOfficeChild(qint64, [[maybe_unused]] qint64 memoryBytes)
{
#ifdef Q_OS_UNIX
    ::setsid();
    const rlimit memory{rlim_t(memoryBytes), rlim_t(memoryBytes)};
    ::setrlimit(RLIMIT_DATA, &memory);
#endif
}

void setOfficeGuardProgram(const QString &) {}

int runOfficeGuard(int, char *[])
{
    return 127;
}

void setOfficeNamespaces(bool) {}

} // namespace quenlo

#endif
