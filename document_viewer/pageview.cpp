#include "document_viewer/pageview.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QScroller>
#include <QScrollerProperties>
#include <QStyleHints>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quenlo {

namespace {

// Scrolling settles faster than a zoom: the pages flying past are not worth asking for.
constexpr int kScrollRestMs = 50;
// A tap may wander this far and still be a tap.
constexpr qreal kTapSlop = 24;
constexpr qreal kMessagePointSize = 16;

qreal clampZoom(qreal zoom)
{
    if (!(zoom > 1.001))
        return 1;
    return std::min(zoom, PageView::kMaxZoom);
}

QRect wholePage(QSize pageSize)
{
    return QRect(QPoint(0, 0), pageSize);
}

// A spot of the document: a page and where on it, as fractions of its size (outside 0..1 in
// the margins), so it can be found again at any zoom and view size.
struct DocPoint {
    int page = 0;
    qreal fx = 0;
    qreal fy = 0;
};

struct Piece {
    int page = 0;
    QSize pageSize; // the whole page's pixels this image was rendered for
    QRect clip;     // its part of that page
    QImage image;
    quint64 used = 0;
};

struct Wanted {
    int page = 0;
    QSize pageSize;
    QRect clip;
    bool fit = false; // the page at zoom 1: kept as the fallback while zoomed
};

} // namespace

struct PageView::Private {
    PageView *q = nullptr;
    FitMode mode = FitMode::Width;
    int marginX = 4;
    int marginY = 4;
    std::optional<QColor> background;

    QList<QSizeF> sizes;  // points
    QList<QSizeF> fitted; // logical pixels at zoom 1
    QList<qreal> tops;    // content y of each page at the present zoom
    qreal widest = 0;
    qreal laidWidth = 0; // the viewport width the layout was made for
    qreal zoom = 1;

    std::vector<Piece> pieces;
    qint64 bytes = 0;
    quint64 useClock = 0;
    QHash<quint64, Wanted> pending;
    QHash<int, QString> failed;
    quint64 lastRequest = 0;
    // A new document while requests go out (from a slot of pageWanted) ends the round.
    quint64 documentSerial = 0;
    quint64 roundSerial = 0;
    qreal requestedZoom = 1;

    QTimer restTimer;
    bool moving = false; // the zoom is changing: images are scaled roughly, nothing is asked for
    QLabel *indicator = nullptr;

    // touch
    bool pinching = false;
    qreal pinchDistance = 1;
    qreal pinchZoom = 1;
    DocPoint pinchAnchor;
    bool tapCandidate = false;
    QPointF tapStart;
    ulong lastTapTime = 0;
    QPointF lastTapPos;
    bool haveLastTap = false;
    bool caughtScroll = false; // the finger now down stopped a kinetic scroll
    QScroller::State lastScrollerState = QScroller::Inactive;
    QElapsedTimer mouseClock;

    int hValue() const { return q->horizontalScrollBar()->value(); }
    int vValue() const { return q->verticalScrollBar()->value(); }
    QSize viewSize() const { return q->viewport()->size(); }

    QSizeF pageSize(int page) const { return fitted.at(page) * zoom; }

    QRectF contentRect(int page) const
    {
        const QSizeF size = pageSize(page);
        const qreal x = std::max(marginX + (widest - size.width()) / 2, (laidWidth - size.width()) / 2);
        return QRectF(QPointF(x, tops.at(page)), size);
    }

    QRectF viewRect(int page) const { return contentRect(page).translated(-hValue(), -vValue()); }

