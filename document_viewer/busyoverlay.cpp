/*
 * Covers the parent widget with a translucent sheet, a turning arc and a line of text; one timer
 * both drives the animation and serves as the active flag, while an event filter on the parent
 * keeps the sheet at its size.
 */
#include "document_viewer/busyoverlay.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace quenlo {

BusyOverlay::BusyOverlay(QWidget *parent, const QString &text) : QWidget(parent), m_text(text)
{
    setObjectName(QStringLiteral("busyIndicator"));
    setAttribute(Qt::WA_NoSystemBackground);
    // Shown, it also takes the taps: the document below is on its way out.
    hide();
    m_timer.setInterval(40);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // 12 degrees every 40 ms makes a full turn in about 1.2 s.
        m_angle = (m_angle + 12) % 360;
        update();
    });
    // The parent must not be null.
    parent->installEventFilter(this);
}

void BusyOverlay::setActive(bool active)
{
    if (active == isActive())
        return;
    if (active) {
        setGeometry(parentWidget()->rect());
        // Siblings created later would otherwise lie on top.
        raise();
        show();
        m_timer.start();
    } else {
        m_timer.stop();
        hide();
    }
}

bool BusyOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The base returns false, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void BusyOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(255, 255, 255, 200));

    // At 600x400 the side is 80: the ring centres at y 168, ends at 208, and the text starts at
    // 232.
    const int side = std::clamp(std::min(width(), height()) / 5, 24, 160);
    QRectF ring(0, 0, side, side);
    ring.moveCenter(QPointF(width() / 2.0, height() / 2.0 - side * 0.4));
    QPen track(QColor(0xFFC0C0C0), side / 8.0, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(track);
    painter.drawEllipse(ring);
    QPen arc(QColor(0xFF1E5AA8), side / 8.0, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt counts sixteenths of a degree counter-clockwise, so the minus turns the 100-degree arc
    // clockwise.
    painter.drawArc(ring, -m_angle * 16, 100 * 16);

    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::clamp(width() / 18, 14, 48));
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QRectF text(0, ring.bottom() + side * 0.3, width(), font.pixelSize() * 2.0);
    painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop, m_text);
}

} // namespace quenlo
