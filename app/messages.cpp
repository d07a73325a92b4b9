#include "app/messages.h"

#include <QApplication>
#include <QMessageBox>

namespace quenlo {
namespace {
MessageSink &sink()
{
    static MessageSink s;
    return s;
}
} // namespace

void showMessage(const QString &text)
{
    if (sink()) {
        sink()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    QFont f = box.font();
    f.setPointSize(qMax(f.pointSize(), 16));
    box.setFont(f);
    box.exec();
}

void setMessageSink(MessageSink s)
{
    sink() = std::move(s);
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
