#include "elements/lineelement.h"

#include <QPainter>

namespace quenlo {

LineElement::LineElement(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LineElement::setColor(quint32 argb)
{
    m_color = argb;
    update();
}

void LineElement::setThickness(qreal designPixels)
{
    m_thickness = qMax<qreal>(0.0, designPixels);
    // The room around the box depends on the thickness: let the page place us again.
    if (auto *page = qobject_cast<ScaledPage *>(parentWidget()); page && property("designRect").isValid())
        page->place(this, property("designRect").toRect());
    update();
}

void LineElement::setRoundedEnds(bool rounded)
{
    m_rounded = rounded;
    update();
}

QMarginsF LineElement::designOverhang() const
{
    const qreal half = m_thickness / 2.0;
    return {half, half, half, half};
}

void LineElement::paintEvent(QPaintEvent *)
{
    if (m_thickness <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = ScaledPage::scaleOf(this);
    painter.scale(s, s);
    const QMarginsF room = designOverhang();
    const QSizeF box = ScaledPage::designSizeOf(this);
    painter.translate(room.left(), room.top());

    QPen pen(QColor::fromRgba(m_color));
    pen.setWidthF(m_thickness);
    pen.setCapStyle(m_rounded ? Qt::RoundCap : Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(0, 0), QPointF(box.width(), box.height()));
}

} // namespace quenlo
