#pragma once
// The terminal on a panel at the machine: one window that fills the screen, with nothing a
// finger can close, often with no window manager to size it.
class QWidget;

namespace quenlo {

// True when a touch screen is among the input devices.
bool hasTouchScreen();

// Frameless and full screen on the primary screen. The screen's geometry is taken directly,
// because with no window manager nobody acts on a full-screen request; the window follows a
// change of the screen (rotation, resolution). The mouse cursor is hidden when a touch screen
// is present. A request to close the window from outside (a window manager's close button,
// a compositor's close gesture) is refused; the program ends when its service is stopped.
void showAsKiosk(QWidget *window);

} // namespace quenlo
