#pragma once
// Page one first. The PDF view asks for the visible pages in no fixed order, so page one of a
// drawing could wait behind two other pages of 50-100 ms each; and a drawing tapped again
// would be rendered anew. The viewer asks for page one itself, before the view does, at the
// size the view will ask for, and keeps page one of the drawings shown lately.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMargins>
#include <QSize>

namespace quenlo {

// What the view's size for a page follows from.
struct PageGeometry {
    QSize viewport;
    int zoomMode = 0; // QPdfView::ZoomMode
    qreal zoomFactor = 1;
    QMargins margins;
    int spacing = 0;
    qreal pixelRatio = 1;
    qreal screenResolution = 1; // the primary screen's logical dots per inch / 72
};

// The pixel size the PDF view (Qt 6.4, pages one below the other) asks its renderer for, for
// a page of this size in points.
QSize requestedPageSize(QSizeF points, const PageGeometry &geometry);

class FirstPages
{
public:
    explicit FirstPages(qint64 budgetBytes = 16LL * 1024 * 1024) : m_budget(budgetBytes) {}

    void remember(const QByteArray &hash, const QImage &page);
    // Page one of these bytes rendered at this size; null when it is not kept.
    QImage find(const QByteArray &hash, QSize size);
    void clear() { m_entries.clear(); }

private:
    struct Entry {
        QByteArray hash;
        QImage page;
    };
    qint64 m_budget;
    QList<Entry> m_entries; // most recently used last
};

} // namespace quenlo
