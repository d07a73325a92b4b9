#pragma once
// The benchmarks' drawing: a PDF like a machine drawing, A3 landscape at 300 dpi. 200 pages make
// about 22 MB.
#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRandomGenerator>

namespace quenlo::bench {

constexpr int kStrokesPerPage = 6000;
constexpr int kPhotoSide = 180;

// A drawing-like PDF: frame and title block, thousands of short strokes and circles,
// dimension texts and a photo on every page.
inline QByteArray drawingPdf(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A3));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setResolution(300);
    QPainter painter(&writer);
    QRandomGenerator random(4711);
    QImage photo(kPhotoSide, kPhotoSide, QImage::Format_RGB32);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        const QRect area = painter.viewport().adjusted(60, 60, -60, -60);
        painter.setPen(QPen(Qt::black, 8));
        painter.drawRect(area);
        painter.drawRect(QRect(area.right() - 1800, area.bottom() - 500, 1800, 500));
        painter.fillRect(QRect(area.left() + 300, area.top() + 300, 900, 600), Qt::black);

        QPainterPath strokes;
        for (int i = 0; i < kStrokesPerPage; ++i) {
            const QPointF from(area.left() + random.bounded(area.width()), area.top() + random.bounded(area.height()));
            strokes.moveTo(from);
            strokes.lineTo(from + QPointF(random.bounded(-60, 60), random.bounded(-60, 60)));
        }
        for (int i = 0; i < kStrokesPerPage / 20; ++i)
            strokes.addEllipse(QPointF(area.left() + random.bounded(area.width()), area.top() + random.bounded(area.height())),
                               20 + random.bounded(60), 20 + random.bounded(60));
        painter.setPen(QPen(QColor(40, 40, 40), 3));
        painter.drawPath(strokes);

        QFont font = painter.font();
        font.setPixelSize(40);
        painter.setFont(font);
        for (int i = 0; i < 60; ++i)
            painter.drawText(QPointF(area.left() + random.bounded(area.width() - 300), area.top() + 50 + random.bounded(area.height() - 100)),
                             QStringLiteral("Ø%1 ±0,0%2").arg(random.bounded(5, 200)).arg(random.bounded(1, 9)));
        painter.drawText(QPoint(area.right() - 1700, area.bottom() - 300), QStringLiteral("Blatt %1 von %2").arg(page + 1).arg(pages));

        for (int y = 0; y < photo.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
        }
        painter.drawImage(QRect(area.right() - 2000, area.top() + 100, 1200, 1200), photo);
    }
    painter.end();
    return bytes;
}

} // namespace quenlo::bench
