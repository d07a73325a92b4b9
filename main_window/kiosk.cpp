#include "main_window/kiosk.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QInputDevice>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace quenlo {

namespace {

// Refuses the close requests that come from outside the program; a close the program asks
// for itself goes through.
class CloseGuard : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Close && event->spontaneous()) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

void fillScreen(QWidget *window, QScreen *screen)
{
    if (window && screen)
        window->setGeometry(screen->geometry());
}

} // namespace

bool hasTouchScreen()
{
    for (const QInputDevice *device : QInputDevice::devices()) {
        if (device->type() == QInputDevice::DeviceType::TouchScreen)
            return true;
    }
    return false;
}

void showAsKiosk(QWidget *window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    window->setWindowFlags(window->windowFlags() | Qt::FramelessWindowHint);
    window->installEventFilter(new CloseGuard(window));
    if (hasTouchScreen())
        QGuiApplication::setOverrideCursor(Qt::BlankCursor);
    fillScreen(window, screen);
    window->showFullScreen();
    // With no window manager the full-screen state is a wish only: place the window ourselves.
    fillScreen(window, screen);
    if (screen) {
        QObject::connect(screen, &QScreen::geometryChanged, window,
                         [w = QPointer<QWidget>(window), screen]() { fillScreen(w, screen); });
    }
}

} // namespace quenlo
