#include "elements/scaledpage.h"

#include <QFontInfo>
#include <QResizeEvent>
#include <QtMath>

namespace quenlo {

namespace {

const char kDesignRect[] = "designRect";
const char kDesignFontPixelSize[] = "designFontPixelSize";

} // namespace

ScaledPage::ScaledPage(QSize designSize, QWidget *parent) : QWidget(parent), m_designSize(designSize) {}

void ScaledPage::place(QWidget *child, const QRect &designRect)
{
    Q_ASSERT(child && child->parentWidget() == this);
    child->setProperty(kDesignRect, designRect);
    if (!dynamic_cast<DesignPainted *>(child) && !child->property(kDesignFontPixelSize).isValid()) {
        // What the child shows at scale 1, taken once: later scaling must not compound.
        child->setProperty(kDesignFontPixelSize, QFontInfo(child->font()).pixelSize());
    }
    layoutChild(child);
}

qreal ScaledPage::scaleOf(const QWidget *widget)
{
    if (const auto *page = widget ? qobject_cast<const ScaledPage *>(widget->parentWidget()) : nullptr)
        return page->scale();
    return 1.0;
}

QSizeF ScaledPage::designSizeOf(const QWidget *widget)
{
    const QVariant recorded = widget->property(kDesignRect);
    if (recorded.isValid())
        return recorded.toRect().size();
    const qreal s = scaleOf(widget);
    return QSizeF(widget->width() / s, widget->height() / s);
}

void ScaledPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void ScaledPage::layoutChildren()
{
    for (QObject *object : children()) {
        auto *child = qobject_cast<QWidget *>(object);
        if (child && child->property(kDesignRect).isValid()) {
            layoutChild(child);
            child->update(); // the scale may change while the rounded size stays
        }
    }
}

void ScaledPage::setFitArea(const QRect &designArea)
{
    m_fitArea = designArea;
    layoutChildren();
}

QRect ScaledPage::fitArea() const
{
    return m_fitArea.isValid() ? m_fitArea : QRect(QPoint(0, 0), m_designSize);
}

qreal ScaledPage::scale() const
{
    const QRect area = fitArea();
    if (area.isEmpty() || width() <= 0 || height() <= 0)
        return 1.0;
    return qMin(qreal(width()) / area.width(), qreal(height()) / area.height());
}

QPointF ScaledPage::origin() const
{
    const QRect area = fitArea();
    const qreal s = scale();
    return QPointF((width() - area.width() * s) / 2.0 - area.left() * s, -area.top() * s);
}

void ScaledPage::layoutChild(QWidget *child)
{
    QRectF box = child->property(kDesignRect).toRect();
    if (const auto *element = dynamic_cast<const DesignPainted *>(child))
        box = box.marginsAdded(element->designOverhang());

    // Round the edges, not the size, so that neighbouring boxes stay flush.
    const qreal s = scale();
    const QPointF o = origin();
    const int left = qRound(o.x() + box.left() * s);
    const int top = qRound(o.y() + box.top() * s);
    const int right = qRound(o.x() + (box.left() + box.width()) * s);
    const int bottom = qRound(o.y() + (box.top() + box.height()) * s);
    child->setGeometry(left, top, qMax(1, right - left), qMax(1, bottom - top));

    const QVariant designFont = child->property(kDesignFontPixelSize);
    if (designFont.isValid() && designFont.toInt() > 0) {
        QFont font = child->font();
        const int pixels = qMax(1, qRound(designFont.toInt() * s));
        if (font.pixelSize() != pixels) {
            font.setPixelSize(pixels);
            child->setFont(font);
        }
    }
}

} // namespace quenlo
