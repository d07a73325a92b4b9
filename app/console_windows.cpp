#include "app/console.h"

#include <QByteArray>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <cstdio>

#include <windows.h>

namespace quenlo {

namespace {

bool hasStream(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

} // namespace

void attachToParentConsole()
{
    const bool out = hasStream(STD_OUTPUT_HANDLE);
    const bool err = hasStream(STD_ERROR_HANDLE);
    bool attached = false;
    // Started from an icon or a service there is no such console, and nothing is printed.
    if (!(out && err) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        attached = true;
        if (!out)
            std::freopen("CONOUT$", "w", stdout);
        if (!err)
            std::freopen("CONOUT$", "w", stderr);
    }
    // Qt sends a window program's warnings to the debugger; asked from a command line, piped
    // or not, they belong on its error stream.
    if (err || attached)
        qputenv("QT_FORCE_STDERR_LOGGING", QByteArrayLiteral("1"));
}

bool hasStandardOutput()
{
    // Joined to a console, stdout was opened on it above.
    return ::GetConsoleWindow() != nullptr || hasStream(STD_OUTPUT_HANDLE);
}

} // namespace quenlo

#endif
