// The page view: layout per fit mode, zoom by fingers, double tap, wheel and keys, the images
// it asks for and when, failed pages, the page indicator and the memory its images take.
// Page images are drawn here: each pixel tells its page and its spot on the page.
#include "document_viewer/pageview.h"
#include "support/test_main.h"
#include "support/test_pages.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtesttouch.h>

#include <memory>

using namespace quenlo;
using testpages::Spot;

// Feeds a PageView with touch, mouse, wheel and key events and checks where its pages lie, which
// images it asks for and which pixels it shows. Fixture stands in for the renderer: each
// pageWanted signal is recorded in asked and answered through setPageImage, at once or, when
// holding, later by answerOpen. The images carry page and position in their colours, so a decoded
// screen pixel can be compared with the spot computed from pageRect alone. Checks of a settled
// view first wait until isMoving() is false, since sharp images are asked for after movement
// stops.
Q_DECLARE_METATYPE(quenlo::FitMode)

namespace {

constexpr QSizeF kA4(595, 842);
// Added to the page number in images drawn at the marked size. The test that uses it has two
// pages, so 100 cannot be mistaken for a real page and tells a freshly made image from an older
// one scaled up.
constexpr int kMarkedPage = 100;
// In points, like the A4 size, and of the same height. Fitted to a width of 384 pixels it becomes
// about 271.5 high, where A4 becomes about 543.4; the positions in the tests below follow from
// these two heights.
constexpr QSizeF kA3Landscape(1191, 842);

// One pageWanted signal. pageSize is the pixel size of the whole page even when a part is wanted;
// clip is that part in page pixels, and a null clip means the whole page. The answer has to carry
// the same request number.
struct Asked {
    quint64 request = 0;
    int page = 0;
    QSize pageSize;
    QRect clip;
};

// A view in a window of its own, showing a document, with the render process played by the
// test: each wanted image is drawn at once (or kept until answered, with holding).
struct Fixture {
    // Connects first and loads the document last, so that no request is missed. Mode, spacing and
    // size come before setPages because the first page's image is drawn to the fit they produce.
    explicit Fixture(QSize size, const QList<QSizeF> &pages, FitMode mode = FitMode::Width, bool hold = false)
        : holding(hold)
    {
        QObject::connect(&view, &PageView::pageWanted, &view,
                         [this](quint64 request, int page, QSize pageSize, QRect clip) {
                             // Recorded before it is answered. The answer goes back into the view
                             // while it is still sending the signal and may lead to further
                             // requests, so this order keeps asked in the order of sending.
                             asked.append({request, page, pageSize, clip});
                             if (this->holding) {
                                 open.append(asked.last());
                                 return;
                             }
                             // A default QSize is invalid and equals no page size, so nothing is
                             // marked until a test sets marked.
                             const int red = pageSize == marked ? kMarkedPage + page : -1;
                             const QImage image = testpages::coded(page, pageSize, clip, red);
                             answeredBytes += image.sizeInBytes();
                             view.setPageImage(request, image);
                         });
        view.setFitMode(mode);
        view.setSpacing(8, 6);
        view.setBackground(QColor(90, 90, 90));
        view.resize(size);
        view.show();
        // A failing QVERIFY here would merely leave the constructor and let the test carry on, so
        // the result is kept for the test to check.
        ok = QTest::qWaitForWindowExposed(&view);
        // The first page's image arrives with the document, so the requests that follow begin with
        // page 1, counted from 0.
        if (!pages.isEmpty())
            view.setPages(pages, testpages::coded(0, pagePixelSize(pages.first(), view.pageFit()), {}));
    }

    void answerOpen()
    {
        // The list is emptied before the loop, because an answer may make the view ask again and
        // append to open. Such new requests stay there for the next call.
        const QList<Asked> now = std::exchange(open, {});
        for (const Asked &a : now)
            view.setPageImage(a.request, testpages::coded(a.page, a.pageSize, a.clip));
    }

    QImage grab() { return view.viewport()->grab().toImage(); }
    Spot spotAt(QPointF at) { return testpages::decode(grab().pixel(at.toPoint())); }

    // Where on the document a viewport point lies, from the layout alone.
    Spot layoutSpotAt(QPointF at) const
    {
        // Gives the position as fractions of the page, 0 at its left or top edge and 1 at the far
        // one. A point in a margin or gap lies on no page and yields a default Spot, which the
        // tests recognise by its negative page number.
        for (int page = 0; page < view.pageCount(); ++page) {
            const QRectF rect = view.pageRect(page);
            if (rect.contains(at))
                return {page, (at.x() - rect.x()) / rect.width(), (at.y() - rect.y()) / rect.height()};
        }
        return {};
    }

    // The reverse of layoutSpotAt. pageRect is in viewport coordinates, so the same spot gives a
    // new point after scrolling or zooming, which is how the tests follow it. The page number must
    // be valid.
    QPointF pointOf(const Spot &spot) const
    {
        const QRectF rect = view.pageRect(spot.page);
        return {rect.x() + spot.fx * rect.width(), rect.y() + spot.fy * rect.height()};
    }

    PageView view;
    bool holding = false;
    bool ok = false;
    // Images of this size are drawn with kMarkedPage added to their page number.
    QSize marked;
    // Adds up images answered at once, not those from answerOpen. It shows how much went through
    // the view over time, against what imageBytes() says it holds.
    qint64 answeredBytes = 0;
    // The full record of requests in order, answered or not, whereas open holds those still
    // waiting.
    QList<Asked> asked;
    QList<Asked> open;
};

QPointingDevice *finger()
{
    static QPointingDevice *device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    return device;
}

// Two fingers from a to b, in steps, as a hand pinches. Returns the scroller's state as the
// second finger lands.
QScroller::State pinch(PageView &view, QPointF a0, QPointF b0, QPointF a1, QPointF b1, int steps = 8)
{
    // The first finger lands and wiggles, the scroller takes it; then the second lands.
    QWidget *target = view.viewport();
    // Each touchEvent statement sends one event when it ends, so fingers chained in one statement
    // move together. The 30 pixel move and return make the scroller start a drag before the second
    // finger arrives, which is the harder case for the view.
    QTest::touchEvent(&view, finger()).press(0, a0.toPoint(), target);
    QTest::touchEvent(&view, finger()).move(0, (a0 + QPointF(0, 30)).toPoint(), target);
    QTest::touchEvent(&view, finger()).move(0, a0.toPoint(), target);
    const QScroller::State first = QScroller::scroller(target)->state();
    // (QTest gives a stationary point no position: the resting finger is sent where it is.)
    QTest::touchEvent(&view, finger()).move(0, a0.toPoint(), target).press(1, b0.toPoint(), target);
    // With 8 steps t runs from 1/8 to exactly 1, so the last move lies on a1 and b1 and the zoom
    // reached can be compared without a tolerance.
    for (int i = 1; i <= steps; ++i) {
        const qreal t = qreal(i) / steps;
        QTest::touchEvent(&view, finger())
            .move(0, (a0 + (a1 - a0) * t).toPoint(), target)
            .move(1, (b0 + (b1 - b0) * t).toPoint(), target);
    }
    // The fingers leave one after the other. For a moment a single finger remains, which must not
    // turn into a new drag or a flick.
    QTest::touchEvent(&view, finger()).move(0, a1.toPoint(), target).release(1, b1.toPoint(), target);
    QTest::touchEvent(&view, finger()).release(0, a1.toPoint(), target);
    return first;
}

void tap(PageView &view, QPoint at)
{
    QTest::touchEvent(&view, finger()).press(0, at, view.viewport());
    QTest::touchEvent(&view, finger()).release(0, at, view.viewport());
}

// The tolerance is a fraction of the page: 0.02 on a page 384 wide is about 8 pixels. A failed
// check returns from this helper alone, so callers that loop look at QTest::currentTestFailed()
// themselves.
void expectSpotsClose(const Spot &actual, const Spot &expected, qreal tolerance)
{
    QCOMPARE(actual.page, expected.page);
    QVERIFY2(std::abs(actual.fx - expected.fx) <= tolerance,
             qPrintable(QStringLiteral("across %1, expected %2").arg(actual.fx).arg(expected.fx)));
    QVERIFY2(std::abs(actual.fy - expected.fy) <= tolerance,
             qPrintable(QStringLiteral("down %1, expected %2").arg(actual.fy).arg(expected.fy)));
}

} // namespace

