#include "documents/renderplatform.h"

#ifdef Q_OS_WIN
#include "documents/processjob.h"

#include <QDir>
#include <QProcess>

namespace quenlo::render {

QProcessEnvironment renderEnvironment(const RenderLimits &)
{
    // No password, no proxy, nothing else of the terminal's: what Windows needs to start a
    // program and find its DLLs, the temporary folder, and Qt's plugins. Names are compared
    // without regard to case, as Windows does.
    static const char *const kept[] = {"SystemRoot", "SystemDrive", "windir", "PATH", "PATHEXT", "TEMP", "TMP",
                                       "USERPROFILE", "LOCALAPPDATA", "APPDATA", "NUMBER_OF_PROCESSORS",
                                       "PROCESSOR_ARCHITECTURE", "QT_PLUGIN_PATH", "QUENLO_PDF_ENGINE", "TZ"};
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    for (const char *name : kept) {
        const QString key = QString::fromLatin1(name);
        if (system.contains(key))
            env.insert(key, system.value(key));
    }
    return env;
}

void applyRenderLimits(QProcess &process, const RenderLimits &limits)
{
    // Memory and death with the terminal through a job; a crash shows no dialog that would
    // wait for a tap on a screen nobody watches.
    startInJob(process, limits.memoryBytes);
}

QString handOverBase()
{
    return QDir::tempPath();
}

} // namespace quenlo::render
#endif
