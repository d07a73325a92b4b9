#include "app/clock.h"

#include <QMutex>

namespace quenlo {
namespace {
QMutex g_mutex;
QDateTime g_pinned;
} // namespace

QDateTime now()
{
    QMutexLocker lock(&g_mutex);
    return g_pinned.isValid() ? g_pinned : QDateTime::currentDateTime();
}

void pinClock(const QDateTime &fixed)
{
    QMutexLocker lock(&g_mutex);
    g_pinned = fixed;
}

void unpinClock()
{
    QMutexLocker lock(&g_mutex);
    g_pinned = QDateTime();
}

} // namespace quenlo