class TestPageView : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void imagesLieOnTheirPages_data();
    void imagesLieOnTheirPages();
    void imagesShowPixelForPixel_data();
    void imagesShowPixelForPixel();
    void background();
    void pinchZoomsAroundTheMidpoint_data();
    void pinchZoomsAroundTheMidpoint();
    void fingerPansWhileZoomed();
    void doubleTapZoomsInAndBack_data();
    void doubleTapZoomsInAndBack();
    void tapsThatAreNoDoubleTap_data();
    void tapsThatAreNoDoubleTap();
    void wheelAndKeysZoomAndScroll_data();
    void wheelAndKeysZoomAndScroll();
    void setZoomClamps_data();
    void setZoomClamps();
    void sharpImagesAfterTheZoomRests_data();
    void sharpImagesAfterTheZoomRests();
    void failedPageShowsItsMessage_data();
    void failedPageShowsItsMessage();
    void pageIndicator_data();
    void pageIndicator();
    void staleAnswersAreIgnored_data();
    void staleAnswersAreIgnored();
    void imagesStayBoundedScrollingAtEightfold();
    void unansweredPageAskedAgainInView();
    void documentClosedFromAnAnswer_data();
    void documentClosedFromAnAnswer();
};

// The expected rectangles are in viewport coordinates with nothing scrolled. For width 400 a page
// gets 400 - 2 * 8 = 384, so A4 is about 543.4 high and the second page starts at 6 + 543.4 + 6 =
// 555.4.
void TestPageView::layout_data()
{
    QTest::addColumn<FitMode>("mode");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QList<QSizeF>>("pages");
    QTest::addColumn<QList<QRectF>>("expected");

    // Spacing 8 left and right, 6 above, between and below; logical 96 dpi under test.
    QTest::newRow("width: pages as wide as the view")
        << FitMode::Width << QSize(400, 600) << QList<QSizeF>{kA4, kA4}
        << QList<QRectF>{{8, 6, 384, 384 * 842 / 595.0}, {8, 6 + 384 * 842 / 595.0 + 6, 384, 384 * 842 / 595.0}};
    // Both pages end up 384 wide, since each is fitted to the view by itself. Their different
    // shapes show in the heights, about 271.5 and 543.4.
    QTest::newRow("width: a narrower page is centred under the wider")
        << FitMode::Width << QSize(400, 600) << QList<QSizeF>{kA3Landscape, kA4}
        << QList<QRectF>{{8, 6, 384, 384 * 842 / 1191.0},
                         {8, 6 + 384 * 842 / 1191.0 + 6, 384, 384 * 842 / 595.0}};
    // The room is 384 by 488. A4 is limited by the height and becomes about 344.8 wide; the
    // landscape page would need 690 at that height, so the width limits it instead.
    QTest::newRow("whole: each page inside the view, centred")
        << FitMode::Whole << QSize(400, 500) << QList<QSizeF>{kA4, kA3Landscape}
        << QList<QRectF>{{200 - 488 * 595 / 842.0 / 2, 6, 488 * 595 / 842.0, 488}, {8, 6 + 488 + 6, 384, 384 * 842 / 1191.0}};
    // Points become pixels by 96 / 72, so 300 by 150 gives 400 by 200. In a view 1000 wide that
    // page starts at 500 - 200 = 300 and the wider one at 100.
    QTest::newRow("natural: points at 96 dpi, centred when narrower")
        << FitMode::Natural << QSize(1000, 600) << QList<QSizeF>{QSizeF(300, 150), QSizeF(600, 300)}
        << QList<QRectF>{{500 - 200, 6, 400, 200}, {500 - 400, 6 + 200 + 6, 800, 400}};
    // Centring 800 pixels in a view of 400 would put the left edge at -200, where no scrolling
    // reaches it. The page starts at the margin instead.
    QTest::newRow("natural: wider than the view, from the left margin")
        << FitMode::Natural << QSize(400, 600) << QList<QSizeF>{QSizeF(600, 300)}
        << QList<QRectF>{{8, 6, 800, 400}};
}

void TestPageView::layout()
{
    QFETCH(FitMode, mode);
    QFETCH(QSize, view);
    QFETCH(QList<QSizeF>, pages);
    QFETCH(QList<QRectF>, expected);

    Fixture f(view, pages, mode);
    QVERIFY(f.ok);
    QCOMPARE(f.view.pageCount(), pages.size());
    for (int page = 0; page < pages.size(); ++page) {
        const QRectF rect = f.view.pageRect(page);
        const QRectF want = expected.at(page);
        QVERIFY2(std::abs(rect.x() - want.x()) < 0.5 && std::abs(rect.y() - want.y()) < 0.5
                     && std::abs(rect.width() - want.width()) < 0.5 && std::abs(rect.height() - want.height()) < 0.5,
                 qPrintable(QStringLiteral("page %1: (%2,%3 %4x%5), expected (%6,%7 %8x%9)")
                                .arg(page)
                                .arg(rect.x())
                                .arg(rect.y())
                                .arg(rect.width())
                                .arg(rect.height())
                                .arg(want.x())
                                .arg(want.y())
                                .arg(want.width())
                                .arg(want.height())));
    }
    // The page fit the render process is told agrees with the layout.
    const PageFit fit = f.view.pageFit();
    // pageFit() is what image sizes are computed from. If it differed from the layout, images
    // would come back in a size that has to be scaled on screen.
    QCOMPARE(fit.mode, mode);
    QCOMPARE(fit.viewport, view);
    QCOMPARE(fit.marginX, 8);
    QCOMPARE(fit.marginY, 6);
    QCOMPARE(fittedPageSize(pages.first(), fit), f.view.pageRect(0).size());
}

void TestPageView::imagesLieOnTheirPages_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answered: each spot shows its own page") << true;
    QTest::newRow("not yet answered: white pages") << false;
}

