// The longest stall of the UI thread while the hostile documents are loaded one after the
// other into a 1080 × 1790 viewer: a 5 ms timer in the event loop notes every gap. Each
// document is loaded with no verdict known, waited for, and its first page given time to draw.
#include "document_viewer/documentcheck.h"
#include "document_viewer/documentviewer.h"
#include "support/hostile_documents.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

using namespace quenlo;

namespace {

constexpr double kStallTargetMs = 50;

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("QUENLO_DOCUMENT_WORKER"))
        setDocumentWorkerProgram(QStringLiteral(QUENLO_PROGRAM));
    const QList<testing::HostileDocument> corpus = testing::hostileDocuments();

    DocumentViewer viewer;
    viewer.setPageLayout(PageLayout::AutoFitPagesInWindow);
    viewer.resize(1080, 1920 - 130);
    viewer.show();
    QCoreApplication::processEvents();

    qint64 longest = 0;
    QElapsedTimer gap;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] { longest = std::max(longest, gap.restart()); });

    qint64 worst = 0;
    for (const testing::HostileDocument &document : corpus) {
        clearDocumentCheckCache();
        bool shown = false;
        QString message;
        const auto onLoaded = QObject::connect(&viewer, &DocumentViewer::loaded, [&] { shown = true; });
        const auto onFailed = QObject::connect(&viewer, &DocumentViewer::failed, [&](const QString &m) { message = m; });
        QElapsedTimer clock;
        clock.start();
        longest = 0;
        gap.start();
        probe.start();
        viewer.loadFromBytes(document.bytes);
        while (viewer.isBusy() && clock.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const qint64 verdictMs = clock.elapsed();
        // The first page draws in the background; its stalls count too.
        while (clock.elapsed() < verdictMs + 500)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        probe.stop();
        worst = std::max(worst, longest);
        QObject::disconnect(onLoaded);
        QObject::disconnect(onFailed);
        std::printf("%-40s %6.1f KB  %-7s after %6lld ms   longest UI stall %4lld ms\n", qPrintable(document.name),
                    document.bytes.size() / 1024.0, shown ? "shown" : "refused", verdictMs, longest);
        if (!shown)
            std::printf("    %s\n", qPrintable(message));
    }
    std::printf("%-44s %9lld ms   target <= %.0f ms   %s\n", "longest UI stall over all documents", worst,
                kStallTargetMs, worst <= kStallTargetMs ? "ok" : "MISSED");
    return 0;
}
