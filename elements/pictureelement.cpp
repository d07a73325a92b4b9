#include "elements/pictureelement.h"

#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace quenlo {

struct PictureSource::Private {
    std::unique_ptr<QSvgRenderer> svg;
    QImage image;
};

PictureSource::PictureSource(const QString &path) : d(std::make_unique<Private>())
{
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
        d->svg = std::make_unique<QSvgRenderer>(path);
        if (!d->svg->isValid())
            d->svg.reset();
        return;
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    d->image = reader.read();
}

PictureSource::~PictureSource() = default;

bool PictureSource::isValid() const
{
    return d->svg || !d->image.isNull();
}

QSizeF PictureSource::naturalSize() const
{
    if (d->svg)
        return d->svg->viewBoxF().size();
    return d->image.size();
}

void PictureSource::paint(QPainter *painter, const QRectF &target) const
{
    const QSizeF natural = naturalSize();
    if (natural.isEmpty() || target.isEmpty())
        return;
    const QSizeF fitted = natural.scaled(target.size(), Qt::KeepAspectRatio);
    const QRectF where(target.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (d->svg)
        d->svg->render(painter, where);
    else
        painter->drawImage(where, d->image);
    painter->restore();
}

PictureElement::PictureElement(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

PictureElement::~PictureElement() = default;

bool PictureElement::setPicture(const QString &path)
{
    m_path = path;
    m_source = std::make_unique<PictureSource>(path);
    update();
    return m_source->isValid();
}

bool PictureElement::hasPicture() const
{
    return m_source && m_source->isValid();
}

void PictureElement::paintEvent(QPaintEvent *)
{
    if (!hasPicture())
        return;
    QPainter painter(this);
    m_source->paint(&painter, rect());
}

} // namespace quenlo
