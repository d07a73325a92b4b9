#pragma once
// A picture (SVG or any format Qt reads) scaled to fit its box, keeping its proportions.
#include "elements/scaledpage.h"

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

// Loads an SVG or bitmap once and paints it centred in a rectangle, proportions kept.
class PictureSource
{
public:
    explicit PictureSource(const QString &path);
    ~PictureSource();
    bool isValid() const;
    QSizeF naturalSize() const;
    void paint(QPainter *painter, const QRectF &target) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace quenlo
