/*
 * Polls by process number whenever asked, holding nothing open between calls.
 */
#include "processwatch.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <sys/types.h>

namespace quenlo::demo {

ProcessWatch::ProcessWatch(qint64 pid) : m_pid(pid) {}

ProcessWatch::~ProcessWatch() = default;

bool ProcessWatch::ended() const
{
    // Signal 0 only probes; EPERM means the process exists, so only ESRCH counts.
    return m_pid > 0 && ::kill(pid_t(m_pid), 0) != 0 && errno == ESRCH;
}

} // namespace quenlo::demo
#endif
