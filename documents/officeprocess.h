#pragma once
// LibreOffice and everything it starts end with the terminal, however the terminal ends (a
// kill -9 included). Where the system allows it, the converter runs as the first process of a
// PID namespace of its own that dies with its launcher (and without network when wanted);
// elsewhere under this program's guard mode, which kills every process below it when the
// terminal goes. The launcher itself dies with the terminal in both.
#include <QString>
#include <QStringList>

namespace quenlo {

struct OfficeLaunch {
    QString program;
    QStringList arguments;
};

// What to start for one run of `converter` with `arguments`.
OfficeLaunch officeLaunch(const QString &converter, const QStringList &arguments, bool networkFree);

// In the started process between fork and exec (async-signal-safe): a process group of its own
// (the time-out kills the group), the memory limit, and death when `parentPid` goes.
void confineOfficeChild(qint64 parentPid, qint64 memoryBytes);

// The guard mode: `PROGRAM --office-guard PARENT-PID CONVERTER ARGS...`. The program that
// offers it (the terminal) names itself here; without it, and without namespaces, LibreOffice
// is started directly and only its first process is sure to die with the terminal.
inline constexpr char kOfficeGuardSwitch[] = "--office-guard";
void setOfficeGuardProgram(const QString &program);
int runOfficeGuard(int argc, char *argv[]);

// Namespaces are used where they work (the default). Tests switch them off to see the guard.
void setOfficeNamespaces(bool enabled);

} // namespace quenlo
