// Tap to page one of the 22 MB / 200-page drawing through the documents' entry (openDocument):
// cold (the bytes read as the terminal reads them, a BLOB out of an SQLite file through Qt's
// driver, with the file out of the system's cache; nothing held), with the render process still
// holding the document, answered from the cache, and after a read-ahead. The cold tap against
// its own cold read plus page one rendered alone in this process; all taps beside the baseline
// of this run (such a read plus page one alone), and beside poppler's pdftoppm and mutool on the
// same page when they are installed.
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
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace quenlo;
using namespace quenlo::bench;

namespace {

constexpr int kPages = 200;
constexpr int kRuns = 5;
constexpr double kColdRatioTarget = 1.5;
constexpr double kWarmTargetMs = 150;

// One row per document: the same drawing with another last line (another hash) in each. Row 0
// is the baseline's; each run then taps one never seen cold and reads one ahead.
constexpr int kRows = 1 + 2 * kRuns;
const QString kConnection = QStringLiteral("bench-render");

bool writeBlobs(const QString &dbFile, const QByteArray &pdf)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(dbFile);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("CREATE TABLE Dokumente (Nr INTEGER PRIMARY KEY, Daten BLOB)"));
            ok = ok && db.transaction();
            ok = ok && q.prepare(QStringLiteral("INSERT INTO Dokumente (Nr, Daten) VALUES (?, ?)"));
            for (int row = 0; ok && row < kRows; ++row) {
                q.addBindValue(row);
                q.addBindValue(QByteArray(pdf + "\n%row " + QByteArray::number(row) + '\n'));
                ok = q.exec();
            }
            ok = ok && db.commit();
        }
    }
    QSqlDatabase::removeDatabase(kConnection);
    return ok;
}

// A document's bytes read cold, as the terminal's job reads them: a bound query on a connection
// of its own, so that no page of SQLite's own cache is left from the read before. Not a plain
// file read: on this kind of virtual machine the first pass over memory that a cold read() has
// just filled costs about 40 ms more for 22 MB, a cost the terminal's bytes, copied out of
// SQLite, never carry, and the baseline's renderer, touching only page one's objects, skips.
QByteArray readBlobCold(const QString &dbFile, int row)
{
    dropFromSystemCache(dbFile);
    QByteArray bytes;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConnection);
        db.setDatabaseName(dbFile);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            q.prepare(QStringLiteral("SELECT Daten FROM Dokumente WHERE Nr = ?"));
            q.addBindValue(row);
            if (q.exec() && q.next())
                bytes = q.value(0).toByteArray();
        }
    }
    QSqlDatabase::removeDatabase(kConnection);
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
    const QString dbFile = dir + QStringLiteral("/drawings.sqlite");
    if (!QFile::exists(dbFile)) {
        QFile pdf(file);
        if (!pdf.open(QIODevice::ReadOnly) || !writeBlobs(dbFile, pdf.readAll())) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(dbFile));
            return 1;
        }
    }
    const PageFit fit = tabletFit();
    prepareDocuments(); // as the terminal does at its start

    // Page one rendered alone, here: opened from bytes just read cold, page one's size, rendered.
    QList<double> aloneRuns;
    QSize pageOne;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        QByteArray bytes = readBlobCold(dbFile, 0);
        const double read = msSince(timer);
        const std::unique_ptr<render::PdfEngine> document = render::makePdfEngine();
        document->open(bytes);
        pageOne = pagePixelSize(document->pagePointSize(0), fit);
        const QImage image = document->render(0, pageOne, QRect());
        if (image.isNull()) {
            std::fprintf(stderr, "page one did not render\n");
            return 1;
        }
        aloneRuns << msSince(timer) - read;
    }
    const double alone = median(aloneRuns);

    QList<double> reads, cold, coldRatios, processWarm, cached, afterAhead;
    for (int i = 0; i < kRuns; ++i) {
        // A document neither this side nor the render process has seen.
        QElapsedTimer timer;
        timer.start();
        const QByteArray bytes = readBlobCold(dbFile, 1 + i);
        const double read = msSince(timer);
        reads << read;
        const OpenedDocument first = openDocument({bytes, fit, DocumentPriority::Tap});
        cold << msSince(timer);
        coldRatios << cold.last() / (read + alone);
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
        const QByteArray ahead = readBlobCold(dbFile, 1 + kRuns + i);
        openDocument({ahead, fit, DocumentPriority::Ahead});
        timer.restart();
        openDocument({ahead, fit, DocumentPriority::Tap});
        afterAhead << msSince(timer);
    }
    // The baseline: the cold read of the BLOB and page one rendered alone.
    const double baseline = median(reads) + alone;
    std::printf("drawing: %lld bytes, %d pages, page one at %d x %d\n", qint64(QFile(file).size()), kPages,
                pageOne.width(), pageOne.height());
    line("cold read of the BLOB (median of the taps' reads)", median(reads), baseline);
    line("page one opened and rendered alone, here", alone, baseline);
    line("baseline: cold read + page one alone", baseline, baseline);
    line("tap, cold (read + openDocument)", median(cold), baseline);
    line("tap, render process holds it, cache empty", median(processWarm), baseline);
    line("tap, from the cache", median(cached), baseline);
    line("tap after read-ahead", median(afterAhead), baseline);

    // Zoomed in four times: the screen's worth of page one the view asks for when the fingers stop.
    {
        const QByteArray bytes = readBlobCold(dbFile, 0);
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

    // Each cold tap against its own read: the reads swing more between runs than anything else.
    const double coldRatio = median(coldRatios);
    std::printf("cold tap / (its own cold read + page one alone), median of %d: %.2f (target <= %.1f) %s\n", kRuns,
                coldRatio, kColdRatioTarget, coldRatio <= kColdRatioTarget ? "ok" : "MISSED");
    std::printf("warm tap: %.1f ms, after read-ahead: %.1f ms (target <= %.0f ms) %s\n", median(cached),
                median(afterAhead), kWarmTargetMs,
                std::max(median(cached), median(afterAhead)) <= kWarmTargetMs ? "ok" : "MISSED");
    shutDownDocuments();
    return 0;
}
