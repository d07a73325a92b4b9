// What hostile documents cost the terminal: the longest stall of the UI thread while each is
// loaded into a 1080 × 1790 viewer and scrolled through (a 5 ms timer in the event loop notes
// every gap), the terminal process's peak memory, and how long a refused document's second tap
// takes, in the same run and after a restart (refusals read from disk).
#include "documents/renderprocess.h"
#include "document_viewer/documentviewer.h"
#include "document_viewer/pageview.h"
#include "documents/refusals.h"
#include "support/hostile_documents.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTimer>
#include <cstdio>

using namespace quenlo;

namespace {

// Each document is loaded into one shared viewer while a repeating timer keeps running; its
// handler writes the largest gap between ticks into a local that the loop resets for every
// document. Documents that never emit the loaded signal have their bytes collected, and a second
// phase loads those again in two passes, clearing the in-memory refusals before each load of the
// second pass. The targets below only choose between "ok" and "MISSED" in the output: the exit
// code is 0 either way.
constexpr double kStallTargetMs = 50;
constexpr double kPeakTargetMb = 300;
constexpr double kSecondTapTargetMs = 50;

// The peak resident memory of this process, in MB; 0 where the system does not say.
double peakMemoryMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The prefix is six characters long, hence mid(6). The kernel gives the value in kB, so
        // "VmHWM:   307200 kB" is cut to "307200" and returned as 300.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The clock is checked only between rounds of event handling, so ms is a minimum: a slow handler
// makes the call last longer. Events keep being delivered meanwhile, which lets the stall probe go
// on ticking.
void runFor(qint64 ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The render process is the terminal in its render mode, not this program.
    if (qEnvironmentVariableIsEmpty("QUENLO_DOCUMENT_WORKER"))
        render::setRenderProgram(QStringLiteral(QUENLO_PROGRAM));
    QList<testing::HostileDocument> corpus = testing::hostileDocuments();
    corpus.append({QStringLiteral("page two: twelve nested forms"), testing::nestedFormsOnPageTwoPdf()});
    corpus.append({QStringLiteral("page two: picture of 40000 x 40000"), testing::hugeImageOnPageTwoPdf()});
    // The content stream paints /I, which the resources map to object 7, so the image stream built
    // here has to end up under that number.
    corpus.append({QStringLiteral("page two: progressive JPEG"),
                   testing::pdfWithPageTwo("q 495 0 0 742 50 50 cm /I Do Q", "<< /XObject << /I 7 0 R >> >>",
                                           {[]() -> QByteArray {
                                               // Built before the dictionary because /Length must
                                               // state the exact byte count of the data.
                                               const QByteArray jpeg = testing::progressiveJpegWithRepeatedScan(4096, 3000);
                                               return "<< /Type /XObject /Subtype /Image /Width 4096 /Height 4096 "
                                                      "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode "
                                                      "/Length "
                                                      + QByteArray::number(jpeg.size()) + " >>\nstream\n" + jpeg
                                                      + "\nendstream";
                                           }()})});
    std::printf("render limits: %d s to open, %d s a page, %lld MB\n", renderLimits().openSeconds,
                renderLimits().pageSeconds, renderLimits().memoryBytes / (1024 * 1024));
    // Taken after the corpus is built, so its memory is already included. The figure is a
    // high-water mark and never falls, so the later reading can't be below this one.
    const double peakBefore = peakMemoryMb();

    DocumentViewer viewer;
    viewer.setPageLayout(PageLayout::AutoFitPagesInWindow);
    viewer.resize(1080, 1920 - 130);
    viewer.show();
    QCoreApplication::processEvents();
    auto *view = viewer.findChild<PageView *>();

    qint64 longest = 0;
    QElapsedTimer gap;
    QTimer probe;
    probe.setInterval(5);
    // restart() returns the time since the previous tick and starts the next gap. An idle event
    // loop gives about 5 ms; a handler that blocks for 80 ms shows up as a gap of at least 80.
    QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });

    qint64 worst = 0;
    QList<QByteArray> refused;
    for (const testing::HostileDocument &document : corpus) {
        forgetRefusalsInMemory();
        bool shown = false;
        QString message;
        QStringList pageMessages;
        const auto onLoaded = QObject::connect(&viewer, &DocumentViewer::loaded, [&] { shown = true; });
        const auto onFailed = QObject::connect(&viewer, &DocumentViewer::failed, [&](const QString &m) { message = m; });
        // The signal counts pages from 0, so page 1 is printed as "page 2".
        const auto onPage = QObject::connect(&viewer, &DocumentViewer::pageFailed, [&](int page, const QString &m) {
            pageMessages << QStringLiteral("page %1: %2").arg(page + 1).arg(m);
        });
        QElapsedTimer clock;
        clock.start();
        // Both are reset right before the probe starts, so printing and setup between documents
        // don't count as a stall.
        longest = 0;
        gap.start();
        probe.start();
        viewer.loadFromBytes(document.bytes);
        while (viewer.isBusy() && clock.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const qint64 verdictMs = clock.elapsed();
        // The verdict time is already taken, but the probe still runs, so stalls while the result
        // is being painted count too.
        runFor(300);
        // Scrolled through, a screen at a time, each screen given its time to draw or fail.
        if (shown && view) {
            QScrollBar *bar = view->verticalScrollBar();
            // At most two steps, and none when everything fits the viewport. setValue clamps to
            // the maximum, which then ends the loop.
            for (int screen = 0; screen < 2 && bar->value() < bar->maximum(); ++screen) {
                bar->setValue(bar->value() + view->viewport()->height());
                // Waits the full page limit plus 1.5 s: a limit of 10 s would give 11500 ms.
                runFor(qint64(renderLimits().pageSeconds) * 1000 + 1500);
            }
        }
        probe.stop();
        worst = std::max(worst, longest);
        // The handlers capture this iteration's locals by reference, so they must be gone before
        // the next document is loaded.
        QObject::disconnect(onLoaded);
        QObject::disconnect(onFailed);
        QObject::disconnect(onPage);
        std::printf("%-40s %8.1f KB  %-7s after %6lld ms   longest UI stall %4lld ms\n", qPrintable(document.name),
                    document.bytes.size() / 1024.0, shown ? "shown" : "refused", verdictMs, longest);
        if (!shown) {
            std::printf("    %s\n", qPrintable(message));
            refused << document.bytes;
        }
        for (const QString &m : pageMessages)
            std::printf("    %s\n", qPrintable(m));
    }
    // Read before the repeat loads, so those don't enter the peak.
    const double peak = peakMemoryMb();
    std::printf("%-44s %9lld ms   target <= %.0f ms   %s\n", "longest UI stall over all documents", worst,
                kStallTargetMs, worst <= kStallTargetMs ? "ok" : "MISSED");
    std::printf("%-44s %9.0f MB   target <= %.0f MB   %s  (%.0f MB before the first document)\n",
                "terminal peak memory", peak, kPeakTargetMb, peak <= kPeakTargetMb ? "ok" : "MISSED", peakBefore);

    // A refused document tapped again: answered from the refusals, in memory and from disk.
    double slowest = 0;
    for (bool restarted : {false, true}) {
        for (const QByteArray &bytes : refused) {
            if (restarted)
                forgetRefusalsInMemory();
            bool answered = false;
            // Connected before the load: if the signal fires inside loadFromBytes, the flag is
            // already set and the wait loop is skipped.
            const auto onFailed = QObject::connect(&viewer, &DocumentViewer::failed, [&] { answered = true; });
            QElapsedTimer clock;
            clock.start();
            viewer.loadFromBytes(bytes);
            while (!answered && clock.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            // Nanoseconds keep the fraction that elapsed() would drop: 2,500,000 ns becomes 2.5
            // ms.
            const double ms = clock.nsecsElapsed() / 1e6;
            QObject::disconnect(onFailed);
            slowest = std::max(slowest, ms);
            std::printf("second tap on a refused document%-12s %7.1f ms%s\n", restarted ? " (restart)" : "", ms,
                        viewer.lastOpened().fromCache ? "" : "   (asked the render process)");
        }
    }
    // With nothing refused, slowest is still 0 and would be reported as a met target.
    if (!refused.isEmpty())
        std::printf("%-44s %9.1f ms   target <= %.0f ms   %s\n", "slowest second tap", slowest, kSecondTapTargetMs,
                    slowest <= kSecondTapTargetMs ? "ok" : "MISSED");
    // Called while the application object and the viewer still exist.
    shutDownDocuments();
    return 0;
}
