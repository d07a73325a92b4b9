#include "elements/pictureelement.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#ifndef QUENLO_PICTURES_PNG
#include <QSvgRenderer>
#endif

namespace quenlo {

struct PictureSource::Private {
#ifndef QUENLO_PICTURES_PNG
    std::unique_ptr<QSvgRenderer> svg;
#endif
    // A bitmap, or the renderings of a drawing, smallest first.
    QList<QImage> images;
};

#ifdef QUENLO_PICTURES_PNG
namespace {

// Without Qt SVG a drawing X.svg comes as the PNGs png/X/<size>.png beside it, rendered at build
// time (cmake/QuenloPictures.cmake).
QList<QImage> renderings(const QString &svgPath)
{
    const QFileInfo drawing(svgPath);
    const QDir folder(drawing.path() + QStringLiteral("/png/") + drawing.completeBaseName());
    QList<QImage> images;
    for (const QString &name : folder.entryList({QStringLiteral("*.png")}, QDir::Files)) {
        QImage image(folder.filePath(name));
        if (!image.isNull())
            images.append(image);
    }
    std::sort(images.begin(), images.end(),
              [](const QImage &a, const QImage &b) { return a.width() < b.width(); });
    return images;
}

} // namespace
#endif

PictureSource::PictureSource(const QString &path) : d(std::make_unique<Private>())
{
    if (path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
#ifdef QUENLO_PICTURES_PNG
        d->images = renderings(path);
        if (d->images.isEmpty())
            qWarning("No rendered picture for %s", qUtf8Printable(path));
#else
        d->svg = std::make_unique<QSvgRenderer>(path);
        if (!d->svg->isValid())
            d->svg.reset();
#endif
        return;
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (!image.isNull())
        d->images.append(image);
}

PictureSource::~PictureSource() = default;

bool PictureSource::isValid() const
{
#ifndef QUENLO_PICTURES_PNG
    if (d->svg)
        return true;
#endif
    return !d->images.isEmpty();
}

QSizeF PictureSource::naturalSize() const
{
#ifndef QUENLO_PICTURES_PNG
    if (d->svg)
        return d->svg->viewBoxF().size();
#endif
    return d->images.isEmpty() ? QSizeF() : QSizeF(d->images.constLast().size());
}

QImage PictureSource::imageFor(QSizeF devicePixels) const
{
    // Scaling down from the next larger rendering keeps edges sharp; scaling up would blur them.
    for (const QImage &image : d->images) {
        if (image.width() + 0.5 >= devicePixels.width() && image.height() + 0.5 >= devicePixels.height())
            return image;
    }
    return d->images.isEmpty() ? QImage() : d->images.constLast();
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
#ifndef QUENLO_PICTURES_PNG
    if (d->svg) {
        d->svg->render(painter, where);
        painter->restore();
        return;
    }
#endif
    // The device transform includes the screen's pixel ratio: the box in real pixels.
    painter->drawImage(where, imageFor(painter->deviceTransform().mapRect(where).size()));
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
