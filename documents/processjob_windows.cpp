#include "documents/processjob.h"

#ifdef Q_OS_WIN
#include <QObject>
#include <QProcess>

#include <memory>
#include <windows.h>

namespace quenlo {

namespace {

// The job of one QProcess: its handle closes with this object, or when the process ends.
class Job : public QObject
{
public:
    Job(QProcess *process, HANDLE handle) : QObject(process), m_handle(handle) {}
    ~Job() override { close(); }
    HANDLE handle() const { return m_handle; }
    void close()
    {
        if (m_handle)
            ::CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle;
};

HANDLE makeJob(qint64 memoryBytes)
{
    // Not inheritable (no security attributes): a handle in a child would keep the job open.
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job)
        return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (memoryBytes > 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = SIZE_T(memoryBytes);
    }
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

} // namespace

bool jobsLimitMemory()
{
    static const bool kept = [] {
        constexpr qint64 probe = 256LL * 1024 * 1024;
        HANDLE job = makeJob(probe);
        if (!job)
            return false;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION read{};
        const bool ok = ::QueryInformationJobObject(job, JobObjectExtendedLimitInformation, &read, sizeof(read), nullptr)
                        && (read.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
                        && read.ProcessMemoryLimit == SIZE_T(probe);
        ::CloseHandle(job);
        return ok;
    }();
    return kept;
}

void startInJob(QProcess &process, qint64 memoryBytes, bool belowNormal)
{
    HANDLE handle = makeJob(memoryBytes);
    if (!handle) {
        qWarning("No job object for %s: it runs without its limits", qPrintable(process.program()));
        return;
    }
    auto *job = new Job(&process, handle);
    // Qt keeps the process information it hands to CreateProcess until the process is gone.
    auto info = std::make_shared<PROCESS_INFORMATION *>(nullptr);
    process.setCreateProcessArgumentsModifier([info](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_SUSPENDED;
        *info = arguments->processInformation;
    });
    // Emitted inside start(), right after the process was created: it waits, suspended.
    QObject::connect(&process, &QProcess::started, job, [job, info, belowNormal] {
        PROCESS_INFORMATION *created = *info;
        if (!created)
            return;
        if (!::AssignProcessToJobObject(job->handle(), created->hProcess))
            qWarning("The started process could not join its job: it runs without its limits");
        // Set on the suspended process: the creation flag alone did not take under Wine.
        if (belowNormal && !::SetPriorityClass(created->hProcess, BELOW_NORMAL_PRIORITY_CLASS))
            qWarning("The started process keeps its normal priority");
        ::ResumeThread(created->hThread);
    });
    QObject::connect(&process, &QProcess::finished, job, [job] { job->close(); });
}

} // namespace quenlo
#endif
