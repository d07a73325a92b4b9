#include "elements/rectelement.h"

#include "elements/markupbutton.h"

#include <QLinearGradient>
#include <QPainter>

namespace quenlo {

RectElement::RectElement(QWidget *parent) : QWidget(parent) {}

void RectElement::setFill(quint32 argb)
{
    if (argb == m_fill)
        return;
    m_fill = argb;
    update();
}

void RectElement::setOutline(Outline outline, quint32 argb, qreal width)
{
    m_outline = outline;
    m_outlineColor = argb;
    m_outlineWidth = width;
    update();
}

void RectElement::setCaptionSource(MarkupButton *button)
{
    if (m_captionSource)
        disconnect(m_captionSource, nullptr, this, nullptr);
    m_captionSource = button;
    if (button)
        connect(button, &MarkupButton::captionChanged, this, qOverload<>(&QWidget::update));
    update();
}

bool RectElement::drawsCaption() const
{
    return m_captionSource && !m_captionSource->isHidden() && m_captionSource->hasPlainCaption()
        && qAlpha(m_fill) != 0;
}

void RectElement::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintPanel(painter);
    if (drawsCaption()) {
        painter.translate(m_captionSource->pos() - pos());
        m_captionSource->paintCaption(painter, m_captionSource->captionArea());
    }
}

void RectElement::paintPanel(QPainter &painter)
{
    // Drawn in screen pixels: the box is the widget, and edges stay crisp at any scale.
    const QRectF box = rect();
    if (m_outline == Outline::None) {
        painter.fillRect(box, QColor::fromRgba(m_fill));
        return;
    }

    const qreal penWidth = qMax(1.0, m_outlineWidth * ScaledPage::scaleOf(this));
    // The outline lies inside the box, centred on a line half its width in from the edge.
    const qreal inset = penWidth / 2.0;
    const QRectF path = box.adjusted(inset, inset, -inset, -inset);

    QPen pen;
    pen.setWidthF(penWidth);
    pen.setJoinStyle(Qt::BevelJoin);
    pen.setCapStyle(Qt::SquareCap);
    if (m_outline == Outline::Gradient) {
        QLinearGradient gradient(box.topLeft(), box.bottomLeft());
        gradient.setColorAt(0.0, Qt::black);
        gradient.setColorAt(1.0, Qt::white);
        pen.setBrush(gradient);
    } else {
        pen.setColor(QColor::fromRgba(m_outlineColor));
    }
    painter.setPen(pen);
    painter.setBrush(QColor::fromRgba(m_fill));
    painter.drawRect(path);
}

} // namespace quenlo