    void relayout()
    {
        const PageFit fit = q->pageFit();
        fitted.clear();
        tops.clear();
        widest = 0;
        qreal y = marginY;
        for (const QSizeF &points : std::as_const(sizes)) {
            const QSizeF size = fittedPageSize(points, fit);
            fitted.append(size);
            tops.append(y);
            y += size.height() * zoom + marginY;
            widest = std::max(widest, size.width() * zoom);
        }
        laidWidth = fit.viewport.width();
        const qreal contentWidth = widest + 2 * marginX;
        const qreal contentHeight = sizes.isEmpty() ? 0 : y;
        const QSize view = fit.viewport;
        q->horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentWidth - view.width()))));
        q->verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentHeight - view.height()))));
        q->horizontalScrollBar()->setPageStep(std::max(1, view.width()));
        q->verticalScrollBar()->setPageStep(std::max(1, view.height()));
        q->horizontalScrollBar()->setSingleStep(40);
        q->verticalScrollBar()->setSingleStep(40);
    }

    // The page nearest to a content y.
    int pageAtContentY(qreal y) const
    {
        if (tops.isEmpty())
            return 0;
        const auto after = std::upper_bound(tops.begin(), tops.end(), y);
        int page = int(after - tops.begin()) - 1;
        if (page < 0)
            return 0;
        // In the gap below a page: the nearer of the two.
        const qreal bottom = tops.at(page) + pageSize(page).height();
        if (y > bottom && page + 1 < tops.size() && y - bottom > tops.at(page + 1) - y)
            ++page;
        return page;
    }

    DocPoint docPointAt(QPointF viewPoint) const
    {
        DocPoint point;
        if (sizes.isEmpty())
            return point;
        const QPointF content = viewPoint + QPointF(hValue(), vValue());
        point.page = pageAtContentY(content.y());
        const QRectF rect = contentRect(point.page);
        point.fx = (content.x() - rect.x()) / rect.width();
        point.fy = (content.y() - rect.y()) / rect.height();
        return point;
    }

    // Puts a document spot under a viewport point, as far as the scroll range allows.
    void place(const DocPoint &point, QPointF viewPoint)
    {
        if (sizes.isEmpty())
            return;
        const QRectF rect = contentRect(point.page);
        const QPointF content(rect.x() + point.fx * rect.width(), rect.y() + point.fy * rect.height());
        q->horizontalScrollBar()->setValue(int(std::lround(content.x() - viewPoint.x())));
        q->verticalScrollBar()->setValue(int(std::lround(content.y() - viewPoint.y())));
    }

    void applyZoom(qreal wanted, const DocPoint &point, QPointF viewPoint)
    {
        const qreal next = clampZoom(wanted);
        const bool changed = next != zoom;
        zoom = next;
        relayout();
        place(point, viewPoint);
        q->viewport()->update();
        updateIndicator();
        if (changed) {
            moving = true;
            rest(kZoomRestMs);
            emit q->zoomChanged(zoom);
        }
    }

    void stepZoom(qreal factor, QPointF viewPoint)
    {
        applyZoom(zoom * factor, docPointAt(viewPoint), viewPoint);
    }

    void toggleZoom(QPointF viewPoint)
    {
        applyZoom(zoom > 1 ? 1 : kTapZoom, docPointAt(viewPoint), viewPoint);
    }

    // Asks for images once nothing has moved for `ms`; a later change restarts the wait.
    void rest(int ms)
    {
        if (restTimer.isActive())
            ms = std::max(ms, restTimer.remainingTime());
        restTimer.start(ms);
    }

    void rested()
    {
        if (pinching)
            return; // the fingers' release starts the wait again
        const bool wasMoving = moving;
        moving = false;
        requestImages();
        if (wasMoving)
            q->viewport()->update(); // smooth scaling again
    }

    std::pair<int, int> visiblePages() const
    {
        if (sizes.isEmpty())
            return {0, -1};
        const qreal top = vValue();
        const qreal bottom = top + viewSize().height();
        int first = pageAtContentY(top);
        if (first > 0 && tops.at(first) > top)
            --first;
        while (first < sizes.size() - 1 && tops.at(first) + pageSize(first).height() < top)
            ++first;
        int last = first;
        while (last + 1 < sizes.size() && tops.at(last + 1) < bottom)
            ++last;
        return {first, last};
    }

    Piece *findPiece(int page, QSize pageSize, QRect clip)
    {
        for (Piece &piece : pieces) {
            if (piece.page == page && piece.pageSize == pageSize && piece.clip.contains(clip))
                return &piece;
        }
        return nullptr;
    }

    bool isPending(int page, QSize pageSize, QRect clip) const
    {
        for (const Wanted &wanted : pending) {
            if (wanted.page == page && wanted.pageSize == pageSize && wanted.clip == clip)
                return true;
        }
        return false;
    }

    void want(int page, QSize pageSize, QRect clip, bool fit)
    {
        if (roundSerial != documentSerial || failed.contains(page))
            return;
        const QRect part = clip.isNull() ? wholePage(pageSize) : clip;
        if (Piece *piece = findPiece(page, pageSize, part)) {
            piece->used = ++useClock;
            return;
        }
        if (isPending(page, pageSize, part))
            return;
        const quint64 request = ++lastRequest;
        pending.insert(request, Wanted{page, pageSize, part, fit});
        // The answer may come at once, from inside this signal.
        emit q->pageWanted(request, page, pageSize, clip);
    }

    // The part of a page on screen, in the pixels of its image at `pixels`.
    QRect visiblePart(int page, QSize pixels) const
    {
        const QRectF rect = viewRect(page);
        const QRectF seen = rect.intersected(QRectF(QPointF(0, 0), QSizeF(viewSize())));
        if (seen.isEmpty())
            return {};
        const qreal scale = pixels.width() / rect.width();
        const QRectF inPage((seen.x() - rect.x()) * scale, (seen.y() - rect.y()) * scale, seen.width() * scale,
                            seen.height() * scale);
        return inPage.toAlignedRect().intersected(wholePage(pixels));
    }

    void wantAtZoom(int page, const PageFit &fit, bool visible)
    {
        if (roundSerial != documentSerial)
            return;
        const QSize pixels = pagePixelSize(sizes.at(page), fit, zoom);
        if (qint64(pixels.width()) * pixels.height() <= kWholePagePixels) {
            want(page, pixels, QRect(), zoom == 1);
            return;
        }
        if (!visible)
            return; // too big to read ahead whole; its tiles come when it shows
        const QRect part = visiblePart(page, pixels);
        if (part.isEmpty())
            return;
        for (int y = part.top() / kTileSize * kTileSize; y <= part.bottom(); y += kTileSize) {
            for (int x = part.left() / kTileSize * kTileSize; x <= part.right(); x += kTileSize)
                want(page, pixels, QRect(x, y, kTileSize, kTileSize).intersected(wholePage(pixels)), false);
        }
    }

    void requestImages()
    {
        if (sizes.isEmpty() || pinching || moving)
            return;
        const PageFit fit = q->pageFit();
        roundSerial = documentSerial;
        if (zoom != requestedZoom) {
            // Images on their way for another zoom would only be scaled again: forget them.
            for (auto it = pending.begin(); it != pending.end();) {
                if (!it->fit)
                    it = pending.erase(it);
                else
                    ++it;
            }
            requestedZoom = zoom;
        }
        const auto [first, last] = visiblePages();
        if (last < first)
            return;
        // Requests for pages scrolled away are forgotten: one left unanswered would otherwise keep
        // its page blank for good, and the list would grow with every page passed.
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->page < first - 1 || it->page > last + 1)
                it = pending.erase(it);
            else
                ++it;
        }
        // Nearest the middle of the view first.
        QList<int> order;
        for (int page = first; page <= last; ++page)
            order.append(page);
        const qreal middle = vValue() + viewSize().height() / 2.0;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const auto distance = [&](int page) {
                const QRectF rect = contentRect(page);
                return std::abs(rect.center().y() - middle);
            };
            return distance(a) < distance(b);
        });
        for (int page : std::as_const(order)) {
            if (roundSerial != documentSerial)
                return;
            if (zoom > 1)
                want(page, pagePixelSize(sizes.at(page), fit, 1), QRect(), true);
            wantAtZoom(page, fit, true);
        }
        for (int page : {first - 1, last + 1}) {
            if (roundSerial != documentSerial)
                return;
            if (page < 0 || page >= sizes.size())
                continue;
            if (zoom > 1)
                want(page, pagePixelSize(sizes.at(page), fit, 1), QRect(), true);
            wantAtZoom(page, fit, false);
        }
    }

    void addPiece(Piece piece)
    {
        for (auto it = pieces.begin(); it != pieces.end();) {
            if (it->page == piece.page && it->pageSize == piece.pageSize && piece.clip.contains(it->clip)) {
                bytes -= it->image.sizeInBytes();
                it = pieces.erase(it);
            } else {
                ++it;
            }
        }
        piece.used = ++useClock;
        bytes += piece.image.sizeInBytes();
        pieces.push_back(std::move(piece));
        trim();
    }

    // Drops the images least worth keeping until the budget holds: first those at other zooms
    // and far from view, never those on screen at the present zoom.
    void trim()
    {
        if (bytes <= kImageBudget)
            return;
        const PageFit fit = q->pageFit();
        const auto [first, last] = visiblePages();
        const int current = q->currentPage();
        const auto rank = [&](const Piece &piece) {
            const bool visible = piece.page >= first && piece.page <= last;
            const QSize now = pagePixelSize(sizes.value(piece.page), fit, zoom);
            if (visible && piece.pageSize == now)
                return 3;
            if (visible && piece.pageSize == pagePixelSize(sizes.value(piece.page), fit, 1))
                return 2;
            return 1;
        };
        while (bytes > kImageBudget) {
            auto victim = pieces.end();
            for (auto it = pieces.begin(); it != pieces.end(); ++it) {
                if (rank(*it) == 3)
                    continue;
                if (victim == pieces.end()) {
                    victim = it;
                    continue;
                }
                const int r = rank(*it), rv = rank(*victim);
                const int d = std::abs(it->page - current), dv = std::abs(victim->page - current);
                if (r < rv || (r == rv && (d > dv || (d == dv && it->used < victim->used))))
                    victim = it;
            }
            if (victim == pieces.end())
                return;
            bytes -= victim->image.sizeInBytes();
            pieces.erase(victim);
        }
    }

    void dropAll()
    {
        pieces.clear();
        bytes = 0;
        pending.clear();
        failed.clear();
    }

    void updateIndicator()
    {
        const int count = int(sizes.size());
        indicator->setVisible(count > 1);
        if (count <= 1)
            return;
        indicator->setText(QStringLiteral("Seite %1 / %2").arg(q->currentPage() + 1).arg(count));
        indicator->adjustSize();
        const QRect area = q->viewport()->geometry();
        indicator->move(area.x() + (area.width() - indicator->width()) / 2,
                        area.bottom() - indicator->height() - 24);
        indicator->raise();
    }

    bool touchEvent(QTouchEvent *event);
    void paintPage(QPainter &painter, int page);
};

