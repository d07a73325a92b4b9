#pragma once

#include <QtGlobal>

namespace quenlo::demo {

// Tells when another process (not our child) has ended, for --stop-with. Windows hands a
// process number out again soon after its process ended, so there the process itself is held
// from the start: a later process with the same number is never taken for it.
class ProcessWatch
{
public:
    // 0: no process to watch; ended() stays false.
    explicit ProcessWatch(qint64 pid);
    ~ProcessWatch();
    ProcessWatch(const ProcessWatch &) = delete;
    ProcessWatch &operator=(const ProcessWatch &) = delete;

    bool ended() const;

private:
    qint64 m_pid = 0;
    void *m_handle = nullptr; // Windows: the process, held open
    bool m_goneAtStart = false;
};

} // namespace quenlo::demo