void TestPageView::imagesLieOnTheirPages()
{
    QFETCH(bool, answered);
    // Three pages of about 271.5 and four gaps of 6 make some 838 pixels, so all three fit into
    // the 900 and no scrolling is involved.
    Fixture f(QSize(400, 900), {kA3Landscape, kA3Landscape, kA3Landscape}, FitMode::Width, true);
    QVERIFY(f.ok);
    // Page one came with the document; pages two and three are asked for, on screen first.
    QTRY_VERIFY(f.asked.size() >= 2);
    QCOMPARE(f.asked.at(0).page, 1);
    QCOMPARE(f.asked.at(0).pageSize, pagePixelSize(kA3Landscape, f.view.pageFit()));
    QVERIFY(f.asked.at(0).clip.isNull());
    if (answered)
        f.answerOpen();
    const QImage shot = f.grab();
    for (int page = 0; page < 3; ++page) {
        for (const QPointF &fraction : {QPointF(0.1, 0.1), QPointF(0.5, 0.5), QPointF(0.9, 0.8)}) {
            const QRectF rect = f.view.pageRect(page);
            const QPoint at = (rect.topLeft() + QPointF(fraction.x() * rect.width(), fraction.y() * rect.height())).toPoint();
            const Spot spot = testpages::decode(shot.pixel(at));
            // Page 0 has its image in both rows because it came with the document. The other two
            // stay blank until answered.
            if (answered || page == 0)
                expectSpotsClose(spot, {page, fraction.x(), fraction.y()}, 0.02);
            else
                QCOMPARE(shot.pixel(at), qRgb(255, 255, 255));
            if (QTest::currentTestFailed())
                return;
        }
    }
    // The gap between pages shows the background.
    const QRectF first = f.view.pageRect(0);
    // Three pixels below the page is the middle of the 6 pixel gap, clear of the edges of both
    // pages.
    QCOMPARE(shot.pixel(QPoint(200, int(first.bottom() + 3))), QColor(90, 90, 90).rgb());
}

void TestPageView::imagesShowPixelForPixel_data()
{
    QTest::addColumn<qreal>("zoom");
    QTest::addColumn<int>("scroll"); // down from where the zoom left the view
    QTest::newRow("fit, at the top") << 1.0 << 0;
    QTest::newRow("fit, pages at odd places") << 1.0 << 333;
    QTest::newRow("1.37") << 1.37 << 777;
    QTest::newRow("2.5") << 2.5 << 1111;
    QTest::newRow("3.3") << 3.3 << 450;
    QTest::newRow("six times, tiled") << 6.0 << 2500;
}

void TestPageView::imagesShowPixelForPixel()
{
    // At rest an image made for the page's size on screen is copied, not scaled: every pixel
    // of it shows, unchanged, wherever the page lies.
    QFETCH(qreal, zoom);
    QFETCH(int, scroll);
    Fixture f(QSize(400, 600), QList<QSizeF>(5, kA4));
    QVERIFY(f.ok);
    if (zoom != 1)
        f.view.setZoom(zoom, QPointF(190, 290));
    // Moves on from wherever the zoom left the view. The scroll bar limits the value to its range,
    // so a large step ends at the last page at worst.
    f.view.verticalScrollBar()->setValue(f.view.verticalScrollBar()->value() + scroll);
    QTRY_VERIFY(!f.view.isMoving());
    // The size an image must have to be copied one to one at this zoom. At six times it is about
    // 2304 by 3260 pixels.
    const QSize pixels = pagePixelSize(kA4, f.view.pageFit(), zoom);
    const QImage shot = f.grab();
    // Points in margins and gaps are skipped, so the loop could pass without comparing anything.
    // Of the 14 by 26 grid points more than 100 have to land on a page.
    int checked = 0;
    for (int y = 3; y < 600; y += 23) {
        for (int x = 3; x < 400; x += 29) {
            const Spot spot = f.layoutSpotAt(QPointF(x, y));
            const QRectF rect = f.view.pageRect(spot.page);
            // A page may lie at a fraction of a pixel, but an unscaled image can start only at a
            // whole one. The expected pixel is taken from the rounded corner, so the view has to
            // round the same way.
            const QPoint inPage(x - int(std::lround(rect.x())), y - int(std::lround(rect.y())));
            if (spot.page < 0 || !QRect(QPoint(1, 1), pixels - QSize(2, 2)).contains(inPage))
                continue; // the margins, the edge
            // Draws just the one pixel needed, using a clip of 1 by 1 at that place, instead of a
            // whole page for every sample.
            const QRgb wanted = testpages::coded(spot.page, pixels, QRect(inPage, QSize(1, 1))).pixel(0, 0);
            QVERIFY2(shot.pixel(x, y) == wanted, qPrintable(QStringLiteral("page %1 at (%2,%3)")
                                                                .arg(spot.page + 1).arg(inPage.x()).arg(inPage.y())));
            ++checked;
        }
    }
    QVERIFY(checked > 100);
}

void TestPageView::background()
{
    // Without a colour the view paints nothing: the window behind shows through.
    QWidget window;
    // A red window behind the view makes it visible whether the view painted anything in its
    // margin.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(200, 30, 30));
    window.setPalette(palette);
    window.resize(400, 600);
    auto *view = new PageView(&window);
    view->setGeometry(window.rect());
    view->setSpacing(20, 20);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(view->background(), std::nullopt);
    // A null image leaves the first page without a picture, and nobody is connected to pageWanted
    // here, so it stays that way.
    view->setPages({kA4}, QImage());
    QImage shot = window.grab().toImage();
    QCOMPARE(shot.pixel(5, 5), QColor(200, 30, 30).rgb());
    // A page without its image yet: white with a grey edge.
    const QRectF page = view->pageRect(0);
    QCOMPARE(shot.pixel(page.center().toPoint()), qRgb(255, 255, 255));
    // One pixel left of the page. The range excludes the white of the page as well as the red
    // behind, whose grey value is (200 * 11 + 30 * 16 + 30 * 5) / 32 = 88, so a real grey line
    // must be there.
    const QRgb edge = shot.pixel(QPoint(int(page.left()) - 1, int(page.center().y())));
    QVERIFY(qGray(edge) > 120 && qGray(edge) < 230);

    view->setBackground(QColor(10, 60, 10));
    shot = window.grab().toImage();
    QCOMPARE(shot.pixel(5, 5), QColor(10, 60, 10).rgb());
}

