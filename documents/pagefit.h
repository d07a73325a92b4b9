#pragma once
// How big a page is on screen. The page view lays its pages out with these sizes and the
// render process renders page one with them before the view exists, so both must agree to
// the pixel: one formula, here.
#include <QSize>
#include <QSizeF>

namespace quenlo {

enum class FitMode {
    Width,   // each page as wide as the view (the default and custom layouts)
    Whole,   // each page whole inside the view (fit pages in window)
    Natural, // the size the document gives, at the screen's resolution
};

struct PageFit {
    FitMode mode = FitMode::Width;
    QSize viewport;          // the view's visible area, logical pixels
    int marginX = 4;         // left and right of every page
    int marginY = 4;         // above the first page, between pages, below the last
    qreal pixelRatio = 1;    // device pixels per logical pixel
    qreal dotsPerPoint = 1;  // logical pixels per PDF point at zoom 1 (logical dpi / 72)

    bool operator==(const PageFit &) const = default;
};

// The logical size of a page of this size in points (pictures: in pixels) at zoom 1 (fitted);
// zoom multiplies it. Never empty for a page of positive size.
QSizeF fittedPageSize(QSizeF points, const PageFit &fit);
// The device-pixel size of the whole page's image at this zoom.
QSize pagePixelSize(QSizeF points, const PageFit &fit, qreal zoom = 1);

} // namespace quenlo
