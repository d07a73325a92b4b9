#pragma once
// Tests start some programs of the host they run on: the TDS test server is a Python program.
// A Windows test program under Wine starts such a program as Wine allows: Python by its
// Windows path, file names handed over in the host's form.
#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace quenlo::test {

#ifdef Q_OS_WIN
namespace detail {

// Wine's own conversions between its drives and the host's file names; absent on Windows.
using ToUnix = char *(__cdecl *)(const wchar_t *);
using ToDos = wchar_t *(__cdecl *)(const char *);

inline FARPROC wineFunction(const char *name)
{
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel ? ::GetProcAddress(kernel, name) : nullptr;
}

} // namespace detail
#endif

// Whether this is a Windows program under Wine on a Linux host.
inline bool underWine()
{
#ifdef Q_OS_WIN
    return detail::wineFunction("wine_get_unix_file_name") != nullptr;
#else
    return false;
#endif
}

// The path as the host's programs name the file: on Linux the same, under Wine the Unix path.
inline QString hostPath(const QString &path)
{
#ifdef Q_OS_WIN
    const auto toUnix = reinterpret_cast<detail::ToUnix>(reinterpret_cast<void *>(detail::wineFunction("wine_get_unix_file_name")));
    if (!toUnix)
        return path;
    const QString native = QDir::toNativeSeparators(QDir(path).absolutePath());
    char *onHost = toUnix(reinterpret_cast<const wchar_t *>(native.utf16()));
    if (!onHost)
        return path;
    const QString result = QString::fromLocal8Bit(onHost);
    ::HeapFree(::GetProcessHeap(), 0, onHost);
    return result;
#else
    return path;
#endif
}

// The Python 3 interpreter: $QUENLO_TEST_PYTHON, else python3 (under Wine the host's
// /usr/bin/python3, else python on PATH).
inline QString hostPython()
{
    const QString named = qEnvironmentVariable("QUENLO_TEST_PYTHON");
    if (!named.isEmpty())
        return named;
#ifdef Q_OS_WIN
    const auto toDos = reinterpret_cast<detail::ToDos>(reinterpret_cast<void *>(detail::wineFunction("wine_get_dos_file_name")));
    if (toDos) {
        if (wchar_t *dos = toDos("/usr/bin/python3")) {
            const QString result = QString::fromWCharArray(dos);
            ::HeapFree(::GetProcessHeap(), 0, dos);
            return result;
        }
    }
    return QStandardPaths::findExecutable(QStringLiteral("python"));
#else
    return QStringLiteral("python3");
#endif
}

// Prepares a process that runs one of the host's programs. Qt starts a program without a
// console of its own with CREATE_NO_WINDOW, and Wine closes the standard output and error of a
// host program started so, files or not: under Wine the flag is left off (a host program opens
// no window either way). On Windows nothing changes.
inline void prepareHostProcess(QProcess &process)
{
#ifdef Q_OS_WIN
    if (!underWine())
        return;
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *arguments) { arguments->flags &= ~DWORD(CREATE_NO_WINDOW); });
#else
    Q_UNUSED(process);
#endif
}

struct HostRun {
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray errorOutput;
};

// Runs a host program (by its name on the host's PATH) in folder and waits for its end, at
// most timeoutMs. Under Wine a host program has no process handle to wait on: Python runs it
// and leaves its exit code and error output in files.
inline HostRun runHostProgram(const QString &program, const QStringList &args, const QString &folder, int timeoutMs)
{
    HostRun run;
#ifdef Q_OS_WIN
    if (underWine()) {
        QTemporaryDir state;
        QFile script(state.filePath(QStringLiteral("run.py")));
        if (!state.isValid() || !script.open(QIODevice::WriteOnly))
            return run;
        script.write("import os, subprocess, sys\n"
                     "done, err, cwd = sys.argv[1:4]\n"
                     "with open(err, 'wb') as e:\n"
                     "    try:\n"
                     "        code = subprocess.run(sys.argv[4:], cwd=cwd, stdout=subprocess.DEVNULL, stderr=e).returncode\n"
                     "    except OSError as x:\n"
                     "        e.write(str(x).encode())\n"
                     "        code = 127\n"
                     "with open(done + '.new', 'w') as d:\n"
                     "    d.write(str(code))\n"
                     "os.replace(done + '.new', done)\n");
        script.close();
        const QString done = state.filePath(QStringLiteral("exit-code"));
        const QString err = state.filePath(QStringLiteral("stderr"));
        QProcess p;
        p.setProgram(hostPython());
        p.setArguments(QStringList{hostPath(script.fileName()), hostPath(done), hostPath(err), hostPath(folder),
                                   program}
                       + args);
        prepareHostProcess(p);
        run.started = p.startDetached();
        for (QDeadlineTimer deadline(timeoutMs); run.started && !deadline.hasExpired(); QThread::msleep(20)) {
            QFile code(done);
            if (code.open(QIODevice::ReadOnly)) {
                run.finished = true;
                run.exitCode = code.readAll().trimmed().toInt();
                break;
            }
        }
        QFile errors(err);
        if (errors.open(QIODevice::ReadOnly))
            run.errorOutput = errors.readAll();
        return run;
    }
#endif
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(program, args);
    run.started = p.waitForStarted(10000);
    run.finished = run.started && p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit;
    run.exitCode = run.finished ? p.exitCode() : -1;
    run.errorOutput = p.readAllStandardError();
    return run;
}

} // namespace quenlo::test
