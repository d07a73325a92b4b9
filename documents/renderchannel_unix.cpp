#include "documents/renderplatform.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>

namespace quenlo::render {

int takeAnswerChannel()
{
    const int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answers < 0)
        return STDOUT_FILENO;
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return answers;
}

} // namespace quenlo::render
#endif
