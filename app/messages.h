#pragma once
// One door for user messages and one for errors that no handler caught.
#include <QString>
#include <functional>
#include <exception>

namespace quenlo {

// Shows the text to the user and waits until it is acknowledged: in the program, a modal
// message box with an OK button. Without any display set, the text is logged.
void showMessage(const QString &text);

using MessageSink = std::function<void(const QString &)>;
// Tests replace the display; pass an empty function to get the display back.
void setMessageSink(MessageSink sink);
// How the program shows messages (the UI sets its message box at start-up), so that this
// library needs no widgets.
void setMessageDisplay(MessageSink display);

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
