#include "elements/dialogframe.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace quenlo {

namespace {

constexpr int kShadowSize = 18;
constexpr QPoint kShadowOffset(4, 6);
constexpr int kShadowAlphaPerStep = 7;
constexpr int kVeilAlpha = 110;

} // namespace

void paintDialogFrame(QPainter &painter, const QRect &rect)
{
    painter.save();
    const qreal half = kDialogFrameWidth / 2.0;
    painter.setPen(QPen(QColor::fromRgba(kDialogFrameColor), kDialogFrameWidth, Qt::SolidLine, Qt::SquareCap,
                        Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect).adjusted(half, half, -half, -half));
    painter.restore();
}

DialogBackdrop *DialogBackdrop::attach(QWidget *dialog, QWidget *host, Veil veil)
{
    if (!dialog || !host)
        return nullptr;
    return new DialogBackdrop(dialog, host, veil);
}

DialogBackdrop::DialogBackdrop(QWidget *dialog, QWidget *host, Veil veil)
    : QWidget(host), m_dialog(dialog), m_veil(veil)
{
    setObjectName(QStringLiteral("DialogBackdrop"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    dialog->installEventFilter(this);
    host->installEventFilter(this);
    connect(dialog, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
}

QRect DialogBackdrop::dialogRect() const
{
    if (!m_dialog || !parentWidget())
        return {};
    const QRect outer = m_dialog->frameGeometry();
    return QRect(parentWidget()->mapFromGlobal(outer.topLeft()), outer.size());
}

void DialogBackdrop::follow()
{
    QWidget *host = parentWidget();
    if (!m_dialog || !host || !m_dialog->isVisible()) {
        hide();
        return;
    }
    setGeometry(host->rect());
    raise(); // over whatever the host has put on top since
    show();
    update();
}

bool DialogBackdrop::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
        if (watched == m_dialog || watched == parentWidget())
            follow();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void DialogBackdrop::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_veil == Veil::Dim)
        painter.fillRect(rect(), QColor(0, 0, 0, kVeilAlpha));
    const QRect dialog = dialogRect();
    if (dialog.isEmpty())
        return;
    // A soft shadow below and to the right: rings that grow fainter away from the dialog.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, kShadowAlphaPerStep));
    const QRectF base = QRectF(dialog).translated(kShadowOffset);
    for (int step = kShadowSize; step > 0; --step) {
        const qreal grow = step;
        painter.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), grow, grow);
    }
}

} // namespace quenlo
