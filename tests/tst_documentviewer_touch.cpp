// The viewer in the hand: two fingers zoom around their midpoint, one finger (or the mouse)
// moves the pages, a double tap zooms in at the spot and back, Ctrl+wheel and +/- zoom, a sharp
// image follows when the zoom rests, and "Seite n / N" tells where one is. All on real
// documents made here and opened by the render process.
#include "document_viewer/documentviewer.h"
#include "document_viewer/pageview.h"
#include "documents/officeconversion.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPointingDevice>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlo;

namespace {

// Where the grating lies on each page, in points.
const QRectF kGrating(30, 30, 60, 60);

// Pages of A5 with one black block in the middle of each, and near the top left corner a
// grating of black lines 0.6 pt wide, 0.6 pt apart. At fit a line is under a pixel wide, which
// the renderer draws a whole pixel wide: the grating is one black patch there (and scaled up
// from there); rendered at a zoom of 4 the white between the lines shows.
QByteArray blockPdf(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        const QRect area = painter.viewport();
        painter.fillRect(QRect(area.width() / 4, area.height() / 4, area.width() / 2, area.height() / 2), Qt::black);
        // In tenths of a point: the writer rounds coordinates to whole units.
        painter.save();
        painter.scale(0.1, 0.1);
        for (int x = 0; x < kGrating.width() * 10; x += 12)
            painter.fillRect(QRect(int(kGrating.x() * 10) + x, int(kGrating.y() * 10), 6, int(kGrating.height() * 10)), Qt::black);
        painter.restore();
    }
    painter.end();
    return bytes;
}

QByteArray bluePng()
{
    QImage image(120, 200, QImage::Format_RGB32);
    image.fill(QColor(20, 60, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

// Where a viewport point lies on a page, as fractions of the page's width and height.
QPointF onPage(const PageView *view, int page, QPointF point)
{
    const QRectF rect = view->pageRect(page);
    return {(point.x() - rect.x()) / rect.width(), (point.y() - rect.y()) / rect.height()};
}

bool closeTo(QPointF a, QPointF b, qreal tolerance = 0.01)
{
    return qAbs(a.x() - b.x()) <= tolerance && qAbs(a.y() - b.y()) <= tolerance;
}

// The part of the screen's pixels in `area` that are light: a few for the grating at fit or
// scaled up from there (where the lines and the pixels beat), a good part once it is rendered
// at the zoom shown.
qreal lightShare(const QImage &shot, const QRect &area)
{
    int light = 0, all = 0;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            light += qGray(shot.pixel(x, y)) > 185;
            ++all;
        }
    }
    return all ? qreal(light) / all : 0;
}

QLabel *pageIndicator(PageView *view)
{
    for (QLabel *label : view->findChildren<QLabel *>()) {
        if (label->text().startsWith(QStringLiteral("Seite ")))
            return label;
    }
    return nullptr;
}

} // namespace

class TestDocumentTouch : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DocumentViewer> m_viewer;
    PageView *m_view = nullptr;
    QPointingDevice *m_touch = nullptr;
    QTemporaryDir m_cache; // refusals are kept beside the conversions

    // A viewer on screen with this document shown, fitted to the width.
    bool showDocument(const QByteArray &bytes, QSize size = QSize(400, 600))
    {
        m_viewer = std::make_unique<DocumentViewer>();
        m_viewer->resize(size);
        m_viewer->show();
        if (!QTest::qWaitForWindowExposed(m_viewer.get()))
            return false;
        QSignalSpy loaded(m_viewer.get(), &DocumentViewer::loaded);
        m_viewer->loadFromBytes(bytes);
        if (!loaded.wait(30000))
            return false;
        m_view = m_viewer->findChild<PageView *>();
        return m_view && m_view->zoom() == 1.0;
    }

    QWidget *port() const { return m_view->viewport(); }

    void pinch(QPointF centre, qreal from, qreal to)
    {
        const QPointF dx(from / 2, 0);
        QTest::touchEvent(port(), m_touch).press(0, (centre - dx).toPoint()).press(1, (centre + dx).toPoint());
        for (int step = 1; step <= 8; ++step) {
            const QPointF d(from / 2 + (to - from) / 2 * step / 8, 0);
            QTest::touchEvent(port(), m_touch).move(0, (centre - d).toPoint()).move(1, (centre + d).toPoint());
        }
        const QPointF end(to / 2, 0);
        QTest::touchEvent(port(), m_touch).release(0, (centre - end).toPoint()).release(1, (centre + end).toPoint());
    }

    void touchTap(QPoint at)
    {
        QTest::touchEvent(port(), m_touch).press(0, at);
        QTest::touchEvent(port(), m_touch).release(0, at);
    }

