#include "app/console.h"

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
    if (out && err)
        return;
    // Started from an icon or a service there is no such console, and nothing is printed.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out)
        std::freopen("CONOUT$", "w", stdout);
    if (!err)
        std::freopen("CONOUT$", "w", stderr);
}

bool hasStandardOutput()
{
    // Joined to a console, stdout was opened on it above.
    return ::GetConsoleWindow() != nullptr || hasStream(STD_OUTPUT_HANDLE);
}

} // namespace quenlo

#endif
