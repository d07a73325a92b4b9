#include "app/programend.h"

#include <QtGlobal>

#ifndef Q_OS_WIN

namespace quenlo {

int endProgram(int rc)
{
    return rc;
}

} // namespace quenlo

#endif
