#include "app/messages.h"

namespace quenlo {
namespace {
MessageSink &sink()
{
    static MessageSink s;
    return s;
}
MessageSink &display()
{
    static MessageSink d;
    return d;
}
} // namespace

void showMessage(const QString &text)
{
    if (sink()) {
        sink()(text);
        return;
    }
    if (display()) {
        display()(text);
        return;
    }
    qWarning("%s", qUtf8Printable(text));
}

void setMessageSink(MessageSink s)
{
    sink() = std::move(s);
}

void setMessageDisplay(MessageSink d)
{
    display() = std::move(d);
}

void showError(const std::exception &error)
{
    showMessage(QString::fromUtf8(error.what()));
}

void showError(const QString &text)
{
    showMessage(text);
}

} // namespace quenlo
