#include "documents/renderplatform.h"

#ifndef Q_OS_UNIX
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace quenlo::render {

int takeAnswerChannel()
{
    // The standard channels start in text mode, which turns every 0x0A of a page image into
    // 0x0D 0x0A and ends a request at 0x1A: both carry binary messages.
    ::_setmode(0, _O_BINARY);
    const int answers = ::_dup(1);
    if (answers < 0)
        return 1;
    ::_setmode(answers, _O_BINARY);
    ::_dup2(2, 1);
    return answers;
}

void prefault(void *, qsizetype) {}

} // namespace quenlo::render
#endif