// The zoom expected is the one before times the ratio of the finger distances, held between 1 and
// 8. From 100 to 200 apart gives 2, from 10 to 310 would give 31 and stops at 8, and 2 * 40 / 200
// = 0.4 stops at 1.
void TestPageView::pinchZoomsAroundTheMidpoint_data()
{
    QTest::addColumn<QPointF>("a0");
    QTest::addColumn<QPointF>("b0");
    QTest::addColumn<QPointF>("a1");
    QTest::addColumn<QPointF>("b1");
    QTest::addColumn<qreal>("zoomBefore");
    QTest::addColumn<qreal>("expectedZoom");
    QTest::addColumn<bool>("spotFollows"); // false where the scroll range stops it (at fit)

    QTest::newRow("spread to twice the distance") << QPointF(150, 300) << QPointF(250, 300) << QPointF(100, 300)
                                                  << QPointF(300, 300) << 1.0 << 2.0 << true;
    QTest::newRow("spread diagonally off centre") << QPointF(100, 200) << QPointF(140, 240) << QPointF(60, 160)
                                                  << QPointF(180, 280) << 1.0 << 3.0 << true;
    // The distance doubles while the midpoint goes from (200, 300) to (250, 200), so the spot has
    // to move with the fingers as well as grow.
    QTest::newRow("spread and move: zoom and pan at once")
        << QPointF(150, 300) << QPointF(250, 300) << QPointF(150, 200) << QPointF(350, 200) << 1.0 << 2.0 << true;
    QTest::newRow("spread far: held at eight") << QPointF(195, 300) << QPointF(205, 300) << QPointF(45, 300)
                                               << QPointF(355, 300) << 1.0 << 8.0 << true;
    QTest::newRow("pinch in from four to two") << QPointF(100, 300) << QPointF(300, 300) << QPointF(150, 300)
                                               << QPointF(250, 300) << 4.0 << 2.0 << true;
    QTest::newRow("pinch in below fit: held at fit") << QPointF(100, 300) << QPointF(300, 300) << QPointF(180, 300)
                                                     << QPointF(220, 300) << 2.0 << 1.0 << false;
}

void TestPageView::pinchZoomsAroundTheMidpoint()
{
    QFETCH(QPointF, a0);
    QFETCH(QPointF, b0);
    QFETCH(QPointF, a1);
    QFETCH(QPointF, b1);
    QFETCH(qreal, zoomBefore);
    QFETCH(qreal, expectedZoom);
    QFETCH(bool, spotFollows);

    Fixture f(QSize(400, 600), {kA4, kA4, kA4});
    QVERIFY(f.ok);
    // Scrolled away from the top, so the pages can move both ways and the limits of the scroll
    // range do not hide an error in the anchoring.
    f.view.verticalScrollBar()->setValue(200);
    if (zoomBefore != 1)
        f.view.setZoom(zoomBefore, QPointF(200, 300));
    QTRY_VERIFY(!f.view.isMoving());
    QSignalSpy zooms(&f.view, &PageView::zoomChanged);
    // Remembers what lies between the fingers before they move. After the pinch the same spot has
    // to be between them again.
    const Spot under = f.layoutSpotAt((a0 + b0) / 2);
    QVERIFY(under.page >= 0);

    // The scroller had the first finger; the second makes it a pinch, which the scroller
    // leaves alone.
    QCOMPARE(pinch(f.view, a0, b0, a1, b1), QScroller::Dragging);
    QCOMPARE(f.view.zoom(), expectedZoom);
    QVERIFY(!zooms.isEmpty());
    QCOMPARE(zooms.last().first().toReal(), expectedZoom);
    const QPointF mid1 = (a1 + b1) / 2;
    if (spotFollows) {
        const QPointF now = f.pointOf(under);
        // The allowance of 1.5 pixels is for rounding: touch points and scroll bar values are
        // whole numbers.
        QVERIFY2(QLineF(now, mid1).length() <= 1.5,
                 qPrintable(QStringLiteral("spot at (%1,%2), fingers at (%3,%4)")
                                .arg(now.x()).arg(now.y()).arg(mid1.x()).arg(mid1.y())));
    }
    // The scroller does not take the fingers' last moves for a flick of its own.
    QCOMPARE(QScroller::scroller(f.view.viewport())->state(), QScroller::Inactive);
    // The rectangle is taken right after the fingers lift and compared once the view rests, so a
    // late glide or correction would show as a difference.
    const QRectF settled = f.view.pageRect(under.page);
    QTRY_VERIFY(!f.view.isMoving());
    QCOMPARE(f.view.pageRect(under.page), settled);
    // And what shows there is that spot, from whichever image is at hand.
    if (spotFollows)
        expectSpotsClose(f.spotAt(mid1), under, 0.03);
}

void TestPageView::fingerPansWhileZoomed()
{
    Fixture f(QSize(400, 600), {kA4, kA4, kA4});
    QVERIFY(f.ok);
    f.view.setZoom(3, QPointF(200, 300));
    QTRY_VERIFY(!f.view.isMoving());
    const int hBefore = f.view.horizontalScrollBar()->value();
    const int vBefore = f.view.verticalScrollBar()->value();

    // One finger drags up and to the left: the spot under it stays under it.
    const QPoint from(300, 450);
    const Spot grabbed = f.layoutSpotAt(from);
    QWidget *target = f.view.viewport();
    QTest::touchEvent(&f.view, finger()).press(0, from, target);
    QPoint at = from;
    for (int i = 0; i < 10; ++i) {
        at -= QPoint(15, 25);
        QTest::touchEvent(&f.view, finger()).move(0, at, target);
    }
    QCOMPARE(QScroller::scroller(target)->state(), QScroller::Dragging);
    // The scroller moves the pages on its own frame clock.
    QTRY_VERIFY2(QLineF(f.pointOf(grabbed), at).length() <= 2,
             qPrintable(QStringLiteral("grabbed spot at (%1,%2), finger at (%3,%4)")
                            .arg(f.pointOf(grabbed).x()).arg(f.pointOf(grabbed).y()).arg(at.x()).arg(at.y())));
    QTest::touchEvent(&f.view, finger()).release(0, at, target);
    QTRY_COMPARE(QScroller::scroller(target)->state(), QScroller::Inactive);
    QCOMPARE(f.view.zoom(), 3.0);
    QVERIFY(f.view.horizontalScrollBar()->value() >= hBefore + 150);
    QVERIFY(f.view.verticalScrollBar()->value() >= vBefore + 250);

    // The same with the left mouse button.
    const int vMouse = f.view.verticalScrollBar()->value();
    QTest::mousePress(target, Qt::LeftButton, {}, QPoint(200, 500));
    for (int y = 480; y >= 300; y -= 20)
        QTest::mouseMove(target, QPoint(200, y));
    // The mouse travels 200 pixels, from 500 up to 300, and 195 is asked for to leave a little
    // slack. The wait is needed because the pages follow on the scroller's own clock.
    QTRY_VERIFY(f.view.verticalScrollBar()->value() >= vMouse + 195);
    QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(200, 300));
    QTRY_COMPARE(QScroller::scroller(target)->state(), QScroller::Inactive);
    QCOMPARE(f.view.zoom(), 3.0);
}

void TestPageView::doubleTapZoomsInAndBack_data()
{
    QTest::addColumn<bool>("byTouch");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("finger, middle") << true << QPoint(200, 300);
    QTest::newRow("finger, upper left") << true << QPoint(90, 120);
    QTest::newRow("mouse, lower right") << false << QPoint(300, 480);
}

