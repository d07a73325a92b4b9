#include "app/console.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

namespace quenlo {

// Elsewhere a program keeps the streams of the shell that started it.
void attachToParentConsole() {}

bool hasStandardOutput()
{
    return true;
}

} // namespace quenlo

#endif
