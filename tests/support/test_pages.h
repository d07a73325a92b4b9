#pragma once
// Page images drawn by tests and benchmarks in place of the render process.
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

namespace quenlo::testpages {

// Each pixel says where it lies: red is the page number, green and blue how far across and
// down the whole page (0..255), so a grab of the view tells which spot of which page is where.
// `red` other than -1 replaces the page number, to tell one set of images from another.
inline QImage coded(int page, QSize pageSize, QRect clip, int red = -1)
{
    const QRect part = clip.isNull() ? QRect(QPoint(0, 0), pageSize) : clip;
    QImage image(part.size(), QImage::Format_RGB32);
    for (int y = 0; y < part.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const int blue = int(qint64(part.y() + y) * 256 / pageSize.height());
        for (int x = 0; x < part.width(); ++x)
            line[x] = qRgb(red >= 0 ? red : page % 256, int(qint64(part.x() + x) * 256 / pageSize.width()), blue);
    }
    return image;
}

struct Spot {
    int page = -1; // -1: no coded pixel (white, the edge, the background)
    qreal fx = 0;
    qreal fy = 0;
};

inline Spot decode(QRgb pixel)
{
    if (qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255)
        return {};
    return {qRed(pixel), (qGreen(pixel) + 0.5) / 256.0, (qBlue(pixel) + 0.5) / 256.0};
}

// A technical drawing of sorts: a fine grid, a frame, a title block and the page number, with
// the grid labelled in tenths of the page, for benchmarks and screenshots.
inline QImage drawing(int page, QSize pageSize, QRect clip)
{
    const QRect part = clip.isNull() ? QRect(QPoint(0, 0), pageSize) : clip;
    QImage image(part.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-part.topLeft());
    const qreal w = pageSize.width();
    const qreal h = pageSize.height();
    const qreal fine = w / 100;
    painter.setPen(QPen(QColor(200, 220, 240), std::max<qreal>(1, w / 4000)));
    for (int i = 1; i < 100; ++i) {
        if (i * fine < part.left() - 2 || i * fine > part.right() + 2)
            continue;
        painter.drawLine(QPointF(i * fine, 0), QPointF(i * fine, h));
    }
    for (int i = 1; i * fine < h; ++i) {
        if (i * fine < part.top() - 2 || i * fine > part.bottom() + 2)
            continue;
        painter.drawLine(QPointF(0, i * fine), QPointF(w, i * fine));
    }
    painter.setPen(QPen(QColor(60, 90, 150), std::max<qreal>(1, w / 1500)));
    QFont font;
    font.setPixelSize(std::max(6, int(w / 90)));
    painter.setFont(font);
    for (int i = 1; i < 10; ++i) {
        painter.drawLine(QPointF(i * w / 10, 0), QPointF(i * w / 10, h));
        painter.drawLine(QPointF(0, i * h / 10), QPointF(w, i * h / 10));
        for (int j = 1; j < 10; ++j) {
            const QPointF at(i * w / 10 + w / 300, j * h / 10 - h / 300);
            if (part.adjusted(-int(w / 20), -int(h / 20), int(w / 20), int(h / 20)).contains(at.toPoint()))
                painter.drawText(at, QStringLiteral("%1.%2").arg(i).arg(j));
        }
    }
    // A part drawn in the middle: circles and a bolt circle, as a drawing would have.
    painter.setPen(QPen(Qt::black, std::max<qreal>(1, w / 800)));
    const QPointF centre(w / 2, h / 2);
    painter.drawEllipse(centre, h / 4, h / 4);
    painter.drawEllipse(centre, h / 10, h / 10);
    for (int i = 0; i < 8; ++i) {
        QTransform turn;
        turn.translate(centre.x(), centre.y());
        turn.rotate(45.0 * i);
        painter.drawEllipse(turn.map(QPointF(h / 6, 0)), h / 60, h / 60);
    }
    painter.setPen(QPen(Qt::black, std::max<qreal>(2, w / 400)));
    painter.drawRect(QRectF(w / 60, w / 60, w - w / 30, h - w / 30));
    const QRectF title(w * 0.62, h - w / 60 - h * 0.12, w * 0.38 - w / 60, h * 0.12);
    painter.drawRect(title);
    font.setPixelSize(std::max(8, int(h * 0.04)));
    painter.setFont(font);
    painter.drawText(title, Qt::AlignCenter, QStringLiteral("Blatt %1").arg(page + 1));
    return image;
}

} // namespace quenlo::testpages
