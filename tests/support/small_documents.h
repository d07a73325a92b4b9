#pragma once
// Small documents made in the test, for the viewer and its conversion cache.
#include <QBuffer>
#include <QByteArray>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

// A PDF of `pages` pages without margins, at 72 units an inch (a unit is a point): `draw` paints
// each page with (painter, page rectangle, page number).
template <typename Draw>
QByteArray drawnPdf(const QPageSize &size, int pages, Draw draw,
                    QPageLayout::Orientation orientation = QPageLayout::Portrait)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(size);
    writer.setPageOrientation(orientation);
    writer.setPageMargins(QMarginsF());
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        draw(painter, painter.viewport(), page);
    }
    painter.end();
    return bytes;
}

inline QByteArray makePdf(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A6));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        painter.fillRect(painter.viewport().adjusted(20, 20, -20, -20), Qt::black);
    }
    painter.end();
    return bytes;
}

inline QByteArray rtf(const QByteArray &text)
{
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Sans;}}\\f0 " + text + "\\par}";
}
