#include "main_window/messagebox.h"

#include "app/globalvars.h"
#include "app/messages.h"
#include "elements/dialogframe.h"
#include "main_window/ttabbedform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPainter>

namespace quenlo {

namespace {

// The platform's box has the window's grey and, with no window manager, no frame at all.
class FramedMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QMessageBox::paintEvent(event);
        QPainter painter(this);
        paintDialogFrame(painter, rect());
    }
};

} // namespace

QString messageBoxText(const QString &text)
{
    QString shown = text;
    shown.replace(QStringLiteral(" !"), QStringLiteral("\u00A0!"));
    return shown;
}

std::unique_ptr<QMessageBox> createMessageBox(const QString &text, QWidget *parent)
{
    std::unique_ptr<QMessageBox> box = std::make_unique<FramedMessageBox>(
        QMessageBox::NoIcon, QApplication::applicationDisplayName(), messageBoxText(text), QMessageBox::Ok, parent);
    // Messages are plain text; a "<" in a database value is shown, not taken as mark-up.
    box->setTextFormat(Qt::PlainText);
    QFont f = box->font();
    f.setPixelSize(24);
    box->setFont(f);
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        ok->setMinimumSize(160, 64);
    // The window it answers for is dimmed while it waits for its OK.
    if (parent)
        DialogBackdrop::attach(box.get(), parent->window(), DialogBackdrop::Veil::Dim);
    return box;
}

void showMessageBox(const QString &text)
{
    // With no window manager the main window need not be the active one.
    QWidget *over = QApplication::activeWindow();
    if (!over && TabbedForm && TabbedForm->isVisible())
        over = TabbedForm;
    createMessageBox(text, over)->exec();
}

void useMessageBox()
{
    setMessageDisplay(&showMessageBox);
}

} // namespace quenlo