PageView::PageView(QWidget *parent) : QAbstractScrollArea(parent), d(new Private)
{
    d->q = this;
    setFrameShape(QFrame::NoFrame);
    // Scroll bars would take room and make the fit flip as they come and go.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents);

    // Touch is the scroller's own gesture; the mouse reaches it through handleInput, since a
    // target has one gesture only and touch must stay with us for the pinch.
    QScroller::grabGesture(viewport(), QScroller::TouchGesture);
    QScroller *scroller = QScroller::scroller(viewport());
    QScrollerProperties properties = scroller->scrollerProperties();
    // Pulling the pages past their end would move the viewport widget itself.
    properties.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                               QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    properties.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                               QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
    properties.setScrollMetric(QScrollerProperties::MousePressEventDelay, 0);
    scroller->setScrollerProperties(properties);
    // A finger that stops pages still gliding only stops them: it is no tap, so not the first
    // half of a double tap either.
    connect(scroller, &QScroller::stateChanged, this, [this](QScroller::State state) {
        if (state == QScroller::Pressed && d->lastScrollerState == QScroller::Scrolling)
            d->caughtScroll = true;
        d->lastScrollerState = state;
    });
    d->mouseClock.start();

    d->restTimer.setSingleShot(true);
    connect(&d->restTimer, &QTimer::timeout, this, [this] { d->rested(); });

    d->indicator = new QLabel(this);
    d->indicator->setObjectName(QStringLiteral("PageIndicator"));
    d->indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = d->indicator->font();
    font.setPointSizeF(18); // read from arm's length
    d->indicator->setFont(font);
    d->indicator->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(40, 40, 40, 190); color: white; border-radius: 16px; padding: 6px 18px; }"));
    d->indicator->hide();
}