void TestPageView::doubleTapZoomsInAndBack()
{
    QFETCH(bool, byTouch);
    QFETCH(QPoint, at);
    Fixture f(QSize(400, 600), {kA4, kA4});
    QVERIFY(f.ok);
    // The starting point matters for the way back. Two A4 pages are about 1105 high, so in a view
    // of 600 the range ends near 505; from 300 the second tap can restore the old position without
    // hitting either end.
    f.view.verticalScrollBar()->setValue(300);
    const Spot under = f.layoutSpotAt(at);
    QVERIFY(under.page >= 0);

    // By finger this is two complete taps without a pause, which the view has to recognise as a
    // pair. With the mouse a ready-made double click is sent.
    const auto doubleTap = [&] {
        if (byTouch) {
            tap(f.view, at);
            tap(f.view, at);
        } else {
            QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, at);
        }
    };
    doubleTap();
    QCOMPARE(f.view.zoom(), PageView::kTapZoom);
    QVERIFY(QLineF(f.pointOf(under), at).length() <= 1.5);
    QTRY_VERIFY(!f.view.isMoving());

    doubleTap();
    QCOMPARE(f.view.zoom(), 1.0);
    // Back at the fitted zoom the page has its first width again, 400 less the two margins, and
    // the tapped spot is under the finger as before.
    QCOMPARE(f.view.pageRect(0).width(), 400 - 2 * 8.0);
    QVERIFY(QLineF(f.pointOf(under), at).length() <= 1.5);
}

// In each row one condition of a double tap is broken: the taps lie apart, one of the two touches
// is a drag, or a drag comes between two taps at the same place.
void TestPageView::tapsThatAreNoDoubleTap_data()
{
    // Each touch as press point and release point.
    QTest::addColumn<QList<QLineF>>("touches");
    QTest::newRow("two taps far apart") << QList<QLineF>{{100, 200, 100, 200}, {300, 450, 300, 450}};
    QTest::newRow("a tap, then a drag") << QList<QLineF>{{200, 300, 200, 300}, {200, 300, 200, 220}};
    QTest::newRow("a drag, then a tap") << QList<QLineF>{{200, 300, 200, 220}, {200, 220, 200, 220}};
    QTest::newRow("a tap, a drag, a tap") << QList<QLineF>{
        {200, 300, 200, 300}, {200, 400, 200, 330}, {200, 300, 200, 300}};
}

void TestPageView::tapsThatAreNoDoubleTap()
{
    QFETCH(QList<QLineF>, touches);
    Fixture f(QSize(400, 600), {kA4, kA4});
    QVERIFY(f.ok);
    QWidget *target = f.view.viewport();
    for (const QLineF &touch : touches) {
        QTest::touchEvent(&f.view, finger()).press(0, touch.p1().toPoint(), target);
        if (touch.p1() != touch.p2()) {
            // Four moves at the quarter points, so a drag from 300 to 220 passes 280, 260 and 240.
            // A single jump would look less like a finger.
            for (int i = 1; i <= 4; ++i)
                QTest::touchEvent(&f.view, finger()).move(0, touch.pointAt(i / 4.0).toPoint(), target);
        }
        QTest::touchEvent(&f.view, finger()).release(0, touch.p2().toPoint(), target);
        // Lets a glide from the last drag end first, so that the next touch is judged as a touch
        // of its own and not as a stop to the scrolling.
        QTRY_COMPARE(QScroller::scroller(target)->state(), QScroller::Inactive);
    }
    QCOMPARE(f.view.zoom(), 1.0);
}

void TestPageView::wheelAndKeysZoomAndScroll_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<qreal>("zoomBefore");
    QTest::addColumn<qreal>("expected");
    QTest::addColumn<QPointF>("anchor"); // the spot that stays put

    // A wheel notch is a delta of 120 and multiplies the zoom by one step, so 240 gives the step
    // squared and -120 divides by it. Keys keep the centre of the 400 by 600 view in place, the
    // wheel keeps the spot under the pointer.
    const qreal step = PageView::kZoomStep;
    QTest::newRow("ctrl+wheel up") << "ctrl+wheel 120" << 1.0 << step << QPointF(120, 200);
    QTest::newRow("ctrl+wheel two notches") << "ctrl+wheel 240" << 1.0 << step * step << QPointF(300, 420);
    QTest::newRow("ctrl+wheel down") << "ctrl+wheel -120" << 2.0 << 2.0 / step << QPointF(250, 250);
    QTest::newRow("ctrl+wheel down at fit stays") << "ctrl+wheel -120" << 1.0 << 1.0 << QPointF(200, 300);
    QTest::newRow("plus") << "+" << 1.0 << step << QPointF(200, 300);
    QTest::newRow("ctrl+plus") << "ctrl++" << 2.0 << 2.0 * step << QPointF(200, 300);
    QTest::newRow("ctrl+equal") << "ctrl+=" << 2.0 << 2.0 * step << QPointF(200, 300);
    QTest::newRow("minus") << "-" << 2.0 << 2.0 / step << QPointF(200, 300);
    QTest::newRow("ctrl+minus") << "ctrl+-" << 4.0 << 4.0 / step << QPointF(200, 300);
    QTest::newRow("plus at eight stays") << "+" << 8.0 << 8.0 << QPointF(200, 300);
    QTest::newRow("wheel without ctrl scrolls") << "scroll wheel" << 2.0 << 2.0 << QPointF();
    QTest::newRow("page down scrolls") << "scroll pagedown" << 1.0 << 1.0 << QPointF();
    QTest::newRow("arrow down scrolls") << "scroll down" << 2.0 << 2.0 << QPointF();
    QTest::newRow("end scrolls to the last page") << "scroll end" << 1.0 << 1.0 << QPointF();
}

