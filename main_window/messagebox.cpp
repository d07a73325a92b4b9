#include "main_window/messagebox.h"

#include "app/messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace quenlo {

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

void showMessageBox(const QString &text)
{
    createMessageBox(text, QApplication::activeWindow())->exec();
}

void useMessageBox()
{
    setMessageDisplay(&showMessageBox);
}

} // namespace quenlo
