#pragma once
// How far two renderings of the same page differ, for the tests that compare engines, parts
// and wholes.
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace quenlo::testing {

// Where an engine draws nothing it may leave the image transparent; the render process puts
// pages on white.
inline QImage onWhite(const QImage &image)
{
    QImage paper(image.size(), QImage::Format_RGB32);
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, image);
    painter.end();
    return paper;
}

// Share of pixels whose colour differs by more than a rounding step: parts of a page rendered on
// their own may differ from the whole in the anti-aliasing of an edge, never in what is drawn.
inline double differingShare(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    const QImage x = onWhite(a);
    const QImage y = onWhite(b);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d = std::max({std::abs(qRed(p[col]) - qRed(q[col])), std::abs(qGreen(p[col]) - qGreen(q[col])),
                                    std::abs(qBlue(p[col]) - qBlue(q[col]))});
            differing += d > 48;
        }
    }
    return double(differing) / (double(x.width()) * x.height());
}

} // namespace quenlo::testing
