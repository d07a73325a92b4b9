#pragma once
// One door for user messages and one for errors that no handler caught.
#include <QString>
#include <functional>
#include <exception>
#include <memory>

class QMessageBox;
class QWidget;

namespace quenlo {

// Shows a modal message box with the text and an OK button, and waits until it is closed.
void showMessage(const QString &text);

// The box showMessage opens, sized for a finger on a panel: text of 24 px, an OK button at
// least 60 px high. The caller runs it.
std::unique_ptr<QMessageBox> createMessageBox(const QString &text, QWidget *parent = nullptr);
// The text as the box shows it: the blank before a closing "!" does not break, so that the
// "!" stays on the line of its word. The message itself is unchanged.
QString messageBoxText(const QString &text);

// Tests replace the message box; pass an empty function to get the box back.
using MessageSink = std::function<void(const QString &)>;
void setMessageSink(MessageSink sink);

// The top-level error handler: shows the error's text through showMessage.
void showError(const std::exception &error);
void showError(const QString &text);

} // namespace quenlo

namespace quenlo {

// Runs a handler; an error it does not catch goes to the top-level error handler,
// and the event loop goes on.
template <typename F>
void runHandler(F &&handler)
{
    try {
        handler();
    } catch (const std::exception &error) {
        showError(error);
    }
}

} // namespace quenlo
