#include "documents/renderplatform.h"

#ifndef Q_OS_UNIX
#include <cstdio>
#include <io.h>

namespace quenlo::render {

int takeAnswerChannel()
{
    const int answers = ::_dup(1);
    if (answers < 0)
        return 1;
    ::_dup2(2, 1);
    return answers;
}

} // namespace quenlo::render
#endif