PageView::~PageView()
{
    delete d;
}

void PageView::setFitMode(FitMode mode)
{
    if (d->mode == mode)
        return;
    const DocPoint point = d->docPointAt(QPointF(viewport()->width() / 2.0, 0));
    d->mode = mode;
    d->relayout();
    d->place(point, QPointF(viewport()->width() / 2.0, 0));
    viewport()->update();
    d->updateIndicator();
    d->rest(0);
}

FitMode PageView::fitMode() const
{
    return d->mode;
}

void PageView::setSpacing(int horizontal, int vertical)
{
    d->marginX = std::max(0, horizontal);
    d->marginY = std::max(0, vertical);
    d->relayout();
    viewport()->update();
    d->updateIndicator();
    d->rest(0);
}

void PageView::setBackground(std::optional<QColor> colour)
{
    d->background = colour;
    viewport()->update();
}

std::optional<QColor> PageView::background() const
{
    return d->background;
}

PageFit PageView::pageFit() const
{
    PageFit fit;
    fit.mode = d->mode;
    // No frame, no scroll bars: the viewport is the whole widget, also before it is laid out.
    fit.viewport = contentsRect().size();
    fit.marginX = d->marginX;
    fit.marginY = d->marginY;
    fit.pixelRatio = devicePixelRatioF();
    fit.dotsPerPoint = logicalDpiY() / 72.0;
    return fit;
}

