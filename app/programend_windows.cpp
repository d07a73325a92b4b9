#include "app/programend.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <cstdio>

#include <windows.h>

namespace quenlo {

int endProgram(int rc)
{
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), UINT(rc));
    return rc; // not reached
}

} // namespace quenlo

#endif
