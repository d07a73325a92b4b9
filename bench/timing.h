#pragma once
// The benchmarks' common stop-watch pieces: medians, a file out of the system's cache, and a
// peer program timed from start to exit.
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <algorithm>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quenlo::bench {

inline double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Drops the file's pages from the system's cache: the next read comes from the disk.
inline void dropFromSystemCache(const QString &file)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    if (fd >= 0) {
        // Pages not yet written back stay in the cache: a file the bench has just made would
        // otherwise be read warm.
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
#else
    Q_UNUSED(file);
#endif
}

// Start to exit of a program that renders a page, median of `runs`; with a file, that file is
// dropped from the system's cache before each run. -1 when the program fails.
inline double peerMs(const QString &program, const QStringList &arguments, int runs,
                     const QString &coldFile = QString())
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        if (!coldFile.isEmpty())
            dropFromSystemCache(coldFile);
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        p.start(program, arguments);
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return -1;
        times << msSince(timer);
    }
    return median(times);
}

} // namespace quenlo::bench