void PageView::setPages(const QList<QSizeF> &pageSizes, const QImage &pageOne)
{
    d->dropAll();
    ++d->documentSerial;
    d->sizes = pageSizes;
    const bool zoomed = d->zoom != 1;
    d->zoom = 1;
    d->requestedZoom = 1;
    d->moving = false;
    d->pinching = false;
    QScroller::scroller(viewport())->stop();
    d->relayout();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    if (!pageSizes.isEmpty() && !pageOne.isNull()) {
        Piece piece;
        piece.page = 0;
        piece.pageSize = pageOne.size();
        piece.clip = wholePage(pageOne.size());
        piece.image = pageOne;
        d->addPiece(std::move(piece));
    }
    d->updateIndicator();
    viewport()->update();
    if (zoomed)
        emit zoomChanged(1);
    d->restTimer.start(0);
}

void PageView::clear()
{
    setPages({}, QImage());
}

int PageView::pageCount() const
{
    return int(d->sizes.size());
}

int PageView::currentPage() const
{
    if (d->sizes.isEmpty())
        return 0;
    // The middle of the view, but sliding to its top and bottom edge as the scrolling nears
    // either end: at the top of a document the first page counts, at its end the last, even
    // where the middle of the view lies on another page.
    const int range = verticalScrollBar()->maximum();
    const qreal share = range > 0 ? qreal(d->vValue()) / range : 0;
    return d->pageAtContentY(d->vValue() + viewport()->height() * share);
}

qreal PageView::zoom() const
{
    return d->zoom;
}

void PageView::setZoom(qreal zoom, QPointF anchor)
{
    d->applyZoom(zoom, d->docPointAt(anchor), anchor);
}

QRectF PageView::pageRect(int page) const
{
    if (page < 0 || page >= d->sizes.size())
        return {};
    return d->viewRect(page);
}

void PageView::setPageImage(quint64 request, const QImage &image)
{
    const auto it = d->pending.constFind(request);
    if (it == d->pending.cend())
        return; // for a zoom or document that is gone
    const Wanted wanted = *it;
    d->pending.erase(it);
    if (image.isNull())
        return;
    Piece piece;
    piece.page = wanted.page;
    piece.pageSize = wanted.pageSize;
    piece.clip = wanted.clip;
    // Painting any other format converts the whole image on every frame of a pinch.
    const QImage::Format format = image.format();
    piece.image = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied
                      ? image
                      : image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                      : QImage::Format_RGB32);
    d->addPiece(std::move(piece));
    viewport()->update();
}

void PageView::setPageFailed(quint64 request, const QString &message)
{
    const auto it = d->pending.constFind(request);
    if (it == d->pending.cend())
        return;
    const int page = it->page;
    d->pending.erase(it);
    d->failed.insert(page, message);
    for (auto piece = d->pieces.begin(); piece != d->pieces.end();) {
        if (piece->page == page) {
            d->bytes -= piece->image.sizeInBytes();
            piece = d->pieces.erase(piece);
        } else {
            ++piece;
        }
    }
    viewport()->update();
}

qint64 PageView::imageBytes() const
{
    return d->bytes;
}

bool PageView::isMoving() const
{
    return d->pinching || d->moving || d->restTimer.isActive();
}

