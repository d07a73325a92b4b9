// Documents from the database to the screen: a 20 MB drawing of 200 pages and a 5 MB picture
// read from an SQLite INFO table and shown in the 1080 × 1920 viewer, and a Word/RTF sheet
// shown the second time from the conversion cache.
//
//   bench_documents [--keep DIR]
//
// The fixture is built by a child run of this program, so that the peak memory measured here
// is that of reading and showing, not of writing 20 MB of PDF.
#include "document_viewer/documentviewer.h"
#include "document_viewer/officeconversion.h"

#include <QApplication>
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
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

using namespace quenlo;

namespace {

constexpr int kPages = 200;
constexpr int kStrokesPerPage = 6000;
constexpr int kPhotoSide = 180;
constexpr double kFirstPageTargetMs = 300;
constexpr double kPeakTargetMb = 300;
constexpr double kCachedWordTargetMs = 100;

const QString kMachine = QStringLiteral("C05");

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

// A drawing-like PDF: frame and title block, thousands of short strokes and circles,
// dimension texts and a photo on every page.
QByteArray drawingPdf(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A3));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setResolution(300);
    QPainter painter(&writer);
    QRandomGenerator random(4711);
    QImage photo(kPhotoSide, kPhotoSide, QImage::Format_RGB32);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        const QRect area = painter.viewport().adjusted(60, 60, -60, -60);
        painter.setPen(QPen(Qt::black, 8));
        painter.drawRect(area);
        painter.drawRect(QRect(area.right() - 1800, area.bottom() - 500, 1800, 500));
        painter.fillRect(QRect(area.left() + 300, area.top() + 300, 900, 600), Qt::black);

        QPainterPath strokes;
        for (int i = 0; i < kStrokesPerPage; ++i) {
            const QPointF from(area.left() + random.bounded(area.width()), area.top() + random.bounded(area.height()));
            strokes.moveTo(from);
            strokes.lineTo(from + QPointF(random.bounded(-60, 60), random.bounded(-60, 60)));
        }
        for (int i = 0; i < kStrokesPerPage / 20; ++i)
            strokes.addEllipse(QPointF(area.left() + random.bounded(area.width()), area.top() + random.bounded(area.height())),
                               20 + random.bounded(60), 20 + random.bounded(60));
        painter.setPen(QPen(QColor(40, 40, 40), 3));
        painter.drawPath(strokes);

        QFont font = painter.font();
        font.setPixelSize(40);
        painter.setFont(font);
        for (int i = 0; i < 60; ++i)
            painter.drawText(QPointF(area.left() + random.bounded(area.width() - 300), area.top() + 50 + random.bounded(area.height() - 100)),
                             QStringLiteral("Ø%1 ±0,0%2").arg(random.bounded(5, 200)).arg(random.bounded(1, 9)));
        painter.drawText(QPoint(area.right() - 1700, area.bottom() - 300), QStringLiteral("Blatt %1 von %2").arg(page + 1).arg(pages));

        for (int y = 0; y < photo.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(photo.scanLine(y));
            for (int x = 0; x < photo.width(); ++x)
                line[x] = 0xFF000000u | (random.generate() & 0xFFFFFFu);
        }
        painter.drawImage(QRect(area.right() - 2000, area.top() + 100, 1200, 1200), photo);
    }
    painter.end();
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
    const QByteArray pdf = drawingPdf(kPages);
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
    return 0;
}

// The tap: one bound query, the document column of the machine's row.
QByteArray readDocument(const QString &column)
{
    QSqlQuery query;
    query.prepare(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM INFO WHERE Maschinen_Nr = ?"));
    query.addBindValue(kMachine);
    if (!query.exec() || !query.next())
        return {};
    return query.value(0).toByteArray();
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

bool hasDarkPixel(const QImage &shot)
{
    const QImage image = shot.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); y += 2) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(line[x]) < 40)
                return true;
        }
    }
    return false;
}

// Pages are rendered in the background: wait until the first one is on screen.
double untilPainted(DocumentViewer &viewer, const QElapsedTimer &timer)
{
    while (!hasDarkPixel(viewer.grab().toImage()) && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return timer.nsecsElapsed() / 1e6;
}

void verdict(const char *what, double value, double target, const char *unit)
{
    std::printf("%-44s %9.1f %s   target < %.0f %s   %s\n", what, value, unit, target, unit,
                value < target ? "ok" : "MISSED");
}

} // namespace

