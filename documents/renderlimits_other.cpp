#include "documents/renderplatform.h"

#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)
#include <QDir>
#include <QProcess>

namespace quenlo::render {

QProcessEnvironment renderEnvironment(const RenderLimits &)
{
    return QProcessEnvironment::systemEnvironment();
}

// Nothing to apply here: the time limit and the kill hold everywhere.
void applyRenderLimits(QProcess &, const RenderLimits &) {}

QString handOverBase()
{
    return QDir::tempPath();
}

} // namespace quenlo::render
#endif
