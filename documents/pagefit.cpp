/*
 * Scales a page to its fitted logical size, then to whole device pixels.
 */
#include "documents/pagefit.h"

#include <algorithm>
#include <cmath>

namespace quenlo {

QSizeF fittedPageSize(QSizeF points, const PageFit &fit)
{
    // Negated so that NaN lands here too; the divisions below need sizes above zero.
    if (!(points.width() > 0) || !(points.height() > 0))
        return {1, 1};
    // Margins wider than the view leave 1, keeping the scale positive; 808 less two margins of 4
    // leaves 800, so a 400-point width doubles.
    const qreal width = std::max(1, fit.viewport.width() - 2 * fit.marginX);
    const qreal height = std::max(1, fit.viewport.height() - 2 * fit.marginY);
    qreal scale = 1;
    switch (fit.mode) {
    case FitMode::Width:
        scale = width / points.width();
        break;
    case FitMode::Whole:
        scale = std::min(width / points.width(), height / points.height());
        break;
    case FitMode::Natural:
        scale = fit.dotsPerPoint > 0 ? fit.dotsPerPoint : 1;
        break;
    }
    return {std::max<qreal>(1, points.width() * scale), std::max<qreal>(1, points.height() * scale)};
}

QSize pagePixelSize(QSizeF points, const PageFit &fit, qreal zoom)
{
    const QSizeF logical = fittedPageSize(points, fit);
    const qreal factor = std::max<qreal>(0.01, zoom) * (fit.pixelRatio > 0 ? fit.pixelRatio : 1);
    // Rounds only after zoom and pixel ratio, so no rounding error gets multiplied.
    return {std::max(1, int(std::lround(logical.width() * factor))),
            std::max(1, int(std::lround(logical.height() * factor)))};
}

} // namespace quenlo
