#pragma once
// A picture (SVG or any format Qt reads) scaled to fit its box, keeping its proportions.
#include "elements/scaledpage.h"

#include <QImage>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <memory>

namespace quenlo {

class PictureSource;

class PictureElement : public QWidget, public DesignPainted
{
    Q_OBJECT
public:
    explicit PictureElement(QWidget *parent = nullptr);
    ~PictureElement() override;

    // A resource or file path; false when nothing readable is there (the box stays empty).
    bool setPicture(const QString &path);
    QString picture() const { return m_path; }
    bool hasPicture() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_path;
    std::unique_ptr<PictureSource> m_source;
};

// Loads an SVG or bitmap once and paints it centred in a rectangle, proportions kept. Built
// without Qt SVG (QUENLO_PICTURES_PNG) a drawing is a set of PNGs rendered at build time.
class PictureSource
{
public:
    explicit PictureSource(const QString &path);
    ~PictureSource();
    bool isValid() const;
    QSizeF naturalSize() const;
    void paint(QPainter *painter, const QRectF &target) const;
    // The bitmap drawn for a box of that many device pixels: for a drawing without Qt SVG the
    // smallest rendering that covers it, else the largest.
    QImage imageFor(QSizeF devicePixels) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace quenlo