int measure(DocumentViewer &viewer);

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], "--build") == 0) {
        QGuiApplication app(argc, argv);
        return buildFixture(QString::fromLocal8Bit(argv[2]));
    }

    QApplication app(argc, argv);
    QTemporaryDir tmp;
    QString dir = tmp.path();
    if (argc == 3 && qstrcmp(argv[1], "--keep") == 0)
        dir = QString::fromLocal8Bit(argv[2]);
    const QString file = dir + QStringLiteral("/MDE.sqlite");
    if (!QFile::exists(file)) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString partial = file + QStringLiteral(".part");
        QFile::remove(partial);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--build"), partial});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "building the fixture failed\n");
            return 1;
        }
        QFile::rename(partial, file);
    }
    if (!openDatabase(file))
        return 1;

    DocumentViewer viewer;
    viewer.setPageLayout(PageLayout::AutoFitPagesInWindow);
    viewer.resize(1080, 1920 - 130);
    viewer.show();
    QCoreApplication::processEvents();

    try {
        return measure(viewer);
    } catch (const DocumentError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

int measure(DocumentViewer &viewer)
{
    const double startMb = peakMb();
    // Drawing: tap -> bytes -> viewer -> first page painted.
    QElapsedTimer timer;
    timer.start();
    const QByteArray pdf = readDocument(QStringLiteral("Binaerpdf"));
    const double readMs = timer.nsecsElapsed() / 1e6;
    viewer.loadFromBytes(pdf);
    const double loadMs = timer.nsecsElapsed() / 1e6;
    const double firstPageMs = untilPainted(viewer, timer);
    QElapsedTimer lookTimer;
    lookTimer.start();
    hasDarkPixel(viewer.grab().toImage());
    const double lookMs = lookTimer.nsecsElapsed() / 1e6;
    std::printf("drawing: %.1f MB, %d pages\n", pdf.size() / 1048576.0, viewer.pageCount());
    std::printf("  read from SQLite %.1f ms, document open %.1f ms\n", readMs, loadMs - readMs);
    std::printf("  page rendered and painted %.1f ms later (polled; one look at the screen costs %.1f ms)\n",
                firstPageMs - loadMs, lookMs);
    verdict("  tap -> first page painted", firstPageMs, kFirstPageTargetMs, "ms");

    // Picture: 5 MB of noise that does not compress.
    timer.restart();
    const QByteArray png = readDocument(QStringLiteral("BinaerDatei"));
    const double pictureReadMs = timer.nsecsElapsed() / 1e6;
    viewer.loadFromBytes(png);
    const double pictureLoadMs = timer.nsecsElapsed() / 1e6;
    viewer.grab();
    const double pictureMs = timer.nsecsElapsed() / 1e6;
    std::printf("picture: %.1f MB\n", png.size() / 1048576.0);
    std::printf("  read from SQLite %.1f ms, decoded %.1f ms, painted %.1f ms\n", pictureReadMs,
                pictureLoadMs - pictureReadMs, pictureMs - pictureLoadMs);
    verdict("  tap -> picture painted", pictureMs, kFirstPageTargetMs, "ms");

    const double peak = peakMb();
    std::printf("peak memory (VmHWM) %.1f MB, of which %.1f MB before the first document\n", peak, startMb);
    verdict("  peak memory", peak, kPeakTargetMb, "MB");

    // Word/RTF: the first load runs LibreOffice, the second comes from the cache.
    if (officeConverterPath().isEmpty()) {
        std::printf("word/rtf: LibreOffice not found, skipped\n");
        return 0;
    }
    const QByteArray rtf = longRtf();
    bool loaded = false;
    QString failure;
    QObject::connect(&viewer, &DocumentViewer::loaded, [&] { loaded = true; });
    QObject::connect(&viewer, &DocumentViewer::failed, [&](const QString &message) { failure = message; });
    timer.restart();
    viewer.loadFromBytes(rtf);
    while (!loaded && failure.isEmpty() && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!loaded) {
        std::printf("word/rtf: conversion failed: %s\n", qPrintable(failure));
        return 1;
    }
    const double firstWordMs = timer.nsecsElapsed() / 1e6;
    viewer.closeDocument();
    timer.restart();
    viewer.loadFromBytes(rtf);
    const double cachedWordMs = untilPainted(viewer, timer);
    std::printf("word/rtf: %d pages; first load with LibreOffice %.0f ms\n", viewer.pageCount(), firstWordMs);
    verdict("  second load (cache) -> shown", cachedWordMs, kCachedWordTargetMs, "ms");
    return 0;
}
