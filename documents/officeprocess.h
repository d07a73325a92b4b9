#pragma once
// LibreOffice and everything it starts end with the terminal, however the terminal ends (a
// kill -9 included). Where the system allows it, the converter runs as the first process of a
// PID namespace of its own that dies with its launcher (and without network when wanted);
// elsewhere under this program's guard mode, which kills every process below it when the
// terminal goes. The launcher itself dies with the terminal in both.
#include <QString>
#include <QStringList>

class QProcess;

namespace quenlo {

struct OfficeLaunch {
    QString program;
    QStringList arguments;
    qint64 memoryBytes = 0; // the limit the started process gets; 0: the guard sets it below itself
};

// What to start for one run of `converter` with `arguments`, LibreOffice limited to memoryBytes.
OfficeLaunch officeLaunch(const QString &converter, const QStringList &arguments, bool networkFree,
                          qint64 memoryBytes);

// In the started process between fork and exec (async-signal-safe): a process group of its own
// (the time-out kills the group), the memory limit (none for 0), and death when `parentPid` goes.
void confineOfficeChild(qint64 parentPid, qint64 memoryBytes);

// The guard mode: `PROGRAM --office-guard PARENT-PID MEMORY-BYTES CONVERTER ARGS...`. The
// program that
// offers it (the terminal) names itself here; without it, and without namespaces, LibreOffice
// is started directly and only its first process is sure to die with the terminal.
inline constexpr char kOfficeGuardSwitch[] = "--office-guard";
void setOfficeGuardProgram(const QString &program);
int runOfficeGuard(int argc, char *argv[]);

// Where LibreOffice installs itself, searched after PATH (Windows: its folders under the
// program folders, 64 and 32 bit); none elsewhere.
QStringList officeInstallFolders();

// Right before the converter starts, where a child cannot be confined between fork and exec
// (Windows): a job of its own that limits each of its processes to memoryBytes and ends
// whatever of it is left with the run and with the terminal, the priority class below normal
// where a Unix run gets a nice value above 0, and the environment a Windows program needs
// besides the confined one. Nothing elsewhere.
void confineOfficeProcess(QProcess &process, qint64 memoryBytes, int nice);

// Namespaces are used where they work (the default). Tests switch them off to see the guard.
void setOfficeNamespaces(bool enabled);

} // namespace quenlo
