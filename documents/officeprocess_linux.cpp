#include "documents/officeprocess.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenlo {

namespace {

std::atomic<bool> g_namespaces{true};

struct Guard {
    QMutex mutex;
    QString program;
};

Guard &guard()
{
    static Guard g;
    return g;
}

// -r: a user namespace, so that no privileges are needed. --pid --fork --kill-child: the
// converter is the first process of a PID namespace of its own, which the kernel ends with all
// in it when that process dies, and it dies with unshare. /proc stays the terminal's: mounting
// one of its own is refused in some containers, and LibreOffice needs only /proc/self.
QStringList pidNamespaceArguments(bool networkFree)
{
    QStringList arguments{QStringLiteral("-r")};
    if (networkFree)
        arguments << QStringLiteral("-n");
    arguments << QStringLiteral("--pid") << QStringLiteral("--fork") << QStringLiteral("--kill-child");
    return arguments;
}

QString unshareProgram()
{
    static const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    return unshare;
}

bool works(const QStringList &arguments)
{
    if (unshareProgram().isEmpty())
        return false;
    QProcess probe;
    probe.start(unshareProgram(), arguments + QStringList{QStringLiteral("true")});
    return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

// What the kernel allows does not change while we run: each is checked once.
bool pidNamespaceWorks(bool networkFree)
{
    if (networkFree) {
        static const bool withoutNetwork = works(pidNamespaceArguments(true));
        return withoutNetwork;
    }
    static const bool withNetwork = works(pidNamespaceArguments(false));
    return withNetwork;
}

bool networkNamespaceWorks()
{
    static const bool ok = works({QStringLiteral("-rn")});
    return ok;
}

// The parent's process id from /proc/PID/stat: the field after the command, which may hold
// blanks and brackets itself.
pid_t parentOf(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields.at(1).toInt()) : -1;
}

// Kills every process below this one. As a subreaper this one inherits the orphans of those
// it kills, so round by round nothing is left out, also what left our process group.
void killDescendants()
{
    const pid_t self = ::getpid();
    for (;;) {
        const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool number = false;
            const pid_t pid = pid_t(entry.toInt(&number));
            if (number && parentOf(entry) == self)
                ::kill(pid, SIGKILL);
        }
        if (::waitpid(-1, nullptr, 0) < 0 && errno == ECHILD)
            return;
    }
}

} // namespace

OfficeLaunch officeLaunch(const QString &converter, const QStringList &arguments, bool networkFree,
                          qint64 memoryBytes)
{
    if (g_namespaces.load() && pidNamespaceWorks(networkFree))
        return {unshareProgram(), pidNamespaceArguments(networkFree) + QStringList{converter} + arguments, memoryBytes};

    // unshare -rn runs the converter in its own place (same process): no network, nothing else.
    OfficeLaunch direct{converter, arguments, memoryBytes};
    if (networkFree && networkNamespaceWorks())
        direct = {unshareProgram(), QStringList{QStringLiteral("-rn"), converter} + arguments, memoryBytes};
    QString program;
    {
        QMutexLocker lock(&guard().mutex);
        program = guard().program;
    }
    if (program.isEmpty())
        return direct;
    // The guard limits what it starts, not itself: a program built with a sanitizer cannot even
    // start under the limit.
    return {program,
            QStringList{QLatin1String(kOfficeGuardSwitch), QString::number(::getpid()), QString::number(memoryBytes),
                        direct.program}
                + direct.arguments,
            0};
}

void confineOfficeChild(qint64 parentPid, qint64 memoryBytes)
{
    // Its own group: a time-out kills the whole run, never the terminal's group.
    ::setsid();
    if (memoryBytes > 0) {
        const rlimit memory{rlim_t(memoryBytes), rlim_t(memoryBytes)};
        ::setrlimit(RLIMIT_DATA, &memory);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The terminal may have gone before the line above: then no signal would ever come.
    if (::getppid() != pid_t(parentPid))
        ::_exit(127);
}

void setOfficeGuardProgram(const QString &program)
{
    QMutexLocker lock(&guard().mutex);
    guard().program = program;
}

QStringList officeInstallFolders()
{
    return {};
}

// LibreOffice was confined between fork and exec (confineOfficeChild).
void confineOfficeProcess(QProcess &, qint64, int) {}

void setOfficeNamespaces(bool enabled)
{
    g_namespaces.store(enabled);
}

int runOfficeGuard(int argc, char *argv[])
{
    if (argc < 5)
        return 127;
    const pid_t terminal = pid_t(std::strtol(argv[2], nullptr, 10));
    const long long memoryBytes = std::strtoll(argv[3], nullptr, 10);
    // A signal that can be caught, so that this guard can end what is below it first.
    sigset_t awaited;
    sigemptyset(&awaited);
    for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&awaited, s);
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &awaited, &previous);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != terminal)
        return 127;
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    const pid_t converter = ::fork();
    if (converter < 0)
        return 127;
    if (converter == 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (memoryBytes > 0) {
            const rlimit memory{rlim_t(memoryBytes), rlim_t(memoryBytes)};
            ::setrlimit(RLIMIT_DATA, &memory);
        }
        ::execvp(argv[4], argv + 4);
        ::_exit(127);
    }

    int status = 0;
    bool ended = false;
    while (!ended) {
        int received = 0;
        if (::sigwait(&awaited, &received) != 0 || received != SIGCHLD)
            break; // the terminal is gone, or the run is stopped
        pid_t pid = 0;
        int s = 0;
        while ((pid = ::waitpid(-1, &s, WNOHANG)) > 0) {
            if (pid == converter) {
                status = s;
                ended = true;
            }
        }
    }
    // What LibreOffice left behind goes with it.
    killDescendants();
    if (!ended)
        return 128 + SIGKILL;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace quenlo

#endif
