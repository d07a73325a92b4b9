#pragma once
// The main window opens maximised, also on an X screen with no window manager, where a
// request to maximise is a wish that nobody acts on.
#include <QRect>
#include <optional>

class QWidget;

namespace quenlo {

// Where a window asked to be maximised must go itself: the screen's available geometry when
// its outer geometry does not cover it, so nobody maximised it; nothing when it does.
std::optional<QRect> unhonouredMaximise(const QRect &frameGeometry, const QRect &availableGeometry);

// Applies unhonouredMaximise to a shown window on its screen; true when it placed the window.
bool takeAvailableGeometryIfUnhonoured(QWidget *window);

// showMaximized; once the window is on screen and still not maximised, it takes the screen's
// available geometry itself and follows later changes of it (rotation, resolution).
void showMaximizedEverywhere(QWidget *window);

} // namespace quenlo
