#include "documents/renderplatform.h"

#ifdef Q_OS_LINUX
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quenlo::render {

QProcessEnvironment renderEnvironment([[maybe_unused]] const RenderLimits &limits)
{
    // No password, no proxy, nothing else of the terminal's.
    static const char *const kept[] = {"PATH", "LANG", "LANGUAGE", "TZ", "HOME", "TMPDIR", "QT_PLUGIN_PATH",
                                       "LD_LIBRARY_PATH", "QUENLO_PDF_ENGINE", "UBSAN_OPTIONS", "LSAN_OPTIONS", "ASAN_OPTIONS"};
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    for (const QString &name : system.keys()) {
        bool keep = name.startsWith(QLatin1String("LC_"));
        for (const char *k : kept)
            keep = keep || name == QLatin1String(k);
        if (keep)
            env.insert(name, system.value(name));
    }
#if defined(__SANITIZE_ADDRESS__)
    // The address space limit cannot hold a sanitized program: cap what it may allocate instead.
    QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    if (!asan.isEmpty())
        asan += QLatin1Char(':');
    const qint64 megabytes = limits.memoryBytes / (1024 * 1024);
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan + QStringLiteral("allocator_may_return_null=1:max_allocation_size_mb=")
                                                   + QString::number(megabytes) + QStringLiteral(":hard_rss_limit_mb=")
                                                   + QString::number(megabytes + 512));
#endif
    return env;
}

void applyRenderLimits(QProcess &process, const RenderLimits &limits)
{
    const pid_t parent = ::getpid();
    const rlim_t memory = rlim_t(limits.memoryBytes);
    process.setChildProcessModifier([parent, memory] {
        // Only async-signal-safe calls here: this runs between fork and exec.
        // An empty network namespace where unprivileged ones are allowed; nothing is lost without.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            ::unshare(CLONE_NEWNET);
        // Set after the namespace: a change of credentials clears it. It fires when the thread
        // that started the process ends, so that thread lives as long as the process.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit space{memory, memory};
        ::setrlimit(RLIMIT_AS, &space);
#else
        (void)memory;
#endif
    });
}

QString handOverBase()
{
    const QFileInfo shared(QStringLiteral("/dev/shm"));
    return shared.isDir() && shared.isWritable() ? shared.filePath() : QDir::tempPath();
}

} // namespace quenlo::render
#endif
