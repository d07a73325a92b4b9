#include "app/messages.h"

#include <QAbstractButton>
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
    createMessageBox(text, QApplication::activeWindow())->exec();
}

QString messageBoxText(const QString &text)
{
    QString shown = text;
    shown.replace(QStringLiteral(" !"), QStringLiteral("\u00A0!"));
    return shown;
}

std::unique_ptr<QMessageBox> createMessageBox(const QString &text, QWidget *parent)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, QApplication::applicationDisplayName(),
                                             messageBoxText(text), QMessageBox::Ok, parent);
    // Messages are plain text; a "<" in a database value is shown, not taken as mark-up.
    box->setTextFormat(Qt::PlainText);
    QFont f = box->font();
    f.setPixelSize(24);
    box->setFont(f);
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->setMinimumSize(160, 64);
    return box;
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
