#pragma once
// The program's message display: a modal box with the text and an OK button.
#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace quenlo {

// The box showMessage opens, sized for a finger on a panel: text of 24 px, an OK button at
// least 60 px high, a frame of its own; over parent's window a dimming backdrop while it is
// shown. The caller runs it.
std::unique_ptr<QMessageBox> createMessageBox(const QString &text, QWidget *parent = nullptr);
// The text as the box shows it: the blank before a closing "!" does not break, so that the
// "!" stays on the line of its word. The message itself is unchanged.
QString messageBoxText(const QString &text);

// Runs the box over the active window and waits until it is closed.
void showMessageBox(const QString &text);

// Makes showMessage use the box (once, at start-up).
void useMessageBox();

} // namespace quenlo
