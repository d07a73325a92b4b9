/*
 * Shows a window maximised and checks, after its native window is first exposed, whether the
 * request took effect. showMaximizedEverywhere installs a one-shot event filter before showing the
 * window, and the filter queues the check for a later pass of the event loop. The check resizes
 * the window only if its frame falls short of the screen's available area, and only then ties it
 * to that screen's geometry signal.
 */
#include "main_window/maximise.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace quenlo {

namespace {

QScreen *screenOf(const QWidget *window)
{
    if (const QWindow *handle = window->windowHandle(); handle && handle->screen())
        return handle->screen();
    return window->screen();
}

// Waits for the window's first expose: a window manager that maximises has done so by then.
class FirstExposeCheck : public QObject
{
public:
    FirstExposeCheck(QWidget *window, QWindow *handle) : QObject(handle), m_window(window), m_handle(handle)
    {
        handle->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_handle && event->type() == QEvent::Expose && m_handle->isExposed()) {
            m_handle->removeEventFilter(this);
            // After the events already queued, such as the manager's configure.
            QTimer::singleShot(0, m_window, [w = m_window]() { placeIfUnhonoured(w); });
            // Deferred because this object's own eventFilter is still running; the queued check
            // does not need it, as it holds just a guarded pointer to the window.
            deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void placeIfUnhonoured(QPointer<QWidget> window)
    {
        if (!window || !takeAvailableGeometryIfUnhonoured(window))
            return;
        if (QScreen *screen = screenOf(window)) {
            QObject::connect(screen, &QScreen::availableGeometryChanged, window,
                             [window](const QRect &available) {
                                 if (window)
                                     window->setGeometry(available);
                             });
        }
    }

    QPointer<QWidget> m_window;
    QWindow *m_handle;
};

} // namespace

std::optional<QRect> unhonouredMaximise(const QRect &frameGeometry, const QRect &availableGeometry)
{
    if (availableGeometry.isEmpty())
        return std::nullopt;
    // Sizes alone count, not position, and both must reach: with 1080 x 1920 available, a 1080 x
    // 1920 frame passes, a 1080 x 1800 one does not.
    if (frameGeometry.width() >= availableGeometry.width() && frameGeometry.height() >= availableGeometry.height())
        return std::nullopt;
    return availableGeometry;
}

bool takeAvailableGeometryIfUnhonoured(QWidget *window)
{
    QScreen *screen = window ? screenOf(window) : nullptr;
    if (!screen || !window->isVisible())
        return false;
    const std::optional<QRect> place = unhonouredMaximise(window->frameGeometry(), screen->availableGeometry());
    if (!place)
        return false;
    window->setGeometry(*place);
    return true;
}

void showMaximizedEverywhere(QWidget *window)
{
    window->winId(); // the native window, to watch it from its first expose on
    // The handle owns the check, so it goes with the native window even if no expose ever comes.
    if (QWindow *handle = window->windowHandle())
        new FirstExposeCheck(window, handle);
    window->showMaximized();
}

} // namespace quenlo
