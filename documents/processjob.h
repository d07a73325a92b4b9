#pragma once
// Windows has no fork-to-exec window to confine a child in; a Job Object does it instead. The
// process a QProcess starts next is created suspended, joins a job of its own and only then
// runs, so nothing of it runs outside the job, and all it starts joins the job too.
#include <QtGlobal>

class QProcess;

namespace quenlo {

#ifdef Q_OS_WIN
// Before process.start(). The job limits each of its processes to memoryBytes (0: no limit),
// shows no error dialog for a crash, and kills what is still in it when its handle closes:
// when the started process ends, when the QProcess is destroyed, and when the terminal ends,
// however it ends. Where a job cannot be had, the process runs without one. belowNormal: the
// process runs in the priority class below normal, and what it starts inherits it.
void startInJob(QProcess &process, qint64 memoryBytes, bool belowNormal = false);

// Whether this system keeps the memory limit a job is given: a compatibility layer may take it
// and keep nothing, and then only the render process's time limit holds.
bool jobsLimitMemory();
#endif

} // namespace quenlo
