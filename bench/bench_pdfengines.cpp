// The PDF engines side by side on the benchmarks' drawing (22 MB, 200 pages, A3 landscape),
// in this process, as the render process uses them: open with every page's size and page one
// rendered at the terminal's view size, then the view's part of a page at zoom 4. Medians of
// runs taken in turns; every engine against the build's default one, measured in the same run.
//   bench_pdfengines [--keep DIR]   DIR keeps the drawing between runs
#include "documents/pagefit.h"
#include "documents/pdfengine.h"
#include "drawing_fixture.h"
#include "timing.h"

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <map>

using namespace quenlo;
using namespace quenlo::bench;

namespace {

constexpr int kPages = 200;
constexpr int kRuns = 7;
constexpr int kZoom = 4;

struct Figures {
    QList<double> open;   // open, every page's size, page one at the view's size
    QList<double> zoomed; // the view's part of page two at zoom 4
    QSize pageOne;
};

PageFit tabletFit()
{
    PageFit fit;
    fit.viewport = QSize(1080, 1790);
    return fit;
}

bool dark(const QImage &image)
{
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (qGray(image.pixel(x, y)) < 100 && qAlpha(image.pixel(x, y)) > 128)
                return true;
        }
    }
    return false;
}

// One run of one engine; false when it failed.
bool runOnce(const QString &name, const QByteArray &bytes, Figures &figures)
{
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<render::PdfEngine> engine = render::makePdfEngine(name);
    if (!engine || engine->open(bytes) != render::PdfOpen::Ready || engine->pageCount() != kPages)
        return false;
    QList<QSizeF> sizes;
    for (int page = 0; page < engine->pageCount(); ++page)
        sizes.append(engine->pagePointSize(page));
    const QSize pageOne = pagePixelSize(sizes.first(), tabletFit());
    const QImage first = engine->render(0, pageOne, QRect());
    figures.pageOne = pageOne;
    figures.open << msSince(timer);
    if (first.size() != pageOne || !dark(first))
        return false;

    timer.restart();
    const QSize zoomed = pageOne * kZoom;
    const QRect view(QPoint((zoomed.width() - 1080) / 2, (zoomed.height() - 1790) / 2), QSize(1080, 1790));
    const QImage part = engine->render(1, zoomed, view);
    figures.zoomed << msSince(timer);
    return part.size() == view.size();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir temporary;
    QString dir = temporary.path();
    const int keep = app.arguments().indexOf(QStringLiteral("--keep"));
    if (keep > 0 && keep + 1 < app.arguments().size())
        dir = app.arguments().at(keep + 1);
    QFile file(dir + QStringLiteral("/drawing.pdf"));
    if (!file.exists()) {
        if (!file.open(QIODevice::WriteOnly) || file.write(drawingPdf(kPages)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
        file.close();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
        return 1;
    }
    const QByteArray bytes = file.readAll();

    const QStringList engines = render::pdfEngineNames();
    std::map<QString, Figures> figures;
    // In turns, so that a machine busy for a while weighs on every engine alike; the first
    // round warms the libraries and is not counted.
    for (int run = 0; run <= kRuns; ++run) {
        for (const QString &name : engines) {
            Figures once;
            if (!runOnce(name, bytes, once)) {
                std::fprintf(stderr, "%s failed on the drawing\n", qPrintable(name));
                return 1;
            }
            if (run > 0) {
                figures[name].open << once.open;
                figures[name].zoomed << once.zoomed;
                figures[name].pageOne = once.pageOne;
            }
        }
    }

    const Figures &base = figures[engines.first()];
    QProcess uptime;
    uptime.start(QStringLiteral("uptime"), QStringList());
    uptime.waitForFinished(5000);
    std::printf("drawing: %.1f MB, %d pages; page one at %d x %d, the view's part of page two at zoom %d; "
                "median of %d\nload: %s",
                bytes.size() / 1048576.0, kPages, base.pageOne.width(), base.pageOne.height(), kZoom, kRuns,
                uptime.readAllStandardOutput().constData());
    for (const QString &name : engines) {
        const Figures &f = figures[name];
        std::printf("%-8s open + page one %8.1f ms  %5.2f x %-8s   page two at zoom %d %8.1f ms  %5.2f x %s\n",
                    qPrintable(name), median(f.open), median(f.open) / median(base.open), qPrintable(engines.first()),
                    kZoom, median(f.zoomed), median(f.zoomed) / median(base.zoomed), qPrintable(engines.first()));
    }
    return 0;
}
