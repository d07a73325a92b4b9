#include "processwatch.h"

#ifdef Q_OS_WIN
#include <windows.h>

namespace quenlo::demo {

ProcessWatch::ProcessWatch(qint64 pid) : m_pid(pid)
{
    if (pid <= 0)
        return;
    m_handle = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    m_goneAtStart = m_handle == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER;
}

ProcessWatch::~ProcessWatch()
{
    if (m_handle)
        ::CloseHandle(m_handle);
}

bool ProcessWatch::ended() const
{
    if (m_goneAtStart)
        return true;
    // A process we may not open (another user's) is not watched, as on Unix.
    return m_handle && ::WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0;
}

} // namespace quenlo::demo
#endif
