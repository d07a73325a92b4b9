// Tap to page one of the 22 MB / 200-page drawing through the documents' entry (openDocument):
// cold (bytes not in the system's cache, nothing held), with the render process still holding
// the document, answered from the cache, and after a read-ahead. Each against the baseline of
// this run: a cold read of the same bytes plus page one rendered alone in this process, and
// against poppler's pdftoppm and mutool on the same page when they are installed.
//
//   bench_render [--keep DIR]
#include "documents/documents.h"
#include "documents/pdfengine.h"
#include "documents/renderprocess.h"
#include "drawing_fixture.h"
#include "timing.h"

#include <QCoreApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace quenlo;
using namespace quenlo::bench;

namespace {

constexpr int kPages = 200;
constexpr int kRuns = 5;
constexpr double kColdRatioTarget = 1.5;
constexpr double kWarmTargetMs = 150;

// The file's bytes read cold, with `tail` after them: a few bytes that make another document
// (another hash) of the same drawing. Read into one buffer with room for the tail, because
// appending afterwards copies 22 MB into fresh memory, which costs as much as the read here and
// is nothing the terminal does.
QByteArray readCold(const QString &file, const QByteArray &tail = QByteArray())
{
    dropFromSystemCache(file);
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = in.size();
    QByteArray bytes(qsizetype(size) + tail.size(), Qt::Uninitialized);
    if (in.read(bytes.data(), size) != size)
        return {};
    std::memcpy(bytes.data() + size, tail.constData(), size_t(tail.size()));
    return bytes;
}

// The terminal's view on a 1080 × 1920 panel, fitted to the width.
PageFit tabletFit()
{
    PageFit fit;
    fit.viewport = QSize(1080, 1790);
    return fit;
}

void line(const char *what, double ms, double baseline)
{
    std::printf("%-52s %9.1f ms   %5.2f x baseline\n", what, ms, baseline > 0 ? ms / baseline : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    render::setRenderProgram(QStringLiteral(QUENLO_PROGRAM));
    QTemporaryDir temporary;
    QString dir = temporary.path();
    const int keep = app.arguments().indexOf(QStringLiteral("--keep"));
    if (keep > 0 && keep + 1 < app.arguments().size())
        dir = app.arguments().at(keep + 1);
    const QString file = dir + QStringLiteral("/drawing.pdf");
    if (!QFile::exists(file)) {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(bench::drawingPdf(kPages)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    const PageFit fit = tabletFit();
    prepareDocuments(); // as the terminal does at its start

    // Baseline: a cold read and page one rendered alone, here.
    QList<double> baselineRuns;
    QSize pageOne;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        QByteArray bytes = readCold(file);
        const std::unique_ptr<render::PdfEngine> document = render::makePdfEngine();
        document->open(bytes);
        pageOne = pagePixelSize(document->pagePointSize(0), fit);
        const QImage image = document->render(0, pageOne, QRect());
        if (image.isNull()) {
            std::fprintf(stderr, "page one did not render\n");
            return 1;
        }
        baselineRuns << msSince(timer);
    }
    const double baseline = median(baselineRuns);
    std::printf("drawing: %lld bytes, %d pages, page one at %d x %d\n", qint64(QFile(file).size()), kPages,
                pageOne.width(), pageOne.height());
    line("baseline: cold read + page one alone", baseline, baseline);

    QList<double> cold, processWarm, cached, afterAhead;
    for (int i = 0; i < kRuns; ++i) {
        // Another document of the same drawing: neither this side nor the render process has seen it.
        const QByteArray tail = "\n%run " + QByteArray::number(i) + '\n';
        QElapsedTimer timer;
        timer.start();
        const QByteArray bytes = readCold(file, tail);
        const OpenedDocument first = openDocument({bytes, fit, DocumentPriority::Tap});
        cold << msSince(timer);
        if (!first.shown || first.pageOne.size() != pageOne) {
            std::fprintf(stderr, "not shown: %s\n", qPrintable(first.message));
            return 1;
        }
        // The render process still holds it; this side forgot it.
        clearDocumentCache();
        timer.restart();
        openDocument({bytes, fit, DocumentPriority::Tap});
        processWarm << msSince(timer);
        timer.restart();
        const OpenedDocument again = openDocument({bytes, fit, DocumentPriority::Tap});
        cached << msSince(timer);
        if (!again.fromCache)
            std::fprintf(stderr, "second tap not from the cache\n");

        // Read ahead, then tapped.
        const QByteArray ahead = readCold(file, "\n%ahead " + QByteArray::number(i) + '\n');
        openDocument({ahead, fit, DocumentPriority::Ahead});
        timer.restart();
        openDocument({ahead, fit, DocumentPriority::Tap});
        afterAhead << msSince(timer);
    }
    line("tap, cold (read + openDocument)", median(cold), baseline);
    line("tap, render process holds it, cache empty", median(processWarm), baseline);
    line("tap, from the cache", median(cached), baseline);
    line("tap after read-ahead", median(afterAhead), baseline);

    // Zoomed in four times: the screen's worth of page one the view asks for when the fingers stop.
    {
        const QByteArray bytes = readCold(file);
        const OpenedDocument opened = openDocument({bytes, fit, DocumentPriority::Tap});
        const QSize zoomed = pagePixelSize(opened.pageSizes.value(0), fit, 4);
        const QRect screen(QPoint(zoomed.width() / 3, zoomed.height() / 3), fit.viewport);
        QList<double> sharp;
        for (int i = 0; i < kRuns; ++i) {
            QElapsedTimer timer;
            timer.start();
            const PageImage part = renderPage({opened.hash, 0, zoomed, screen, DocumentPriority::Visible});
            sharp << msSince(timer);
            if (!part.shown())
                std::fprintf(stderr, "zoomed part not shown: %s\n", qPrintable(part.message));
        }
        std::printf("%-52s %9.1f ms   target <= 250 ms %s\n", "page one at 4x, one screen of it", median(sharp),
                    median(sharp) <= 250 ? "ok" : "MISSED");
    }

    const QString width = QString::number(pageOne.width());
    if (const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm")); !pdftoppm.isEmpty())
        line("pdftoppm, page one, same width, cold",
             peerMs(pdftoppm, {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
                               QStringLiteral("-scale-to-x"), width, QStringLiteral("-scale-to-y"), QStringLiteral("-1"),
                               QStringLiteral("-png"), file, dir + QStringLiteral("/pdftoppm")},
                    kRuns, file),
             baseline);
    else
        std::printf("pdftoppm not installed\n");
    if (const QString mutool = QStandardPaths::findExecutable(QStringLiteral("mutool")); !mutool.isEmpty())
        line("mutool draw, page one, same width, cold",
             peerMs(mutool, {QStringLiteral("draw"), QStringLiteral("-o"), dir + QStringLiteral("/mutool.png"),
                             QStringLiteral("-w"), width, file, QStringLiteral("1")},
                    kRuns, file),
             baseline);
    else
        std::printf("mutool not installed\n");

    const double coldRatio = median(cold) / baseline;
    std::printf("cold tap / baseline: %.2f (target <= %.1f) %s\n", coldRatio, kColdRatioTarget,
                coldRatio <= kColdRatioTarget ? "ok" : "MISSED");
    std::printf("warm tap: %.1f ms, after read-ahead: %.1f ms (target <= %.0f ms) %s\n", median(cached),
                median(afterAhead), kWarmTargetMs,
                std::max(median(cached), median(afterAhead)) <= kWarmTargetMs ? "ok" : "MISSED");
    shutDownDocuments();
    return 0;
}
