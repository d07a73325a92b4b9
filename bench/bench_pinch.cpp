// Frames while pinching a big drawing page in the page view on a 1080 × 1790 panel: each
// finger move is delivered and the view repainted, as the screen would at 60 Hz. Printed
// against the 16 ms frame budget and against one plain paint at fit, measured in the same run.
// Page images are drawn by this program in place of the render process, at once.
//
//   bench_pinch                       the measurement
//   bench_pinch --show ZOOM [--seconds S] [--fail PAGE]
//                                     the drawing on screen at that zoom (for screenshots),
//                                     with a failed page's message on page PAGE (1-based)
#include "document_viewer/pageview.h"
#include "tests/support/test_pages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QtTest/qtesttouch.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace quenlo;

namespace {

constexpr QSize kPanel(1080, 1790);
// A0 landscape, the largest drawing sheet in use.
constexpr QSizeF kSheet(3370, 2384);
constexpr double kFrameBudgetMs = 16;

struct Stats {
    double mean = 0;
    double p95 = 0;
    double max = 0;
};

Stats stats(std::vector<double> ms)
{
    Stats s;
    if (ms.empty())
        return s;
    std::sort(ms.begin(), ms.end());
    for (double m : ms)
        s.mean += m;
    s.mean /= double(ms.size());
    s.p95 = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
    s.max = ms.back();
    return s;
}

void answerAtOnce(PageView &view)
{
    QObject::connect(&view, &PageView::pageWanted, &view, [&view](quint64 request, int page, QSize size, QRect clip) {
        view.setPageImage(request, testpages::drawing(page, size, clip));
    });
}

void waitUntilRested(PageView &view)
{
    QElapsedTimer timer;
    timer.start();
    while (view.isMoving() && timer.elapsed() < 10000)
        QTest::qWait(5);
    QCoreApplication::processEvents();
}

// Two fingers from `from` apart to `to` apart around the middle, one frame per step; returns
// the milliseconds each frame took (the move delivered and the view repainted).
std::vector<double> pinchFrames(PageView &view, QPointingDevice *finger, qreal from, qreal to, int steps)
{
    QWidget *target = view.viewport();
    const QPointF mid(kPanel.width() / 2.0, kPanel.height() / 2.0);
    const auto at = [&](qreal half, int side) { return (mid + QPointF(side * half, 0)).toPoint(); };
    QTest::touchEvent(&view, finger).press(0, at(from / 2, -1), target).press(1, at(from / 2, 1), target);
    std::vector<double> frames;
    QElapsedTimer timer;
    for (int i = 1; i <= steps; ++i) {
        const qreal half = (from + (to - from) * i / steps) / 2;
        timer.start();
        QTest::touchEvent(&view, finger).move(0, at(half, -1), target).move(1, at(half, 1), target).commit(false);
        view.viewport()->repaint();
        frames.push_back(timer.nsecsElapsed() / 1e6);
    }
    QTest::touchEvent(&view, finger).release(0, at(to / 2, -1), target).release(1, at(to / 2, 1), target);
    return frames;
}

std::vector<double> plainPaints(PageView &view, int count)
{
    std::vector<double> paints;
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        timer.start();
        view.viewport()->repaint();
        paints.push_back(timer.nsecsElapsed() / 1e6);
    }
    return paints;
}

void print(const char *what, const Stats &s, double baseline)
{
    std::printf("%-44s mean %6.2f ms  p95 %6.2f  max %6.2f   max/16 ms %5.2f   mean/fit paint %5.2f\n", what, s.mean,
                s.p95, s.max, s.max / kFrameBudgetMs, baseline > 0 ? s.mean / baseline : 0.0);
}

int show(qreal zoom, int seconds, int failedPage)
{
    PageView view;
    view.setWindowTitle(QStringLiteral("Quenlo"));
    view.setBackground(QColor(0x60, 0x60, 0x60));
    QObject::connect(&view, &PageView::pageWanted, &view,
                     [&view, failedPage](quint64 request, int page, QSize size, QRect clip) {
                         if (page + 1 == failedPage)
                             view.setPageFailed(request, QStringLiteral("Diese Seite braucht zu viel Speicher "
                                                                        "und kann nicht angezeigt werden !"));
                         else
                             view.setPageImage(request, testpages::drawing(page, size, clip));
                     });
    view.setGeometry(QRect(QPoint(0, 0), kPanel));
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return 1;
    const QList<QSizeF> sheets{kSheet, kSheet, kSheet};
    view.setPages(sheets, testpages::drawing(0, pagePixelSize(kSheet, view.pageFit()), {}));
    if (zoom > 1)
        view.setZoom(zoom, QPointF(kPanel.width() * 0.4, view.pageRect(0).center().y()));
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    return QApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("--show")) {
        const auto option = [&](const char *name, int fallback) {
            const int at = int(args.indexOf(QLatin1String(name)));
            return at > 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
        };
        return show(args.at(2).toDouble(), option("--seconds", 30), option("--fail", 0));
    }

    PageView view;
    view.setBackground(QColor(0x60, 0x60, 0x60));
    answerAtOnce(view);
    view.resize(kPanel);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen));
    QPointingDevice *finger = device.get();
    const QSize pageOne = pagePixelSize(kSheet, view.pageFit());
    view.setPages({kSheet, kSheet}, testpages::drawing(0, pageOne, {}));
    waitUntilRested(view);

    std::printf("page view, %dx%d, drawing sheet %.0fx%.0f pt (%dx%d px at fit)\n", kPanel.width(),
                kPanel.height(), kSheet.width(), kSheet.height(), pageOne.width(), pageOne.height());
    plainPaints(view, 5); // warm
    const Stats fit = stats(plainPaints(view, 60));
    print("plain paint at fit (baseline)", fit, fit.mean);

    // Fit to 4x: the fit image scaled, about 1.5 s of pinching at 60 Hz.
    const Stats in = stats(pinchFrames(view, finger, 150, 600, 90));
    print("pinch 1x -> 4x (fit image scaled)", in, fit.mean);
    waitUntilRested(view);
    std::printf("%-44s %.2f (images held %.1f MB)\n", "zoom at rest", view.zoom(), view.imageBytes() / 1048576.0);
    const Stats sharp = stats(plainPaints(view, 60));
    print("paint at 4x at rest (sharp tiles)", sharp, fit.mean);

    // 4x to 8x with the tiles at hand.
    const Stats further = stats(pinchFrames(view, finger, 150, 300, 90));
    print("pinch 4x -> 8x (tiles scaled)", further, fit.mean);
    waitUntilRested(view);
    // And back out to fit in one sweep.
    const Stats out = stats(pinchFrames(view, finger, 800, 100, 90));
    print("pinch 8x -> fit", out, fit.mean);
    waitUntilRested(view);
    std::printf("%-44s %.1f MB (budget %.0f MB)\n", "images held at the end", view.imageBytes() / 1048576.0,
                PageView::kImageBudget / 1048576.0);
    const double worst = std::max({in.max, further.max, out.max});
    std::printf("%-44s %6.2f ms   target <= %.0f ms   %s\n", "longest pinch frame", worst, kFrameBudgetMs,
                worst <= kFrameBudgetMs ? "ok" : "OVER");
    return 0;
}
