// Documents from the database to the screen: a 22 MB drawing of 200 pages and a 5 MB picture
// read from an SQLite INFO table through the terminal's own connection and job and shown in
// the 1080 × 1920 viewer (opened and rendered by the render process), against the baseline of
// the same run (the cold read of the bytes plus page one rendered alone in this process) and
// beside what a user would open instead (poppler's pdftoppm, mutool) on the same file; and a
// Word/RTF sheet: converted cold, tapped once read ahead, tapped after a restart from the
// conversion cache on disk.
//
//   bench_documents [--keep DIR]
//
// The fixture is built by a child run of this program, so that the peak memory measured here
// is that of reading and showing, not of writing 20 MB of PDF.
#include "documents/documents.h"
#include "documents/pdfengine.h"
#include "documents/renderprocess.h"
#include "document_viewer/documentviewer.h"
#include "document_viewer/pageview.h"
#include "documents/officeconversion.h"
#include "database/executor.h"
#include "jobs/documentprefetch.h"
#include "jobs/documentread.h"
#include "drawing_fixture.h"
#include "first_paint.h"
#include "timing.h"

#include <QApplication>
#include <QDir>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

using namespace quenlo;
using quenlo::bench::median;
using quenlo::bench::msSince;
using quenlo::bench::peerMs;
using quenlo::bench::PaintWatch;
using quenlo::bench::untilDarkPaint;

namespace {

constexpr int kPages = 200;
constexpr double kFirstPageTargetMs = 150;
constexpr double kColdRatioTarget = 1.5;
constexpr double kPeakTargetMb = 300;
constexpr double kConvertedWordTargetMs = 300;

const QString kMachine = QStringLiteral("C05");
const QString kWordMachine = QStringLiteral("C06");
// The same drawing with a different last line: bytes the terminal has never seen.
const QString kFreshMachine = QStringLiteral("C07");

QByteArray noisePng(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray longRtf()
{
    QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Sans;}}\\f0\\fs24 ";
    for (int i = 1; i <= 150; ++i)
        rtf += "Arbeitsschritt " + QByteArray::number(i)
               + ": Werkstueck einspannen, Nullpunkt setzen, Masse nach Zeichnung pruefen.\\par ";
    return rtf + "}";
}

bool openDatabase(const QString &file)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(file);
    if (!db.open()) {
        std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(file), qPrintable(db.lastError().text()));
        return false;
    }
    return true;
}

int buildFixture(const QString &file)
{
    if (!openDatabase(file))
        return 1;
    QSqlQuery query;
    query.exec(QStringLiteral("DROP TABLE IF EXISTS INFO"));
    if (!query.exec(QStringLiteral("CREATE TABLE INFO (Maschinen_Nr TEXT, BinaerDatei BLOB, Binaerpdf BLOB)"))) {
        std::fprintf(stderr, "%s\n", qPrintable(query.lastError().text()));
        return 1;
    }
    QElapsedTimer timer;
    timer.start();
    const QByteArray pdf = bench::drawingPdf(kPages);
    const QByteArray png = noisePng(1600, 1100, 42);
    std::printf("fixture: PDF %.1f MB (%d pages), PNG %.1f MB, made in %.1f s\n", pdf.size() / 1048576.0, kPages,
                png.size() / 1048576.0, timer.elapsed() / 1000.0);
    query.prepare(QStringLiteral("INSERT INTO INFO (Maschinen_Nr, BinaerDatei, Binaerpdf) VALUES (?, ?, ?)"));
    query.addBindValue(kMachine);
    query.addBindValue(png);
    query.addBindValue(pdf);
    if (!query.exec()) {
        std::fprintf(stderr, "%s\n", qPrintable(query.lastError().text()));
        return 1;
    }
    query.prepare(QStringLiteral("INSERT INTO INFO (Maschinen_Nr, BinaerDatei, Binaerpdf) VALUES (?, NULL, ?)"));
    query.addBindValue(kFreshMachine);
    query.addBindValue(QByteArray(pdf + "% never seen before\n"));
    if (!query.exec()) {
        std::fprintf(stderr, "%s\n", qPrintable(query.lastError().text()));
        return 1;
    }
    // A second machine whose article sheet is an RTF file.
    query.prepare(QStringLiteral("INSERT INTO INFO (Maschinen_Nr, BinaerDatei, Binaerpdf) VALUES (?, ?, NULL)"));
    query.addBindValue(kWordMachine);
    query.addBindValue(longRtf());
    if (!query.exec()) {
        std::fprintf(stderr, "%s\n", qPrintable(query.lastError().text()));
        return 1;
    }
    return 0;
}