bool PageView::Private::touchEvent(QTouchEvent *event)
{
    const QList<QEventPoint> &points = event->points();
    QList<QPointF> down;
    for (const QEventPoint &point : points) {
        if (point.state() != QEventPoint::Released)
            down.append(point.position());
    }
    if (event->type() == QEvent::TouchBegin) {
        pinching = false;
        const bool gliding = QScroller::scroller(q->viewport())->state() == QScroller::Scrolling;
        tapCandidate = points.size() == 1 && !gliding && !caughtScroll;
        caughtScroll = false;
        if (tapCandidate)
            tapStart = points.first().position();
    }
    if (event->type() == QEvent::TouchCancel) {
        caughtScroll = false;
        pinching = false;
        tapCandidate = false;
        rest(kZoomRestMs);
        return true;
    }
    if (down.size() >= 2) {
        tapCandidate = false;
        const QPointF mid = (down.at(0) + down.at(1)) / 2;
        const qreal distance = std::max<qreal>(1, QLineF(down.at(0), down.at(1)).length());
        if (!pinching) {
            // Two fingers are ours: the scroller would follow one of them.
            QScroller::scroller(q->viewport())->stop();
            pinching = true;
            pinchDistance = distance;
            pinchZoom = zoom;
            pinchAnchor = docPointAt(mid);
            moving = true;
        } else {
            // The spot first under the fingers' midpoint follows it: zoom and pan at once.
            applyZoom(pinchZoom * distance / pinchDistance, pinchAnchor, mid);
            moving = true;
        }
        restTimer.stop();
        return true;
    }
    if (pinching) {
        // A finger lifted: the pinch is over; the one left does not start a drag of its own.
        pinching = false;
        rest(kZoomRestMs);
    }
    if (tapCandidate && !points.isEmpty()
        && QLineF(points.first().position(), tapStart).length() > kTapSlop)
        tapCandidate = false;
    if (event->type() == QEvent::TouchEnd) {
        caughtScroll = false;
        if (!tapCandidate)
            haveLastTap = false; // a drag, a pinch or a stopped glide between two taps parts them
    }
    if (event->type() == QEvent::TouchEnd && tapCandidate) {
        const QPointF at = points.first().position();
        const ulong now = event->timestamp();
        const bool second = haveLastTap && now - lastTapTime <= ulong(QGuiApplication::styleHints()->mouseDoubleClickInterval())
                            && QLineF(at, lastTapPos).length() <= 2 * kTapSlop;
        if (second) {
            haveLastTap = false;
            toggleZoom(at);
        } else {
            haveLastTap = true;
            lastTapTime = now;
            lastTapPos = at;
        }
    }
    return true;
}

bool PageView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        event->accept();
        return d->touchEvent(static_cast<QTouchEvent *>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->pointingDevice() && mouse->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen)
            return true; // made from a touch we already had
        QScroller *scroller = QScroller::scroller(viewport());
        QScroller::Input input = QScroller::InputMove;
        if (event->type() == QEvent::MouseButtonPress) {
            if (mouse->button() != Qt::LeftButton)
                break;
            input = QScroller::InputPress;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            if (mouse->button() != Qt::LeftButton)
                break;
            input = QScroller::InputRelease;
        } else if (!(mouse->buttons() & Qt::LeftButton)) {
            break;
        }
        scroller->handleInput(input, mouse->position(), d->mouseClock.elapsed());
        event->accept();
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            QScroller::scroller(viewport())->stop();
            d->toggleZoom(mouse->position());
            event->accept();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// A page's place in device pixels, its size that of its image at the present zoom
// (pagePixelSize), so that image lands pixel for pixel, unscaled.
static QRect devicePageRect(const QRectF &rect, qreal ratio)
{
    return QRect(int(std::lround(rect.x() * ratio)), int(std::lround(rect.y() * ratio)),
                 std::max(1, int(std::lround(rect.width() * ratio))),
                 std::max(1, int(std::lround(rect.height() * ratio))));
}

static QRectF logical(const QRectF &device, qreal ratio)
{
    return QRectF(device.x() / ratio, device.y() / ratio, device.width() / ratio, device.height() / ratio);
}

static void fillRegion(QPainter &painter, const QRegion &device, qreal ratio, const QColor &colour)
{
    for (const QRect &rect : device)
        painter.fillRect(logical(rect, ratio), colour);
}