void TestPageView::wheelAndKeysZoomAndScroll()
{
    QFETCH(QString, input);
    QFETCH(qreal, zoomBefore);
    QFETCH(qreal, expected);
    QFETCH(QPointF, anchor);

    Fixture f(QSize(400, 600), {kA4, kA4, kA4});
    QVERIFY(f.ok);
    // Away from both ends of the document, so zooming out can hold its anchor and the scroll rows
    // have room to move down.
    f.view.verticalScrollBar()->setValue(400);
    if (zoomBefore != 1)
        f.view.setZoom(zoomBefore, QPointF(200, 300));
    const Spot under = f.layoutSpotAt(anchor);

    if (input.startsWith(QLatin1String("scroll"))) {
        QScrollBar *bar = f.view.verticalScrollBar();
        const int before = bar->value();
        // The word after the space names the action. The anchor of these rows is empty and not
        // used.
        const QString how = input.section(QLatin1Char(' '), 1);
        if (how == QLatin1String("wheel")) {
            const QPointF at(200, 300);
            QWheelEvent wheel(at, f.view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(f.view.viewport(), &wheel);
            QVERIFY(bar->value() > before);
        } else if (how == QLatin1String("pagedown")) {
            QTest::keyClick(&f.view, Qt::Key_PageDown);
            // A page step is the full height of the viewport, 600 pixels.
            QCOMPARE(bar->value(), before + 600);
        } else if (how == QLatin1String("down")) {
            QTest::keyClick(&f.view, Qt::Key_Down);
            QVERIFY(bar->value() > before);
        } else {
            QTest::keyClick(&f.view, Qt::Key_End);
            QCOMPARE(bar->value(), bar->maximum());
            QCOMPARE(f.view.currentPage(), 2);
        }
        QCOMPARE(f.view.zoom(), expected);
        return;
    }
    // Tested before the keys, because these inputs begin with "ctrl+" too and would otherwise be
    // sent as key presses.
    if (input.startsWith(QLatin1String("ctrl+wheel"))) {
        const int delta = input.section(QLatin1Char(' '), 1).toInt();
        QWheelEvent wheel(anchor, f.view.viewport()->mapToGlobal(anchor), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(f.view.viewport(), &wheel);
    } else {
        const Qt::KeyboardModifiers modifiers = input.startsWith(QLatin1String("ctrl+")) ? Qt::ControlModifier
                                                                                           : Qt::NoModifier;
        // The last character is the key itself: "ctrl++" gives plus with the Ctrl modifier, "+"
        // gives plus without it.
        const QChar key = input.back();
        const Qt::Key code = key == QLatin1Char('+') ? Qt::Key_Plus
                             : key == QLatin1Char('=') ? Qt::Key_Equal
                                                       : Qt::Key_Minus;
        QTest::keyClick(&f.view, code, modifiers);
    }
    // The tolerance covers floating point rounding from multiplying and dividing by the step.
    QVERIFY2(std::abs(f.view.zoom() - expected) < 1e-9,
             qPrintable(QStringLiteral("zoom %1, expected %2").arg(f.view.zoom()).arg(expected)));
    QVERIFY(QLineF(f.pointOf(under), anchor).length() <= 1.5);
}

void TestPageView::setZoomClamps_data()
{
    QTest::addColumn<qreal>("wanted");
    QTest::addColumn<qreal>("expected");
    QTest::newRow("below fit") << 0.3 << 1.0;
    QTest::newRow("zero") << 0.0 << 1.0;
    QTest::newRow("within") << 5.5 << 5.5;
    QTest::newRow("above eight") << 20.0 << 8.0;
}

void TestPageView::setZoomClamps()
{
    QFETCH(qreal, wanted);
    QFETCH(qreal, expected);
    Fixture f(QSize(400, 600), {kA4});
    QVERIFY(f.ok);
    f.view.setZoom(wanted, QPointF(200, 300));
    QCOMPARE(f.view.zoom(), expected);
    // The page width follows the zoom that was accepted, not the one asked for: 20 ends at 384 * 8
    // = 3072, and 0 leaves the fitted 384.
    QCOMPARE(f.view.pageRect(0).width(), 384 * expected);
}

void TestPageView::sharpImagesAfterTheZoomRests_data()
{
    QTest::addColumn<qreal>("spread"); // how far the fingers end apart, from 100
    QTest::addColumn<bool>("tiled");
    QTest::newRow("twice: the whole page at once") << 200.0 << false;
    QTest::newRow("six times: the part on screen, in tiles") << 600.0 << true;
}

void TestPageView::sharpImagesAfterTheZoomRests()
{
    QFETCH(qreal, spread);
    QFETCH(bool, tiled);
    Fixture f(QSize(400, 600), {kA4, kA4});
    QVERIFY(f.ok);
    QTRY_VERIFY(!f.view.isMoving());
    // Forgets the requests made for the fitted view, so that the first entry found later belongs
    // to the new zoom.
    f.asked.clear();

    // Nothing is asked for while the fingers move.
    QWidget *target = f.view.viewport();
    const QPointF mid(200, 200);
    // Both fingers land in one event, 100 apart, so the final spread divided by 100 is the zoom.
    QTest::touchEvent(&f.view, finger()).press(0, (mid - QPointF(50, 0)).toPoint(), target).press(
        1, (mid + QPointF(50, 0)).toPoint(), target);
    for (int i = 1; i <= 10; ++i) {
        // Half the distance grows evenly from 50 to spread / 2. For six times it ends at 300,
        // which puts the fingers at -100 and 500, outside the view.
        const qreal half = 50 + (spread / 2 - 50) * i / 10;
        QTest::touchEvent(&f.view, finger())
            .move(0, (mid - QPointF(half, 0)).toPoint(), target)
            .move(1, (mid + QPointF(half, 0)).toPoint(), target);
        // Gives timers and queued events a chance to run between moves. A request sent too early
        // would then be in the list when it is checked for being empty.
        QCoreApplication::processEvents();
    }
    const qreal zoom = spread / 100;
    QCOMPARE(f.view.zoom(), zoom);
    // Set while nothing has been asked for yet and before the fingers lift, so every image of the
    // new size is drawn marked.
    f.marked = pagePixelSize(kA4, f.view.pageFit(), zoom);
    QVERIFY(f.asked.isEmpty());
    QTest::touchEvent(&f.view, finger())
        .release(0, (mid - QPointF(spread / 2, 0)).toPoint(), target)
        .release(1, (mid + QPointF(spread / 2, 0)).toPoint(), target);

    // Then the page on screen, at the new zoom.
    const QSize pixels = pagePixelSize(kA4, f.view.pageFit(), zoom);
    QTRY_VERIFY(!f.view.isMoving());
    QVERIFY(!f.asked.isEmpty());
    QCOMPARE(f.asked.first().page, 0); // the page on screen before its neighbours
    QCOMPARE(f.asked.first().pageSize, pixels);
    QList<Asked> sharp;
    for (const Asked &a : std::as_const(f.asked)) {
        if (a.page == 0 && a.pageSize == pixels)
            sharp.append(a);
    }
    const QRectF rect = f.view.pageRect(0);
    const qreal scale = pixels.width() / rect.width();
    // The visible part in page pixels, rounded outwards and cut to the page. For six times with
    // one pixel per unit the page starts at 200 - 192 * 6 = -952 across and 200 - 194 * 6 = -964
    // down, so the part begins at (952, 964).
    const QRect seen = QRectF(-rect.x() * scale, -rect.y() * scale, 400 * scale, 600 * scale).toAlignedRect().intersected(
        QRect(QPoint(), pixels));
    if (!tiled) {
        QCOMPARE(sharp.size(), 1);
        QVERIFY(sharp.first().clip.isNull());
    } else {
        // Confirms that the row is past the size up to which a page is requested whole, here about
        // 2304 by 3260 pixels. Otherwise the tile checks would prove nothing.
        QVERIFY(qint64(pixels.width()) * pixels.height() > PageView::kWholePagePixels);
        QRegion covered;
        for (const Asked &a : std::as_const(sharp)) {
            QCOMPARE(a.page, 0);
            QVERIFY(!a.clip.isNull());
            QVERIFY(QRect(QPoint(), pixels).contains(a.clip));
            QVERIFY(a.clip.width() <= PageView::kTileSize && a.clip.height() <= PageView::kTileSize);
            // Each tile has to touch the visible part and together they must cover it, so neither
            // holes nor tiles wholly off screen are accepted.
            QVERIFY(a.clip.intersects(seen));
            covered += a.clip;
        }
        QVERIFY(covered.contains(seen));
    }
    // And once answered, the screen shows them, each spot where it belongs.
    const QImage shot = f.grab();
    for (int y = 30; y < 600; y += 90) {
        for (int x = 20; x < 400; x += 60) {
            Spot expected = f.layoutSpotAt(QPointF(x, y));
            if (expected.page != 0)
                continue;
            // The marked number proves that the screen shows an image made for this zoom. The
            // fitted image scaled up would decode to nearly the same position, but with page 0.
            expected.page = kMarkedPage;
            expectSpotsClose(testpages::decode(shot.pixel(x, y)), expected, 0.01);
            if (QTest::currentTestFailed())
                return;
            // Pixel for pixel: the image is copied at its own size, not scaled.
            const QPoint inPage = QPoint(x, y) - rect.topLeft().toPoint();
            const QRgb wanted = testpages::coded(0, pixels, QRect(inPage, QSize(1, 1)), kMarkedPage).pixel(0, 0);
            QCOMPARE(QColor(shot.pixel(x, y)), QColor(wanted));
        }
    }
}

void TestPageView::failedPageShowsItsMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("short") << QStringLiteral("Seite zu groß !");
    QTest::newRow("long, wrapped") << QStringLiteral(
        "Diese Seite kann nicht angezeigt werden, weil sie zu viel Speicher braucht oder zu lange dauert !");
}

void TestPageView::failedPageShowsItsMessage()
{
    QFETCH(QString, message);
    Fixture f(QSize(400, 1200), {kA3Landscape, kA3Landscape}, FitMode::Width, true);
    QVERIFY(f.ok);
    QTRY_VERIFY(!f.open.isEmpty());
    // Taken out of the list so that answerOpen() does not answer the request that is about to
    // fail.
    const Asked second = f.open.takeFirst();
    QCOMPARE(second.page, 1);
    f.view.setPageFailed(second.request, message);
    f.answerOpen();

    const QImage shot = f.grab();
    // Two pixels are cut off all round to keep the grey page edge out of the search for text.
    const QRect page = f.view.pageRect(1).toAlignedRect().adjusted(2, 2, -2, -2);
    // The start values are swapped on purpose: left begins at the right side and right at the left
    // side, so the first dark pixel sets both. A top that is still -1 means no text was found.
    int top = -1, bottom = -1, left = page.right(), right = page.left();
    for (int y = page.top(); y <= page.bottom(); ++y) {
        for (int x = page.left(); x <= page.right(); ++x) {
            const QRgb pixel = shot.pixel(x, y);
            // Grey text on white; any colour would be a page image.
            QVERIFY2(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel), "the failed page shows no image");
            // Counts the dark core of the letters. Their lighter smoothed edges are left out,
            // which makes the measured box slightly small, never too large.
            if (qGray(pixel) < 100) {
                if (top < 0)
                    top = y;
                bottom = y;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    QVERIFY2(top >= 0, "the message is written on the page");
    // Centred on the page, inside it, and at least 14 pt high: a line of text at 14 pt is
    // taller than its cap height.
    QFont font = f.view.font();
    font.setPointSizeF(14);
    // The cap height is the lower bound because a short message may have no letters reaching below
    // the line. Two full line heights are asked for only when the message has more than 40
    // characters.
    QVERIFY(bottom - top + 1 >= QFontMetrics(font).capHeight());
    QVERIFY(std::abs((top + bottom) / 2.0 - page.center().y()) < page.height() * 0.1);
    QVERIFY(std::abs((left + right) / 2.0 - page.center().x()) < page.width() * 0.1);
    QVERIFY(right - left < page.width());
    if (message.size() > 40)
        QVERIFY2(bottom - top + 1 >= 2 * QFontMetrics(font).height(), "the long message is wrapped");
    // Page one still shows.
    expectSpotsClose(f.spotAt(f.view.pageRect(0).center()), {0, 0.5, 0.5}, 0.02);
}

void TestPageView::pageIndicator_data()
{
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("scrollToPage");
    QTest::addColumn<QString>("expected"); // empty: hidden
    QTest::newRow("one page: none") << 1 << 0 << QString();
    QTest::newRow("three pages, at the top") << 3 << 0 << QStringLiteral("Seite 1 / 3");
    QTest::newRow("three pages, the second in the middle") << 3 << 1 << QStringLiteral("Seite 2 / 3");
    QTest::newRow("twelve pages, the seventh") << 12 << 6 << QStringLiteral("Seite 7 / 12");
    QTest::newRow("twelve pages, scrolled to the end") << 12 << 11 << QStringLiteral("Seite 12 / 12");
}

void TestPageView::pageIndicator()
{
    QFETCH(int, pages);
    QFETCH(int, scrollToPage);
    QFETCH(QString, expected);
    Fixture f(QSize(400, 600), QList<QSizeF>(pages, kA3Landscape));
    QVERIFY(f.ok);
    auto *indicator = f.view.findChild<QLabel *>(QStringLiteral("PageIndicator"));
    QVERIFY(indicator);
    const QRectF target = f.view.pageRect(scrollToPage);
    // Aims the page's centre at the middle of the view, and the scroll bar cuts off what lies
    // beyond its range. So for the first page it stays at 0, where y = 300 already lies on the
    // second page (283.5 to 555), and the first still has to count as current. At the end of
    // twelve pages it is the same with the last one.
    f.view.verticalScrollBar()->setValue(int(target.center().y() - 300));
    QCOMPARE(f.view.currentPage(), scrollToPage);
    if (expected.isEmpty()) {
        QVERIFY(!indicator->isVisible());
        return;
    }
    QVERIFY(indicator->isVisible());
    QCOMPARE(indicator->text(), expected);
    QVERIFY(indicator->font().pointSizeF() >= 16);
    // Bottom centre, over the pages.
    const QRect geometry = indicator->geometry();
    QVERIFY(std::abs(geometry.center().x() - 200) <= 1);
    // The label must lie wholly inside the view and in its lowest quarter.
    QVERIFY(geometry.bottom() < 600 && geometry.top() > 450);
    // A double tap on it reaches the pages below.
    tap(f.view, geometry.center());
    tap(f.view, geometry.center());
    QCOMPARE(f.view.zoom(), PageView::kTapZoom);
}

void TestPageView::staleAnswersAreIgnored_data()
{
    QTest::addColumn<bool>("newDocument"); // else a newer zoom
    QTest::newRow("after a newer zoom") << false;
    QTest::newRow("after a newer document") << true;
}

void TestPageView::staleAnswersAreIgnored()
{
    QFETCH(bool, newDocument);
    Fixture f(QSize(400, 600), {kA4, kA4}, FitMode::Width, true);
    QVERIFY(f.ok);
    QTRY_VERIFY(!f.view.isMoving());
    f.answerOpen();
    f.view.setZoom(2, QPointF(200, 300));
    QTRY_VERIFY(!f.open.isEmpty());
    // Keeps the requests for zoom 2 unanswered and empties the list, so that the wait below sees
    // requests made for zoom 3.
    const QList<Asked> old = std::exchange(f.open, {});
    const qint64 bytesBefore = f.view.imageBytes();

    if (newDocument) {
        f.view.setPages({kA4, kA4}, QImage());
    } else {
        f.view.setZoom(3, QPointF(200, 300));
        QTRY_VERIFY(!f.open.isEmpty());
    }
    // Measured after the change and before the late answers, so any growth from here on could come
    // from nothing but a late image being kept.
    const qint64 bytesBetween = f.view.imageBytes();
    // The old answers come now; red 200 would show if any were taken.
    for (const Asked &a : old) {
        // The image has exactly the size once asked for, so the view cannot reject it for its
        // shape and has to go by the request number.
        QImage image(a.clip.isNull() ? a.pageSize : a.clip.size(), QImage::Format_RGB32);
        image.fill(qRgb(200, 0, 0));
        f.view.setPageImage(a.request, image);
    }
    QCOMPARE(f.view.imageBytes(), bytesBetween);
    // A new document has to let go of the old one's images straight away.
    if (newDocument)
        QVERIFY(bytesBetween < bytesBefore);
    const QImage shot = f.grab();
    // Every seventh pixel both ways is enough here, since a wrongly accepted image would fill a
    // large area in one colour.
    for (int y = 0; y < shot.height(); y += 7) {
        for (int x = 0; x < shot.width(); x += 7)
            QVERIFY(shot.pixel(x, y) != qRgb(200, 0, 0));
    }
}

void TestPageView::imagesStayBoundedScrollingAtEightfold()
{
    // Two hundred landscape pages at eight times: every page is tiled, and far more than the
    // budget passes by.
    Fixture f(QSize(600, 800), QList<QSizeF>(200, kA3Landscape));
    QVERIFY(f.ok);
    f.view.setZoom(PageView::kMaxZoom, QPointF(300, 400));
    QTRY_VERIFY(!f.view.isMoving());
    for (int page = 0; page < 200; page += 3) {
        const QRectF rect = f.view.pageRect(page);
        // pageRect is relative to the viewport, so adding the scroll value gives the place in the
        // document. Taking off 400, half the height of the view, brings the page's centre to the
        // middle.
        f.view.verticalScrollBar()->setValue(f.view.verticalScrollBar()->value() + int(rect.center().y()) - 400);
        QTRY_VERIFY(!f.view.isMoving());
        // Checked at every stop and not just at the end, because the limit has to hold while
        // images come and go. The spot check on some pages shows that visible tiles were not
        // dropped to meet it.
        QVERIFY2(f.view.imageBytes() <= PageView::kImageBudget,
                 qPrintable(QStringLiteral("%1 bytes at page %2").arg(f.view.imageBytes()).arg(page)));
        if (page % 30 == 0)
            expectSpotsClose(f.spotAt(QPointF(300, 400)), f.layoutSpotAt(QPointF(300, 400)), 0.01);
    }
    // Makes sure the limit was really put to the test: over four times the budget was delivered on
    // the way.
    QVERIFY(f.answeredBytes > 4 * PageView::kImageBudget);
}

void TestPageView::unansweredPageAskedAgainInView()
{
    Fixture f(QSize(400, 600), QList<QSizeF>(20, kA3Landscape), FitMode::Width, true);
    QVERIFY(f.ok);
    QTRY_VERIFY(!f.view.isMoving());
    // Collects the request numbers for one page in the order they were sent, so both the
    // repetition and the first number can be looked at.
    const auto askedFor = [&](int page) {
        QList<quint64> requests;
        for (const Asked &a : std::as_const(f.asked)) {
            if (a.page == page)
                requests.append(a.request);
        }
        return requests;
    };
    const QList<quint64> first = askedFor(1);
    QCOMPARE(first.size(), 1);
    f.open.clear(); // never answered

    // Away and back: page two is asked for again, and the late answer to the first request
    // is not taken for it.
    f.view.verticalScrollBar()->setValue(f.view.verticalScrollBar()->maximum());
    QTRY_VERIFY(!f.view.isMoving());
    f.view.verticalScrollBar()->setValue(0);
    QTRY_VERIFY(!f.view.isMoving());
    const QList<quint64> again = askedFor(1);
    // One request from the start and one from the return. The view must not go on waiting for an
    // answer to a page that had left the screen.
    QCOMPARE(again.size(), 2);
    // All pages here have the same size, so the size of the first request suits page 1 as well.
    QImage late(f.asked.first().pageSize, QImage::Format_RGB32);
    late.fill(qRgb(200, 0, 0));
    f.view.setPageImage(first.first(), late);
    // The page must still be without an image, since the late answer belongs to a request that has
    // been replaced. The newer one, still in open, fills it below.
    QCOMPARE(f.spotAt(f.view.pageRect(1).center()).page, -1);
    f.answerOpen();
    expectSpotsClose(f.spotAt(f.view.pageRect(1).center()), {1, 0.5, 0.5}, 0.02);
}

void TestPageView::documentClosedFromAnAnswer_data()
{
    QTest::addColumn<qreal>("zoom"); // at fit the view is scrolled to pages not yet asked for
    QTest::newRow("at fit") << 1.0;
    QTest::newRow("tiled at eight") << 8.0;
}

void TestPageView::documentClosedFromAnAnswer()
{
    // Whoever answers may close or replace the document while the view is still asking.
    QFETCH(qreal, zoom);
    Fixture f(QSize(400, 900), QList<QSizeF>(6, kA3Landscape), FitMode::Width, true);
    QVERIFY(f.ok);
    QTRY_VERIFY(!f.view.isMoving());
    f.answerOpen();
    int seen = 0;
    // Slots run in the order they were connected, so the fixture has already recorded the request
    // when this one replaces the document, in the middle of the view's own signal. The counter
    // lets it happen once; replacing on every request could go on without end.
    QObject::connect(&f.view, &PageView::pageWanted, &f.view, [&](quint64, int, QSize, QRect) {
        if (++seen == 1)
            f.view.setPages({kA4}, testpages::coded(0, pagePixelSize(kA4, f.view.pageFit()), {}));
    });
    const qsizetype before = f.asked.size();
    if (zoom == 1)
        f.view.verticalScrollBar()->setValue(f.view.verticalScrollBar()->maximum());
    else
        f.view.setZoom(zoom, QPointF(200, 450));
    QTRY_VERIFY(seen >= 1);
    QTRY_VERIFY(!f.view.isMoving());
    QCOMPARE(f.view.pageCount(), 1);
    // The new document starts at the fitted zoom, even where the old one was at eight.
    QCOMPARE(f.view.zoom(), 1.0);
    // Only the new document's page is shown, and what is asked for now is of it.
    expectSpotsClose(f.spotAt(f.view.pageRect(0).center()), {0, 0.5, 0.5}, 0.02);
    // The entry at before is the request that set off the replacement and still belongs to the old
    // document. From the next one on, page 0 is the only page that exists.
    for (qsizetype i = before + 1; i < f.asked.size(); ++i)
        QCOMPARE(f.asked.at(i).page, 0);
}

QUENLO_TEST_MAIN(TestPageView)
#include "tst_pageview.moc"
