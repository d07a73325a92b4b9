#pragma once
// The stand-in for LibreOffice (standin_converter.cpp) as tests use it: a copy in the test's own
// folder, whose files say what its runs do, under a name that says which part it plays.
#include "programs.h"

#include <QDir>
#include <QFile>
#include <QString>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace quenlo::test {

// Copies the stand-in to `folder`/`name` (with the platform's suffix); its path, or empty.
inline QString standInConverter(const QString &folder, const QString &name)
{
#ifdef Q_OS_WIN
    const QString target = QDir(folder).filePath(name + QStringLiteral(".exe"));
#else
    const QString target = QDir(folder).filePath(name);
#endif
    QFile::remove(target);
    return QFile::copy(buildProgram(QStringLiteral("quenlo-standin-converter")), target) ? target : QString();
}

// The line a conversion run notes in runs.log for the priority it ran at: the terminal's own or
// the lower one of a read-ahead (Unix nice 10, on Windows the class below normal).
inline QString standInPriority(bool lower)
{
#ifdef Q_OS_WIN
    return lower ? QStringLiteral("class below-normal") : QStringLiteral("class normal");
#else
    return lower ? QStringLiteral("nice 10") : QStringLiteral("nice 0");
#endif
}

#ifdef Q_OS_WIN
// Whether the process with this number still runs.
inline bool processRunning(qint64 pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return false;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}
#endif

} // namespace quenlo::test