// The tap's job, as the terminal runs it: one bound query through the terminal's connection.
QByteArray readDocument(db::Databases &dbs, StoredDocument kind, const QString &machine)
{
    return quenlo::readDocument(dbs, {kind, machine, {}}).bytes;
}

// The database file and its write-ahead log out of the system's cache: the next read is cold.
void dropDatabaseFromSystemCache(const QString &file)
{
    quenlo::bench::dropFromSystemCache(file);
    quenlo::bench::dropFromSystemCache(file + QStringLiteral("-wal"));
}

double peakMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// The render process opens the document and renders page one: until the spinner goes.
void untilChecked(DocumentViewer &viewer, const QElapsedTimer &timer)
{
    while (viewer.isBusy() && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

PaintWatch &paintWatch(DocumentViewer &viewer)
{
    static PaintWatch watch;
    static QSet<DocumentViewer *> watched;
    if (!watched.contains(&viewer)) {
        for (PageView *view : viewer.findChildren<PageView *>())
            view->viewport()->installEventFilter(&watch);
        watched.insert(&viewer);
    }
    return watch;
}

// Pages are rendered in the background: the time when the paint that put the first page on
// the screen had ended.
double untilPainted(DocumentViewer &viewer, const QElapsedTimer &timer)
{
    PaintWatch &watch = paintWatch(viewer);
    untilChecked(viewer, timer); // the spinner is dark too
    return untilDarkPaint(viewer, watch, timer, 20000);
}

void verdict(const char *what, double value, double target, const char *unit)
{
    std::printf("%-44s %9.1f %s   target < %.0f %s   %s\n", what, value, unit, target, unit,
                value < target ? "ok" : "MISSED");
}

struct Tap {
    double read = 0, open = 0, painted = 0;
};

// A tap on the drawing tab: the job's read, the viewer's load, the first page on screen.
Tap tapDrawing(DocumentViewer &viewer, db::Databases &dbs, const QString &machine = kMachine)
{
    viewer.closeDocument();
    QCoreApplication::processEvents();
    Tap t;
    QElapsedTimer timer;
    timer.start();
    const QByteArray pdf = readDocument(dbs, StoredDocument::Drawing, machine);
    t.read = msSince(timer);
    viewer.loadFromBytes(pdf);
    untilChecked(viewer, timer);
    t.open = msSince(timer) - t.read;
    t.painted = untilPainted(viewer, timer);
    return t;
}

// Waits for the viewer to have shown or refused a Word/RTF document.
bool waitShown(DocumentViewer &, const QElapsedTimer &timer, bool &loaded, QString &failure)
{
    while (!loaded && failure.isEmpty() && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!loaded)
        std::printf("word/rtf: conversion failed: %s\n", qPrintable(failure));
    return loaded;
}

} // namespace

int measure(DocumentViewer &viewer, db::Databases &dbs, const QString &dir);

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--build") == 0) {
        QGuiApplication app(argc, argv);
        return buildFixture(QString::fromLocal8Bit(argv[2]));
    }

    QApplication app(argc, argv);
    // The render process is the terminal in its render mode, not this program.
    if (qEnvironmentVariableIsEmpty("QUENLO_DOCUMENT_WORKER"))
        render::setRenderProgram(QStringLiteral(QUENLO_PROGRAM));
    QTemporaryDir tmp;
    QString dir = tmp.path();
    if (argc == 3 && qstrcmp(argv[1], "--keep") == 0)
        dir = QString::fromLocal8Bit(argv[2]);
    const QString file = dir + QStringLiteral("/MDE.sqlite");
    bool complete = false;
    if (QFile::exists(file) && openDatabase(file)) {
        QSqlQuery q;
        complete = q.exec(QStringLiteral("SELECT count(*) FROM INFO WHERE Maschinen_Nr = 'C07'")) && q.next()
                   && q.value(0).toInt() == 1;
    }
    QSqlDatabase::removeDatabase(QSqlDatabase::defaultConnection);
    if (!complete) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString partial = file + QStringLiteral(".part");
        QFile::remove(partial);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--build"), partial});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "building the fixture failed\n");
            return 1;
        }
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(file + suffix);
        QFile::rename(partial, file);
    }

    // The terminal's own connection, with its settings.
    db::Databases dbs(QStringLiteral("bench-documents"));
    dbs.settings.dialect = db::Dialect::Sqlite;
    dbs.settings.server = dir;
    dbs.applySettings();
    dbs.mde.open();

    DocumentViewer viewer;
    viewer.setPageLayout(PageLayout::AutoFitPagesInWindow);
    viewer.resize(1080, 1920 - 130);
    viewer.show();
    QCoreApplication::processEvents();

    // As the terminal does at its start: its render process runs before anybody taps, and the
    // first tap comes a second after the window shows at the earliest.
    prepareDocuments();
    QElapsedTimer starting;
    starting.start();
    while (renderProcessId(DocumentPriority::Tap) == 0 && starting.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    while (starting.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    int result = 1;
    try {
        result = measure(viewer, dbs, dir);
    } catch (const DocumentError &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (const db::DbError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
    }
    shutDownDocuments();
    return result;
}

int measure(DocumentViewer &viewer, db::Databases &dbs, const QString &dir)
{
    const double startMb = peakMb();
    const QString file = dir + QStringLiteral("/MDE.sqlite");

    // Drawing: tap -> bytes -> viewer -> first page painted; first with the file's pages out
    // of the system's cache, then as it usually is, in it.
    dropDatabaseFromSystemCache(file);
    const Tap cold = tapDrawing(viewer, dbs);
    QList<double> reads, opens, painted, paintedAfterOpen;
    for (int i = 0; i < 5; ++i) {
        const Tap t = tapDrawing(viewer, dbs);
        reads << t.read;
        opens << t.open;
        painted << t.painted;
        paintedAfterOpen << t.painted - t.read - t.open;
    }
    // As after a refresh that showed a new order: a drawing never seen before, in a viewer that
    // never showed one, read ahead and prepared (opened, page one rendered) while nobody waits.
    dropDatabaseFromSystemCache(file);
    DocumentViewer fresh;
    fresh.setPageLayout(PageLayout::AutoFitPagesInWindow);
    fresh.resize(viewer.size());
    fresh.show();
    QCoreApplication::processEvents();
    {
        const PrefetchRead read = readDocumentsAhead(dbs, {kFreshMachine, {}});
        bool prepared = false;
        QObject::connect(&fresh, &DocumentViewer::prepared, [&] { prepared = true; });
        QElapsedTimer ready;
        ready.start();
        fresh.prepare(read.drawing);
        while (!prepared && ready.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::printf("  read ahead: page one ready %.0f ms later\n", ready.nsecsElapsed() / 1e6);
    }
    const Tap ahead = tapDrawing(fresh, dbs, kFreshMachine);
    const bool aheadFromCache = fresh.lastOpened().fromCache;
    const QByteArray pdf = readDocument(dbs, StoredDocument::Drawing, kMachine);
    const double warm = median(painted);

    // The baseline: page 1 opened and rendered alone, in this process, at the size the viewer
    // shows it (no process, no viewer, no screen).
    QElapsedTimer timer;
    timer.start();
    const std::unique_ptr<render::PdfEngine> alone = render::makePdfEngine();
    alone->open(pdf);
    const QSizeF points = alone->pagePointSize(0);
    auto *view = viewer.findChild<PageView *>();
    const QSize pixels = view ? pagePixelSize(points, view->pageFit()) : points.toSize();
    alone->render(0, pixels, QRect());
    const double renderMs = msSince(timer);
    const double baseline = cold.read + renderMs;

    std::printf("drawing: %.1f MB, %d pages; page 1 on screen %d x %d px\n", pdf.size() / 1048576.0,
                viewer.pageCount(), pixels.width(), pixels.height());
    std::printf("  cold (file out of the system cache): read %.1f ms, opened with page one %.1f ms, painted %.1f ms later\n",
                cold.read, cold.open, cold.painted - cold.read - cold.open);
    std::printf("  warm (median of 5): read %.1f ms, open (from the cache) %.1f ms, painted %.1f ms later\n", median(reads),
                median(opens), median(paintedAfterOpen));
    std::printf("  read ahead by the refresh, then tapped: read %.1f ms, open %.1f ms%s, painted %.1f ms later\n",
                ahead.read, ahead.open, aheadFromCache ? " (from the cache)" : " (NOT from the cache)",
                ahead.painted - ahead.read - ahead.open);
    std::printf("  page 1 opened and rendered alone (no process, no viewer, no screen): %.1f ms\n", renderMs);
    const double coldRatio = cold.painted / baseline;
    std::printf("  tap -> first page painted, cold: %.1f ms = %.2f x (cold read %.1f + rendered alone %.1f ms)   "
                "target <= %.1f x   %s\n",
                cold.painted, coldRatio, cold.read, renderMs, kColdRatioTarget, coldRatio <= kColdRatioTarget ? "ok" : "MISSED");
    verdict("  tap -> first page painted, read ahead", ahead.painted, kFirstPageTargetMs, "ms");
    verdict("  tap -> first page painted, warm", warm, kFirstPageTargetMs, "ms");

    // What a user would open instead, on the same file, page and size.
    const QString pdfFile = dir + QStringLiteral("/drawing.pdf");
    {
        QFile out(pdfFile);
        if (out.open(QIODevice::WriteOnly))
            out.write(pdf);
    }
    const QString w = QString::number(pixels.width());
    const QString h = QString::number(pixels.height());
    struct Peer {
        const char *label;
        QString program;
        QStringList arguments;
    };
    const QList<Peer> peers = {
        {"pdftoppm -f 1 -l 1", QStandardPaths::findExecutable(QStringLiteral("pdftoppm")),
         {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("1"),
          QStringLiteral("-scale-to-x"), w, QStringLiteral("-scale-to-y"), h, QStringLiteral("-png"), pdfFile,
          dir + QStringLiteral("/pdftoppm")}},
        {"mutool draw (page 1)", QStandardPaths::findExecutable(QStringLiteral("mutool")),
         {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-w"), w, QStringLiteral("-h"), h,
          QStringLiteral("-o"), dir + QStringLiteral("/mutool.png"), pdfFile, QStringLiteral("1")}},
    };
    std::printf("  peers on the same file (median of 5, start to exit, page 1 at %s x %s px):\n", qPrintable(w),
                qPrintable(h));
    for (const Peer &peer : peers) {
        if (peer.program.isEmpty()) {
            std::printf("    %-26s not installed\n", peer.label);
            continue;
        }
        const double peerTime = peerMs(peer.program, peer.arguments, 5);
        if (peerTime <= 0) {
            std::printf("    %-26s failed\n", peer.label);
            continue;
        }
        const double ratio = warm / peerTime;
        std::printf("    %-26s %7.1f ms   tap to first page / peer = %.2f   target <= 1.0   %s\n", peer.label,
                    peerTime, ratio, ratio <= 1.0 ? "ok" : "MISSED");
    }

    // Picture: 5 MB of noise that does not compress.
    viewer.closeDocument();
    timer.restart();
    const QByteArray png = readDocument(dbs, StoredDocument::ArticleSheet, kMachine);
    const double pictureReadMs = msSince(timer);
    viewer.loadFromBytes(png);
    untilChecked(viewer, timer);
    const double pictureLoadMs = msSince(timer);
    viewer.grab();
    const double pictureMs = msSince(timer);
    std::printf("picture: %.1f MB\n", png.size() / 1048576.0);
    std::printf("  read from SQLite %.1f ms, decoded by the render process %.1f ms, painted %.1f ms\n", pictureReadMs,
                pictureLoadMs - pictureReadMs, pictureMs - pictureLoadMs);
    verdict("  tap -> picture painted", pictureMs, kFirstPageTargetMs, "ms");

    const double peak = peakMb();
    std::printf("peak memory (VmHWM) %.1f MB, of which %.1f MB before the first document\n", peak, startMb);
    verdict("  peak memory", peak, kPeakTargetMb, "MB");

    // Word/RTF: a cold conversion by LibreOffice at the tap; a tap on a sheet the refresh had
    // converted ahead; a tap after a restart (memory gone, the conversion cache on disk kept).
    if (officeConverterPath().isEmpty()) {
        std::printf("word/rtf: LibreOffice not found, skipped\n");
        return 0;
    }
    const QString cacheDir = dir + QStringLiteral("/conversion-cache");
    // The document cache keeps what was opened by the bytes' hash, Word/RTF included.
    const auto forgetConversions = [&] {
        QDir(cacheDir).removeRecursively();
        clearConversionCache();
        clearDocumentCache();
    };
    setConversionCacheFolder(cacheDir);
    forgetConversions();
    bool loaded = false;
    QString failure;
    QObject::connect(&viewer, &DocumentViewer::loaded, [&] { loaded = true; });
    QObject::connect(&viewer, &DocumentViewer::failed, [&](const QString &message) { failure = message; });

    viewer.closeDocument();
    timer.restart();
    viewer.loadFromBytes(readDocument(dbs, StoredDocument::ArticleSheet, kWordMachine));
    if (!waitShown(viewer, timer, loaded, failure))
        return 1;
    const double coldWordMs = untilPainted(viewer, timer);
    const int wordPages = viewer.pageCount();

    const auto tapWord = [&] {
        viewer.closeDocument();
        QCoreApplication::processEvents();
        QElapsedTimer t;
        t.start();
        viewer.loadFromBytes(readDocument(dbs, StoredDocument::ArticleSheet, kWordMachine));
        return untilPainted(viewer, t);
    };
    // What the main window does when a refresh shows a new order: the viewer prepares the
    // sheet (converted, page one rendered) while nobody waits.
    forgetConversions();
    viewer.closeDocument();
    timer.restart();
    viewer.prepare(readDocument(dbs, StoredDocument::ArticleSheet, kWordMachine));
    while (viewer.isPreparing() && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double aheadMs = msSince(timer);
    const double prefetchedTapMs = tapWord();
    clearConversionCache();
    clearDocumentCache();
    const double restartTapMs = tapWord();
    std::printf("word/rtf: %d pages\n", wordPages);
    std::printf("  cold: tap -> LibreOffice -> first page painted %.0f ms\n", coldWordMs);
    std::printf("  read ahead (converted at low priority, page one rendered, nobody waiting) in %.0f ms\n", aheadMs);
    verdict("  tap after the read ahead -> first page", prefetchedTapMs, kConvertedWordTargetMs, "ms");
    verdict("  tap after a restart (disk cache)", restartTapMs, kConvertedWordTargetMs, "ms");
    return 0;
}