private slots:
    void initTestCase()
    {
        m_touch = QTest::createTouchDevice();
        // A refusal kept in the user's cache (a render that ran out of time on a busy machine)
        // would refuse these documents in every later run.
        setConversionCacheFolder(m_cache.filePath(QStringLiteral("conversions")));
    }
    void cleanup()
    {
        m_view = nullptr;
        m_viewer.reset();
    }

    void pinchZoomsAroundTheFingers_data()
    {
        QTest::addColumn<qreal>("spread"); // finger distance after / before
        QTest::addColumn<qreal>("zoom");
        QTest::newRow("twice apart") << 2.0 << 2.0;
        QTest::newRow("three times apart") << 3.0 << 3.0;
        QTest::newRow("far apart: at most 8x") << 30.0 << qreal(PageView::kMaxZoom);
        QTest::newRow("together: never below fit") << 0.4 << 1.0;
    }
    void pinchZoomsAroundTheFingers()
    {
        QFETCH(qreal, spread);
        QFETCH(qreal, zoom);
        QVERIFY(showDocument(blockPdf(3)));
        const QPointF centre(150, 200);
        const QPointF spot = onPage(m_view, 0, centre);
        const qreal fitted = m_view->pageRect(0).width();

        pinch(centre, 40, 40 * spread);
        QVERIFY2(qAbs(m_view->zoom() - zoom) < 0.05 * zoom, qPrintable(QString::number(m_view->zoom())));
        QVERIFY(qAbs(m_view->pageRect(0).width() - fitted * m_view->zoom()) <= 1);
        if (zoom > 1 && zoom < PageView::kMaxZoom) {
            // The spot first under the fingers is under their midpoint still.
            QVERIFY2(closeTo(onPage(m_view, 0, centre), spot),
                     qPrintable(QStringLiteral("%1,%2").arg(onPage(m_view, 0, centre).x()).arg(onPage(m_view, 0, centre).y())));
        }
    }

    // While the fingers move the view scales what it has; once they rest it asks for the pages
    // at the new zoom, and what it then shows is sharp.
    void sharpPagesAfterTheZoomRests()
    {
        QVERIFY(showDocument(blockPdf(1)));
        QSignalSpy wanted(m_view, &PageView::pageWanted);
        const QSize fitted = m_view->pageRect(0).size().toSize();
        // The grating, on screen.
        const auto grating = [this] {
            const QRectF page = m_view->pageRect(0);
            const qreal perPoint = page.width() / 420; // A5 is 420 pt wide
            return QRectF(page.topLeft() + kGrating.topLeft() * perPoint, kGrating.size() * perPoint);
        };
        const QPointF centre = grating().center();
        QVERIFY(lightShare(port()->grab().toImage(), grating().toAlignedRect().adjusted(2, 2, -2, -2)) < 0.15);

        pinch(centre, 40, 160);
        QVERIFY(qAbs(m_view->zoom() - 4) < 0.2);
        QTRY_VERIFY_WITH_TIMEOUT(!wanted.isEmpty(), 5000);
        const qreal scale = m_view->devicePixelRatioF();
        const QSize asked = wanted.last().at(2).toSize();
        QVERIFY2(qAbs(asked.width() - fitted.width() * m_view->zoom() * scale) <= 2,
                 qPrintable(QStringLiteral("%1 for %2").arg(asked.width()).arg(fitted.width())));
        // Nothing off the screen is asked for: every part asked for overlaps what is visible.
        const QRectF page = m_view->pageRect(0);
        const QRectF visible = page.intersected(QRectF(port()->rect())).translated(-page.topLeft());
        const QRect visiblePixels(QPointF(visible.topLeft() * scale).toPoint(), QPointF(visible.bottomRight() * scale).toPoint());
        for (const QList<QVariant> &request : std::as_const(wanted)) {
            const QRect clip = request.at(3).toRect();
            QVERIFY(clip.isNull() || clip.intersects(visiblePixels));
        }

        // The white between the grating's lines shows once the sharp image is in.
        const QRect onScreen = grating().toAlignedRect().adjusted(2, 2, -2, -2).intersected(port()->rect());
        QVERIFY(onScreen.width() > 20 && onScreen.height() > 20);
        QTRY_VERIFY_WITH_TIMEOUT(lightShare(port()->grab().toImage(), onScreen) > 0.2, 10000);
    }

    void dragMovesThePages_data()
    {
        QTest::addColumn<bool>("touch");
        QTest::newRow("finger") << true;
        QTest::newRow("mouse") << false;
    }
    void dragMovesThePages()
    {
        QFETCH(bool, touch);
        QVERIFY(showDocument(blockPdf(5)));
        QScrollBar *bar = m_view->verticalScrollBar();
        QCOMPARE(bar->value(), 0);
        const qreal pageOneTop = m_view->pageRect(0).top();

        const QPoint from(200, 500);
        if (touch) {
            QTest::touchEvent(port(), m_touch).press(0, from);
            for (int step = 1; step <= 10; ++step) {
                QTest::qWait(10);
                QTest::touchEvent(port(), m_touch).move(0, from - QPoint(0, 30 * step));
            }
            QTest::touchEvent(port(), m_touch).release(0, from - QPoint(0, 300));
        } else {
            QTest::mousePress(port(), Qt::LeftButton, Qt::NoModifier, from);
            for (int step = 1; step <= 10; ++step) {
                QTest::qWait(10);
                QMouseEvent move(QEvent::MouseMove, from - QPoint(0, 30 * step), port()->mapToGlobal(from - QPoint(0, 30 * step)),
                                 Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(port(), &move);
            }
            QTest::mouseRelease(port(), Qt::LeftButton, Qt::NoModifier, from - QPoint(0, 300));
        }
        // The pages went up with the finger, at least as far as it moved (the rest is momentum).
        QTRY_VERIFY(bar->value() >= 250);
        QVERIFY(m_view->pageRect(0).top() <= pageOneTop - 250);
        QCOMPARE(m_view->zoom(), 1.0); // moving is not zooming
    }

    void doubleTapZoomsInAtTheSpotAndBack_data()
    {
        QTest::addColumn<bool>("touch");
        QTest::addColumn<bool>("picture");
        QTest::newRow("finger, PDF") << true << false;
        QTest::newRow("mouse, PDF") << false << false;
        QTest::newRow("finger, picture") << true << true;
    }
    void doubleTapZoomsInAtTheSpotAndBack()
    {
        QFETCH(bool, touch);
        QFETCH(bool, picture);
        QVERIFY(showDocument(picture ? bluePng() : blockPdf(2)));
        const QPoint at = m_view->pageRect(0).center().toPoint() + QPoint(30, -20);
        const QPointF spot = onPage(m_view, 0, at);
        QSignalSpy zoomed(m_view, &PageView::zoomChanged);

        const auto doubleTap = [&] {
            if (touch) {
                touchTap(at);
                touchTap(at);
            } else {
                QTest::mouseDClick(port(), Qt::LeftButton, Qt::NoModifier, at);
            }
        };
        doubleTap();
        QTRY_VERIFY(m_view->zoom() > 1.5);
        QVERIFY(!zoomed.isEmpty());
        QVERIFY(closeTo(onPage(m_view, 0, at), spot));

        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50); // two taps, not four
        doubleTap();
        QTRY_COMPARE(m_view->zoom(), 1.0);
    }

    // Pages still gliding after a flick: the finger that stops them is no tap, so a second tap
    // right after it does not zoom; a double tap afterwards does.
    void tapStoppingAGlideIsNoFirstTap()
    {
        QVERIFY(showDocument(blockPdf(8)));
        QScroller *scroller = QScroller::scroller(port());
        const QPoint from(200, 520);
        QTest::touchEvent(port(), m_touch).press(0, from);
        for (int step = 1; step <= 6; ++step) {
            QTest::qWait(8);
            QTest::touchEvent(port(), m_touch).move(0, from - QPoint(0, 40 * step));
        }
        QTest::touchEvent(port(), m_touch).release(0, from - QPoint(0, 240));
        QCOMPARE(scroller->state(), QScroller::Scrolling);

        const QPoint at(200, 300);
        touchTap(at); // stops the glide
        touchTap(at);
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        QCOMPARE(m_view->zoom(), 1.0);
        QVERIFY(scroller->state() != QScroller::Scrolling);

        touchTap(at);
        touchTap(at);
        QTRY_VERIFY(m_view->zoom() > 1.5);
    }

    void wheelAndKeysZoom_data()
    {
        QTest::addColumn<QString>("input");
        QTest::newRow("Ctrl+wheel") << QStringLiteral("wheel");
        QTest::newRow("+ and -") << QStringLiteral("keys");
    }
    void wheelAndKeysZoom()
    {
        QFETCH(QString, input);
        QVERIFY(showDocument(blockPdf(2)));
        const QPoint at(200, 250);
        const auto step = [&](bool in) {
            if (input == u"wheel") {
                QWheelEvent wheel(at, port()->mapToGlobal(at), QPoint(), QPoint(0, in ? 120 : -120), Qt::NoButton,
                                  Qt::ControlModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(port(), &wheel);
            } else {
                QTest::keyClick(m_view, in ? Qt::Key_Plus : Qt::Key_Minus);
            }
        };
        m_view->setFocus();
        step(true);
        QTRY_VERIFY(m_view->zoom() > 1.05);
        const qreal once = m_view->zoom();
        step(true);
        QTRY_VERIFY(m_view->zoom() > once);
        for (int i = 0; i < 40; ++i)
            step(true);
        QTRY_COMPARE(m_view->zoom(), qreal(PageView::kMaxZoom));
        for (int i = 0; i < 40; ++i)
            step(false);
        QTRY_COMPARE(m_view->zoom(), 1.0);
    }

    // "Seite n / N" follows the page in the middle of the view; a document of one page has none.
    void pageIndicatorFollowsScrolling()
    {
        QVERIFY(showDocument(blockPdf(5)));
        QLabel *indicator = pageIndicator(m_view);
        QVERIFY(indicator);
        QVERIFY(indicator->isVisible());
        QCOMPARE(indicator->text(), QStringLiteral("Seite 1 / 5"));
        QCOMPARE(m_view->currentPage(), 0);

        QScrollBar *bar = m_view->verticalScrollBar();
        const int middle = port()->height() / 2;
        bar->setValue(bar->value() + int(m_view->pageRect(2).center().y()) - middle);
        QTRY_COMPARE(m_view->currentPage(), 2);
        QTRY_COMPARE(indicator->text(), QStringLiteral("Seite 3 / 5"));
        bar->setValue(bar->maximum());
        QTRY_COMPARE(indicator->text(), QStringLiteral("Seite 5 / 5"));

        QSignalSpy loaded(m_viewer.get(), &DocumentViewer::loaded);
        m_viewer->loadFromBytes(blockPdf(1));
        QVERIFY(loaded.wait(30000));
        QVERIFY(!indicator->isVisible());
    }
};

QUENLO_TEST_MAIN(TestDocumentTouch)
#include "tst_documentviewer_touch.moc"