void PageView::Private::paintPage(QPainter &painter, int page)
{
    const qreal ratio = q->devicePixelRatioF();
    const QRect area = devicePageRect(viewRect(page), ratio);
    const QRectF shown = logical(area, ratio);
    if (const auto message = failed.constFind(page); message != failed.cend()) {
        painter.fillRect(shown, Qt::white);
        QFont font = q->font();
        font.setPointSizeF(kMessagePointSize * std::min<qreal>(zoom, 4));
        painter.setFont(font);
        painter.setPen(QColor(40, 40, 40));
        const qreal inset = std::min(shown.width(), shown.height()) / 12;
        painter.drawText(shown.adjusted(inset, inset, -inset, -inset), Qt::AlignCenter | Qt::TextWordWrap, *message);
    } else {
        std::vector<const Piece *> here;
        for (const Piece &piece : pieces) {
            if (piece.page == page)
                here.push_back(&piece);
        }
        // Sharpest first: what they cover on screen, a coarser image need not paint (scaling a
        // whole page smoothly under tiles that hide it would cost most of a frame). In device
        // pixels, where the images' edges lie on whole pixels.
        std::sort(here.begin(), here.end(),
                  [](const Piece *a, const Piece *b) { return a->pageSize.width() > b->pageSize.width(); });
        const QRect visible = QRect(QPoint(0, 0), viewSize() * ratio).intersected(area);
        QRegion covered;
        std::vector<std::pair<const Piece *, QRectF>> drawn;
        for (const Piece *piece : here) {
            const qreal sx = qreal(area.width()) / piece->pageSize.width();
            const qreal sy = qreal(area.height()) / piece->pageSize.height();
            const QRectF target(area.x() + piece->clip.x() * sx, area.y() + piece->clip.y() * sy,
                                piece->clip.width() * sx, piece->clip.height() * sy);
            const QRect seen = target.toAlignedRect().intersected(visible);
            if (seen.isEmpty() || (QRegion(seen) - covered).isEmpty())
                continue;
            drawn.emplace_back(piece, target);
            if (!piece->image.hasAlphaChannel()) {
                const int x0 = int(std::ceil(target.left())), y0 = int(std::ceil(target.top()));
                const QRect inner(x0, y0, int(std::floor(target.right())) - x0,
                                  int(std::floor(target.bottom())) - y0);
                covered += inner.intersected(visible);
            }
        }
        // Every screen pixel is written once where images cover the page: on a panel each
        // full-screen fill costs a millisecond or more.
        fillRegion(painter, QRegion(visible) - covered, ratio, Qt::white);
        // Coarse first, so the sharpest image at hand ends on top.
        for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
            painter.drawImage(logical(it->second, ratio), it->first->image, QRectF(it->first->image.rect()));
    }
    const QColor edge(170, 170, 170);
    painter.fillRect(QRectF(shown.left() - 1, shown.top() - 1, shown.width() + 2, 1), edge);
    painter.fillRect(QRectF(shown.left() - 1, shown.bottom(), shown.width() + 2, 1), edge);
    painter.fillRect(QRectF(shown.left() - 1, shown.top(), 1, shown.height()), edge);
    painter.fillRect(QRectF(shown.right(), shown.top(), 1, shown.height()), edge);
}

void PageView::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    const auto [first, last] = d->visiblePages();
    if (d->background) {
        const qreal ratio = devicePixelRatioF();
        QRegion around(QRect(QPoint(0, 0), viewport()->size() * ratio));
        for (int page = first; page <= last; ++page)
            around -= devicePageRect(d->viewRect(page), ratio);
        fillRegion(painter, around, ratio, *d->background);
    }
    // Scaled images while the zoom moves: smooth filtering of a big page costs whole frames.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !d->moving && !d->pinching);
    for (int page = first; page <= last; ++page)
        d->paintPage(painter, page);
}

void PageView::resizeEvent(QResizeEvent *event)
{
    const QPointF top(d->laidWidth / 2, 0);
    const DocPoint point = d->docPointAt(top);
    QAbstractScrollArea::resizeEvent(event);
    d->relayout();
    d->place(point, QPointF(viewport()->width() / 2.0, 0));
    d->updateIndicator();
    d->rest(kZoomRestMs);
}

void PageView::scrollContentsBy(int, int)
{
    viewport()->update();
    d->updateIndicator();
    d->rest(kScrollRestMs);
}

void PageView::keyPressEvent(QKeyEvent *event)
{
    const QPointF centre(viewport()->width() / 2.0, viewport()->height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal: // Ctrl+= is Ctrl++ without Shift on many layouts
        d->stepZoom(kZoomStep, centre);
        return;
    case Qt::Key_Minus:
        d->stepZoom(1 / kZoomStep, centre);
        return;
    case Qt::Key_Home:
        verticalScrollBar()->setValue(0);
        return;
    case Qt::Key_End:
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void PageView::wheelEvent(QWheelEvent *event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        const qreal notches = event->angleDelta().y() / 120.0;
        if (notches != 0)
            d->stepZoom(std::pow(kZoomStep, notches), event->position());
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

} // namespace quenlo
