/*
 * Draws one image centred in the widget, as large as fits inside the margins. The setters store
 * state and request a repaint; painting works out the target and rescales only when no cached copy
 * matches. A new image, new margins or a resize drops that copy.
 */
#include "document_viewer/pictureview.h"

#include <QPainter>

namespace quenlo {

PictureView::PictureView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PictureView::setImage(const QImage &image)
{
    // Smooth scaling works on a 32-bit copy of the whole picture, on every resize: a huge scan
    // is brought down once to a size that is still far above any screen.
    constexpr int kLargestSide = 8192;
    if (image.width() > kLargestSide || image.height() > kLargestSide)
        m_image = image.scaled(kLargestSide, kLargestSide, Qt::KeepAspectRatio, Qt::FastTransformation);
    else
        m_image = image;
    // Painting compares sizes only, so without this a new image with the same target size would
    // leave the old one showing.
    m_scaled = QPixmap();
    update();
}

void PictureView::clear()
{
    setImage(QImage());
}

void PictureView::setBackground(std::optional<QColor> colour)
{
    m_background = colour;
    update();
}

void PictureView::setMargins(int horizontal, int vertical)
{
    m_marginX = std::max(0, horizontal);
    m_marginY = std::max(0, vertical);
    m_scaled = QPixmap();
    update();
}

QRect PictureView::targetRect() const
{
    const QRect area = rect().adjusted(m_marginX, m_marginY, -m_marginX, -m_marginY);
    if (m_image.isNull() || area.isEmpty())
        return {};
    const QSize size = m_image.size().scaled(area.size(), Qt::KeepAspectRatio);
    // An 8000x2 image in an area 1000 wide scales to height 0; raising it to 1 keeps it visible.
    QRect target(QPoint(), size.expandedTo(QSize(1, 1)));
    target.moveCenter(area.center());
    return target;
}

void PictureView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_background)
        painter.fillRect(rect(), *m_background);
    const QRect target = targetRect();
    if (target.isEmpty())
        return;
    const QSize pixels = target.size() * devicePixelRatioF();
    if (m_scaled.isNull() || m_scaled.size() != pixels) {
        // targetRect() has kept the proportions already; fitting again could round to another
        // size, and the check above would then rescale on every paint.
        m_scaled = QPixmap::fromImage(m_image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        m_scaled.setDevicePixelRatio(devicePixelRatioF());
    }
    painter.drawPixmap(target.topLeft(), m_scaled);
}

void PictureView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_scaled = QPixmap();
}

} // namespace quenlo
