// A 22 MB drawing over a plant's Wi-Fi: SQL Server's protocol through the TDS test server, held
// to a link of 50 Mbit/s and 10 ms latency, reached through Qt's ODBC driver and FreeTDS. Tap to
// first page painted for
//   - an unchanged drawing: the terminal asks for its hash and shows the bytes it holds;
//   - the same tap as before the hash check: the whole document read again;
//   - the first tap of a drawing the terminal never saw: hash, then the document, against the
//     document read alone; both on the same link in the same run, alternating.
//
//   bench_slowlink [--rate BYTES_PER_S] [--latency MS] [--runs N] [--keep DIR]
#include "documents/renderprocess.h"
#include "database/executor.h"
#include "database/schema.h"
#include "document_viewer/documentviewer.h"
#include "document_viewer/pageview.h"
#include "documents/helddocuments.h"
#include "drawing_fixture.h"
#include "first_paint.h"
#include "jobs/documentread.h"
#include "tests/support/db_sqlite_file.h"
#include "tests/support/tds_server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quenlo;
using quenlo::bench::msSince;
using quenlo::bench::PaintWatch;
using quenlo::bench::untilDarkPaint;

namespace {

constexpr int kPages = 200;
constexpr double kUnchangedTargetMs = 300;
// A drawing never seen costs one round trip and the server's hash more than the read alone.
constexpr double kNewDrawingTargetRatio = 1.05;
const QString kMachine = QStringLiteral("C05");

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The time when the paint that put the first page on the screen had ended.
double untilPainted(DocumentViewer &viewer, PaintWatch &watch, const QElapsedTimer &timer)
{
    while (viewer.isBusy() && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return untilDarkPaint(viewer, watch, timer, 60000);
}

struct Tap {
    double read = 0;    // the tap's job: statements and transfer
    double painted = 0; // tap to first page on screen
    bool held = false;
    qsizetype bytes = 0;
};

// A tap on the drawing tab as the terminal runs it: the job, then the viewer.
Tap tap(DocumentViewer &viewer, PaintWatch &watch, db::Databases &dbs, bool askHash)
{
    viewer.closeDocument();
    QCoreApplication::processEvents();
    Tap t;
    QElapsedTimer timer;
    timer.start();
    const DocumentRead read = readDocument(
        dbs, DocumentInput{StoredDocument::Drawing, kMachine, askHash ? HeldDocumentLookup(&heldDocument) : HeldDocumentLookup()});
    t.read = msSince(timer);
    t.held = read.held;
    t.bytes = read.bytes.size();
    viewer.loadFromBytes(read.bytes);
    t.painted = untilPainted(viewer, watch, timer);
    return t;
}

// Another revision of the drawing: the same pages, other bytes (a comment after the end).
QByteArray revision(const QByteArray &pdf, int n)
{
    return pdf + "\n% Revision " + QByteArray::number(n) + "\n";
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QUENLO_SOURCE_DIR"))
        qputenv("QUENLO_SOURCE_DIR", QUENLO_SOURCE_DIR);
    QApplication app(argc, argv);
    // The render process is the terminal in its render mode, not this program.
    if (qEnvironmentVariableIsEmpty("QUENLO_DOCUMENT_WORKER"))
        render::setRenderProgram(QStringLiteral(QUENLO_PROGRAM));
    QCommandLineParser parser;
    const QCommandLineOption rateOption(QStringLiteral("rate"), QStringLiteral("Link speed in bytes per second."),
                                        QStringLiteral("BYTES_PER_S"), QStringLiteral("6250000"));
    const QCommandLineOption latencyOption(QStringLiteral("latency"), QStringLiteral("Latency of the link in ms."),
                                           QStringLiteral("MS"), QStringLiteral("10"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Taps per case."), QStringLiteral("N"),
                                        QStringLiteral("3"));
    const QCommandLineOption keepOption(QStringLiteral("keep"), QStringLiteral("Keep the drawing in DIR."),
                                        QStringLiteral("DIR"));
    parser.addOptions({rateOption, latencyOption, runsOption, keepOption});
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());

    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const QString kept = parser.isSet(keepOption) ? parser.value(keepOption) + QStringLiteral("/drawing.pdf") : QString();
    QByteArray pdf;
    if (!kept.isEmpty()) {
        QFile in(kept);
        if (in.open(QIODevice::ReadOnly))
            pdf = in.readAll();
    }
    if (pdf.isEmpty()) {
        QElapsedTimer made;
        made.start();
        pdf = bench::drawingPdf(kPages);
        std::printf("fixture: PDF %.1f MB (%d pages), made in %.1f s\n", pdf.size() / 1048576.0, kPages,
                    made.elapsed() / 1000.0);
        QFile out(kept);
        if (!kept.isEmpty() && out.open(QIODevice::WriteOnly))
            out.write(pdf);
    }
    db::createSqliteDatabases(dir);
    const QString mdeFile = dir + QStringLiteral("/MDE.sqlite");
    const auto store = [&](const QByteArray &bytes) {
        test::SqliteFile mde(mdeFile);
        mde.exec(QStringLiteral("DELETE FROM INFO"));
        mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Binaerpdf) VALUES (5, ?, ?)"), {kMachine, bytes});
    };
    store(pdf);

    const QString rate = parser.value(rateOption);
    const QString latency = parser.value(latencyOption);
    test::TdsServer server(dir, {QStringLiteral("--rate"), rate, QStringLiteral("--latency"), latency});
    db::Databases dbs(QStringLiteral("bench-slowlink"));
    dbs.settings.dialect = db::Dialect::MsSql;
    dbs.settings.server = server.serverSetting();
    dbs.settings.login = QStringLiteral("bench");
    dbs.settings.passwordSource = server.passwordSource();
    dbs.settings.encrypt = QStringLiteral("off");
    dbs.applySettings();
    dbs.mde.open();

    DocumentViewer viewer;
    viewer.setPageLayout(PageLayout::AutoFitPagesInWindow);
    viewer.resize(1080, 1920 - 130);
    viewer.show();
    PaintWatch watch;
    for (PageView *view : viewer.findChildren<PageView *>())
        view->viewport()->installEventFilter(&watch);
    QCoreApplication::processEvents();

    std::printf("link: %s bytes/s (%.0f Mbit/s), %s ms latency; drawing %.1f MB, %d pages; %d taps per case\n",
                qPrintable(rate), rate.toDouble() * 8 / 1e6, qPrintable(latency), pdf.size() / 1048576.0, kPages, runs);
    try {
        // The first tap ever: the document and its page one are then in the cache, as after the
        // read ahead.
        const Tap first = tap(viewer, watch, dbs, true);
        std::printf("  first tap (nothing held): read %.0f ms, page one %.0f ms\n", first.read, first.painted);

        std::vector<double> unchanged, unchangedRead, blob, blobRead;
        bool allHeld = true;
        for (int i = 0; i < runs; ++i) {
            const Tap h = tap(viewer, watch, dbs, true);
            allHeld = allHeld && h.held;
            unchanged.push_back(h.painted);
            unchangedRead.push_back(h.read);
            const Tap b = tap(viewer, watch, dbs, false);
            blob.push_back(b.painted);
            blobRead.push_back(b.read);
        }
        const double u = median(unchanged), b = median(blob);
        std::printf("unchanged drawing, tap -> first page painted (median):\n");
        std::printf("  hash, bytes held:   %7.0f ms (job %.0f ms)%s\n", u, median(unchangedRead),
                    allHeld ? "" : "   NOT ALWAYS HELD");
        std::printf("  document read:      %7.0f ms (job %.0f ms)\n", b, median(blobRead));
        std::printf("  ratio hash / read:  %7.3f\n", u / b);
        std::printf("  %-40s %7.0f ms   target <= %.0f ms   %s\n", "unchanged tap -> first page", u,
                    kUnchangedTargetMs, u <= kUnchangedTargetMs ? "ok" : "MISSED");

        // Drawings never seen: each tap another revision, new to the render process too.
        std::vector<double> fresh, freshRead, plain, plainRead;
        int revisionNumber = 0;
        for (int i = 0; i < runs; ++i) {
            for (bool askHash : {true, false}) {
                store(revision(pdf, ++revisionNumber));
                const Tap t = tap(viewer, watch, dbs, askHash);
                (askHash ? fresh : plain).push_back(t.painted);
                (askHash ? freshRead : plainRead).push_back(t.read);
            }
        }
        const double f = median(fresh), p = median(plain);
        std::printf("new drawing, tap -> first page painted (median):\n");
        std::printf("  hash, then read:    %7.0f ms (job %.0f ms)\n", f, median(freshRead));
        std::printf("  read alone:         %7.0f ms (job %.0f ms)\n", p, median(plainRead));
        std::printf("  ratio job:          %7.3f\n", median(freshRead) / median(plainRead));
        std::printf("  %-40s %7.3f      target <= %.2f      %s\n", "ratio tap hash+read / read", f / p,
                    kNewDrawingTargetRatio, f / p <= kNewDrawingTargetRatio ? "ok" : "MISSED");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        shutDownDocuments();
        return 1;
    }
    shutDownDocuments();
    return 0;
}
