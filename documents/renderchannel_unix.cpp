#include "documents/renderplatform.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quenlo::render {

namespace {

// A page image is a few megabytes: with the default 64 KB pipe it crosses in dozens of
// wake-ups of the reading thread; with a megabyte, in a handful.
void widenPipe([[maybe_unused]] int fd)
{
#ifdef F_SETPIPE_SZ
    ::fcntl(fd, F_SETPIPE_SZ, 1024 * 1024);
#endif
}

} // namespace

int takeAnswerChannel()
{
#ifdef __GLIBC__
    // Page images and documents come and go in the same few sizes: keep the freed memory for
    // the next one instead of handing it back to the system and faulting fresh pages in again.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);
#endif
    widenPipe(STDIN_FILENO);
    const int answers = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answers < 0)
        return STDOUT_FILENO;
    widenPipe(answers);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return answers;
}

void prefault([[maybe_unused]] void *data, [[maybe_unused]] qsizetype size)
{
#ifdef MADV_POPULATE_WRITE
    const auto page = quintptr(::sysconf(_SC_PAGESIZE));
    const quintptr first = (quintptr(data) + page - 1) & ~(page - 1);
    const quintptr end = (quintptr(data) + quintptr(size)) & ~(page - 1);
    // Older kernels do not know the advice: the pages are then faulted in while copying.
    if (end > first)
        ::madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
#endif
}

} // namespace quenlo::render
#endif
