/*
 * Computes a page's pixel size from the view's geometry, and keeps rendered pages by hash and
 * exact pixel size within a byte budget, dropping the least recently used first.
 */
#include "document_viewer/firstpages.h"

#include <QPdfView>

namespace quenlo {

QSize requestedPageSize(QSizeF points, const PageGeometry &g)
{
    QSize size = QSizeF(points * g.screenResolution).toSize();
    switch (QPdfView::ZoomMode(g.zoomMode)) {
    case QPdfView::ZoomMode::Custom:
        size = QSizeF(points * g.screenResolution * g.zoomFactor).toSize();
        break;
    case QPdfView::ZoomMode::FitToWidth:
        // Scales the already rounded size: 595 x 842 in a viewport 1000 wide with side margins of
        // 6 becomes 988 x 1398.
        if (size.width() > 0)
            size *= qreal(g.viewport.width() - g.margins.left() - g.margins.right()) / qreal(size.width());
        break;
    case QPdfView::ZoomMode::FitInView:
        size = size.scaled(g.viewport + QSize(-g.margins.left() - g.margins.right(), -g.spacing), Qt::KeepAspectRatio);
        break;
    }
    return size * g.pixelRatio;
}

void FirstPages::remember(const QByteArray &hash, const QImage &page)
{
    // A page over the whole budget would push out every other entry and then itself.
    if (hash.isEmpty() || page.isNull() || page.sizeInBytes() > m_budget)
        return;
    m_entries.removeIf([&](const Entry &e) { return e.hash == hash && e.page.size() == page.size(); });
    m_entries.append({hash, page});
    qint64 used = 0;
    for (const Entry &e : std::as_const(m_entries))
        used += e.page.sizeInBytes();
    // Ends before the list is empty, since the page just appended fits the budget alone.
    while (used > m_budget) {
        used -= m_entries.first().page.sizeInBytes();
        m_entries.removeFirst();
    }
}

QImage FirstPages::find(const QByteArray &hash, QSize size)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).hash == hash && m_entries.at(i).page.size() == size) {
            // A hit moves to the end, away from eviction at the front.
            m_entries.move(i, m_entries.size() - 1);
            return m_entries.last().page;
        }
    }
    return {};
}

} // namespace quenlo
