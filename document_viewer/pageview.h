#pragma once
// The pages of a document, one below the other, as images the render process made. Reading
// only: pages move with the finger (kinetic), two fingers zoom around their midpoint (from fit
// up to 8x), a double tap zooms in at the spot and back to fit, Ctrl+wheel and +/- do the same
// for a mouse or keyboard. While the zoom moves, the images at hand are scaled; when it rests,
// sharp images of the visible part are asked for (pageWanted) at the new zoom. A small
// "Seite n / N" shows on documents of more than one page. The view never renders anything
// itself.
#include "documents/pagefit.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <optional>

namespace quenlo {

class PageView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    static constexpr qreal kMaxZoom = 8;
    // Zoom a double tap goes to from fit.
    static constexpr qreal kTapZoom = 2.5;
    // One step of +/- or of a wheel notch with Ctrl.
    static constexpr qreal kZoomStep = 1.25;
    // A page image larger than this (device pixels) is asked for in tiles of kTileSize.
    static constexpr qint64 kWholePagePixels = 4 * 1024 * 1024;
    static constexpr int kTileSize = 1024;
    // The images kept; those on screen at the present zoom are never dropped.
    static constexpr qint64 kImageBudget = 64 * 1024 * 1024;
    // How long the zoom must rest before sharp images are asked for.
    static constexpr int kZoomRestMs = 120;

    explicit PageView(QWidget *parent = nullptr);
    ~PageView() override;

    void setFitMode(FitMode mode);
    FitMode fitMode() const;
    void setSpacing(int horizontal, int vertical); // margins around pages and the gap between them
    void setBackground(std::optional<QColor> colour); // std::nullopt: what lies behind shows
    std::optional<QColor> background() const;

    // What page one must be rendered for to be shown as it comes, at the view's present size.
    PageFit pageFit() const;

    // Shows a document: its page sizes in points (a picture: pixels) and page one rendered for
    // pageFit(). Zoom back to fit, scrolled to the top. Other pages are asked for as needed.
    void setPages(const QList<QSizeF> &pageSizes, const QImage &pageOne);
    void clear();
    int pageCount() const;
    // The page at the middle of the view (0-based), 0 without pages. Near either end of the
    // document the spot looked at slides to the view's edge, so the first and the last page
    // are each current once scrolled to.
    int currentPage() const;

    // 1 is fit; kMaxZoom at most. The anchor (viewport coordinates) stays over the same spot of
    // the document.
    qreal zoom() const;
    void setZoom(qreal zoom, QPointF anchor);
    // Where a page lies now, in viewport coordinates (for tests and the page indicator).
    QRectF pageRect(int page) const;

    // Answers to pageWanted: the image for that request, or a German message shown on the page
    // in place of its content. Answers to requests no longer current are ignored: those of an
    // older zoom or document, and those of pages scrolled out of view (asked again when they
    // come back).
    void setPageImage(quint64 request, const QImage &image);
    void setPageFailed(quint64 request, const QString &message);

    // Bytes of the page images held now.
    qint64 imageBytes() const;
    // True while fingers are on the pages or the zoom has not yet rested.
    bool isMoving() const;

signals:
    // An image is wanted for this page, `pageSize` the whole page in device pixels at the zoom
    // now, `clip` the part of it wanted (null: all of it). Every request has a new number.
    void pageWanted(quint64 request, int page, QSize pageSize, QRect clip);
    void zoomChanged(qreal zoom);

protected:
    bool viewportEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    struct Private;
    Private *d;
};

} // namespace quenlo
