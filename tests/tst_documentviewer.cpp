// The document viewer: kind detection, PDF and pictures on screen, Word/RTF through
// LibreOffice, and what a broken document leaves behind.
#include "app/settings.h"
#include "document_viewer/documentviewer.h"
#include "document_viewer/pageview.h"
#include "documents/officeconversion.h"
#include "documents/processjob.h"
#include "documents/refusals.h"
#include "support/hostile_documents.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QDir>
#include <QRandomGenerator>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QPainter>
#include <QGuiApplication>
#include <QPdfWriter>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QtEndian>
#include <algorithm>

using namespace quenlo;

// Feeds documents to DocumentViewer, good, broken, oversized and slow ones, and checks what is
// shown, refused and remembered. Helpers build the bytes; show() loads them and runs the event
// loop until the viewer is idle, because a separate render process opens PDFs and pictures, and
// LibreOffice first turns Word and RTF into PDF. The outcome comes as loaded() or failed(),
// counted by signal spies. Settings, render limits, refusals and caches are shared by the whole
// program, so init() resets converter, refusals and caches before each test, and tests that change
// the render limits put them back.
Q_DECLARE_METATYPE(quenlo::DocumentKind)
Q_DECLARE_METATYPE(quenlo::PageLayout)
Q_DECLARE_METATYPE(quenlo::FitMode)

namespace {

// The viewer's default background, 192 in each channel. It is compared exactly, without the
// tolerance that near() allows for pictures.
const QColor kSilver(0xFFC0C0C0);
// The most pages a document shown may have.
constexpr int kMaxPages = 1000;

// A PDF whose every page is mostly one black block, so that a rendered page is easy to find.
QByteArray makePdf(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one painter unit is one point, so the A4 page measures about 595 x 842
    // units.
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        // The first page exists as soon as the painter starts; a newPage() before it would add an
        // empty page and make the count one too high.
        if (page > 0)
            writer.newPage();
        const QRect area = painter.viewport();
        // Leaves an eighth of the page free on each side, so the block covers three quarters of
        // the width and of the height.
        painter.fillRect(area.adjusted(area.width() / 8, area.height() / 8, -area.width() / 8, -area.height() / 8),
                         Qt::black);
    }
    // Completes the PDF; the bytes may be returned only after it.
    painter.end();
    return bytes;
}

QByteArray makePicture(const QByteArray &format, const QColor &colour, QSize size = QSize(64, 32))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name from which it could be taken.
    QImageWriter writer(&buffer, format);
    // A format that cannot be written gives a warning and unusable bytes, which the callers then
    // notice when they check the kind.
    if (!writer.write(image))
        qWarning() << "cannot write" << format << writer.errorString();
    return bytes;
}

// The ICO and CUR layouts differ only in the type word and the meaning of two fields that
// the picture does not need.
QByteArray makeCursor(const QColor &colour)
{
    QByteArray bytes = makePicture("ico", colour, QSize(32, 32));
    // Byte 2 is the low byte of the type word, which is 1 for an icon and 2 for a cursor.
    if (bytes.size() > 2)
        bytes[2] = 2;
    return bytes;
}

// The checksum that a PNG carries after each chunk, worked out bit by bit without a table. For
// empty input the loops do not run and the result is ~0xFFFFFFFF, which is 0.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= static_cast<quint8>(c);
        // Shifts out the lowest bit and applies the polynomial only when that bit was 1: 0u - 1
        // has all bits set and keeps the constant, 0u - 0 clears it.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Puts a chunk together: length, type, data, checksum. The length counts the data only, while the
// checksum covers type and data. IEND without data is therefore 4 + 4 + 0 + 4 = 12 bytes.
QByteArray pngChunk(const char type[4], const QByteArray &data)
{
    QByteArray typed = QByteArray(type, 4) + data;
    char be[4];
    QByteArray chunk;
    qToBigEndian(quint32(data.size()), be);
    chunk.append(be, 4);
    chunk.append(typed);
    qToBigEndian(crc32(typed), be);
    chunk.append(be, 4);
    return chunk;
}

// A well-formed PNG whose header claims an enormous picture; its data is one tiny row.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // 4 bytes each for width and height, then five single bytes. The last three, for compression,
    // filter and interlacing, stay 0.
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 6; // RGBA
    // The five compressed zeros are a filter byte and one RGBA pixel. qCompress() puts a four-byte
    // length in front of the zlib data, which a PNG must not contain, hence mid(4).
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header)
           + pngChunk("IDAT", qCompress(QByteArray(5, '\0')).mid(4)) + pngChunk("IEND", {});
}

// Empty when LibreOffice is found under neither name; the tests that need it then skip themselves
// or leave rows out.
QString soffice()
{
    QString path = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    return path;
}

// Runs LibreOffice to make a fixture; returns the file it wrote, or empty bytes.
QByteArray officeConvert(const QByteArray &input, const QString &inputName, const QString &filter,
                         const QString &outputName)
{
    // Input, profile and output all live in here and vanish when the function returns, so the
    // result is read into memory before that.
    QTemporaryDir dir;
    QFile file(dir.filePath(inputName));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(input);
    file.close();
    QProcess process;
    // The profile folder of its own keeps this run apart from a LibreOffice that is already open
    // with the user's profile.
    process.start(soffice(), {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.filePath(QStringLiteral("p"))).toString(),
                              QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                              filter, QStringLiteral("--outdir"), dir.filePath(QStringLiteral("out")), file.fileName()});
    // Empty bytes after two minutes; the process object then goes out of scope, which ends the
    // program.
    if (!process.waitForFinished(120000))
        return {};
    // LibreOffice names its output after the input with the new extension, so the caller has to
    // pass the matching name: in.rtf becomes in.docx.
    QFile out(dir.filePath(QStringLiteral("out/") + outputName));
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

// The text goes in unescaped, so it must not contain braces or backslashes, and it must fit
// Latin-1. RTF counts font sizes in half points: fs96 is 48 pt, large enough for dark pixels to be
// found on a small page.
QByteArray rtfWith(const QString &text)
{
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Sans;}}\\f0\\fs96 " + text.toLatin1()
           + "\\par\\fs24 Zweite Zeile\\par}";
}

// Looks at every second pixel of every second row, a quarter of the picture, which is enough for a
// block or large letters. The silver background has a grey value of 192 and never counts as dark.
bool hasDarkPixel(const QImage &image)
{
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            if (qGray(image.pixel(x, y)) < 60)
                return true;
        }
    }
    return false;
}

// Compares channel by channel; the tolerance of 12 absorbs what JPEG and scaling do to a flat
// colour.
bool near(QColor a, QColor b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Returns 0 while the file is missing or does not hold a number yet, so callers can poll for a
// value above 0.
[[maybe_unused]] qint64 processId(const QString &pidFile)
{
    QFile file(pidFile);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// Alive and not a zombie waiting for a parent that is gone.
bool processRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The program's name stands in brackets and may itself contain brackets or spaces, so the last
    // one is searched. In "42 (sh) S 1" it is at position 6, and the state letter two further on,
    // at 8.
    const qsizetype paren = line.lastIndexOf(')');
    return paren > 0 && line.size() > paren + 2 && line.at(paren + 2) != 'Z';
}

// The render processes this program started (they are the terminal in its render mode).
QList<qint64> renderProcesses()
{
    // Goes through /proc, so on a system without it the list is empty.
    QList<qint64> found;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Skips the entries of /proc that are not processes, such as sys or net.
        if (!number)
            continue;
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process may end between the listing and this point; it is then passed over.
        if (!status.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // Tab and line end are part of the pattern, so that parent 12 is not found in a line that
        // says 123.
        const bool ours = QString::fromLatin1(status.readAll()).contains(QStringLiteral("\nPPid:\t") + self + u'\n');
        if (ours && cmdline.readAll().contains("--render-worker") && processRunning(pid))
            found << pid;
    }
    return found;
}

// Loads and waits for the render process's answer: loaded() or failed() come from the event loop.
bool show(DocumentViewer &viewer, const QByteArray &bytes)
{
    // Unsupported bytes make this call throw, and the exception passes on to the caller of show().
    viewer.loadFromBytes(bytes);
    // True means only that the viewer has finished, be it with a document or a refusal; the caller
    // has to check which. Loads answered at once pass straight through.
    return QTest::qWaitFor([&] { return !viewer.isBusy(); }, 60000);
}

// Returns the text of the DocumentError that loading throws, or an empty string when nothing is
// thrown.
QString thrownMessage(DocumentViewer &viewer, const QByteArray &bytes)
{
    try {
        viewer.loadFromBytes(bytes);
    } catch (const DocumentError &e) {
        return QString::fromStdString(e.what());
    }
    return {};
}

PageView *pageViewOf(DocumentViewer &viewer)
{
    return viewer.findChild<PageView *>();
}

QColor shownBackground(DocumentViewer &viewer)
{
    // The pixel at (1, 1) lies in the margin around the pages, so it shows the background even
    // with a document loaded.
    return viewer.grab().toImage().pixelColor(1, 1);
}

} // namespace

class TestDocumentViewer : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void detectsKindFromLeadingBytes_data();
    void detectsKindFromLeadingBytes();

    void pdfShowsAllPagesRendered();
    void pdfZoomFollowsPageLayout_data();
    void pdfZoomFollowsPageLayout();
    void backgroundSilverOrNone();
    void pdfViewSettlesAtAwkwardSizes_data();
    void pdfViewSettlesAtAwkwardSizes();
    void picturesShownFittedKeepingProportions_data();
    void picturesShownFittedKeepingProportions();

    void unsupportedThrowsAfterClosingPrevious_data();
    void unsupportedThrowsAfterClosingPrevious();
    void brokenPdfFailsAndViewerStaysUsable_data();
    void brokenPdfFailsAndViewerStaysUsable();
    void hugePictureRefusedBeforeDecoding();

    void busyIndicatorFollowsCallerAndLoad();

    void pagesBoundedBeforeLayout_data();
    void pagesBoundedBeforeLayout();
    void hangingDocumentRefusedAtTimeLimit();
    void greedyPictureRefusedAtMemoryLimit();
    void verdictsKeptByHash();
    void renderProcessSeesNoSecrets();

    void officeDocumentsConvertedAndShown_data();
    void officeDocumentsConvertedAndShown();
    void repeatedOfficeDocumentServedFromCache();
    void newerLoadSupersedesPendingConversion();
    void sameDocumentAgainKeepsRunningConversion();
    void missingConverterFails();
    void converterWithoutOutputFails();
    void hangingConverterKilledOnTimeout();
    void converterConfined();

private:
    QTemporaryDir m_conversionCache; // no run leaves conversions behind for the next
    // Counts the cache folders used so far, so that each forgetting starts in a folder not used
    // before.
    int m_caches = 0;
    // The time limit is in seconds. With the empty path that init() sets, the conversion tests run
    // the installed LibreOffice.
    void useConverter(const QString &path, int timeoutSeconds = 60);
    // As a fresh terminal: refusals are kept beside the conversion cache, so a fresh folder
    // forgets those on disk too; the document cache goes with the memory.
    void forgetRefusals();
    // Writes a shell script that the viewer starts in place of LibreOffice. The folder belongs to
    // the caller and has to outlive the conversion; the path is empty if the script could not be
    // written.
    QString fakeConverter(QTemporaryDir &dir, const QByteArray &script);
};

void TestDocumentViewer::init()
{
    forgetRefusals();
    useConverter(QString());
}

void TestDocumentViewer::forgetRefusals()
{
    // The number is in the parent folder's name, not in that of the cache itself: refusals lie
    // beside the cache, so a new cache folder in the same parent would still find them.
    setConversionCacheFolder(m_conversionCache.filePath(QStringLiteral("run-%1/conversions").arg(++m_caches)));
    clearConversionCache();
    clearDocumentCache();
    // The new folder takes care of what is on disk; what the running program remembers has to be
    // dropped separately.
    forgetRefusalsInMemory();
}

void TestDocumentViewer::useConverter(const QString &path, int timeoutSeconds)
{
    // Starts from default settings and replaces the current ones as a whole, so a setting made
    // earlier does not survive this call.
    Settings s;
    s.converter = path;
    s.conversionTimeoutSeconds = timeoutSeconds;
    setSettings(s);
}

QString TestDocumentViewer::fakeConverter(QTemporaryDir &dir, const QByteArray &script)
{
    const QString path = dir.filePath(QStringLiteral("fake-soffice"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\n" + script);
    // Closed before the script is used, since Linux does not run a file that is still open for
    // writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

void TestDocumentViewer::detectsKindFromLeadingBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DocumentKind>("kind");

    QTest::newRow("pdf") << QByteArray("%PDF-1.7\n") << DocumentKind::Pdf;
    // Lengths are given wherever the bytes contain zeros, which would otherwise end the literal
    // early.
    QTest::newRow("word 97-2003") << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10) << DocumentKind::Word97;
    // A docx is a zip file, told from others by the bytes after the signature: 14 00 06 00 here,
    // against 0A 00 00 00 in the plain zip below, which is refused.
    QTest::newRow("docx") << QByteArray("PK\x03\x04\x14\x00\x06\x00", 8) << DocumentKind::Docx;
    QTest::newRow("rtf") << QByteArray("{\\rtf1\\ansi x}") << DocumentKind::Rtf;
    QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0", 4) << DocumentKind::Jpeg;
    QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1A\n\0", 9) << DocumentKind::Png;
    QTest::newRow("bmp") << QByteArray("BM\x36\x00", 4) << DocumentKind::Bmp;
    QTest::newRow("tiff intel") << QByteArray("II*\x00\x08", 5) << DocumentKind::Tiff;
    // A second spelling of the TIFF signature, accepted like II*.
    QTest::newRow("tiff I 1") << QByteArray("I 1\x00\x08", 5) << DocumentKind::Tiff;
    QTest::newRow("icon") << QByteArray("\x00\x00\x01\x00\x01\x00", 6) << DocumentKind::Icon;
    QTest::newRow("cursor") << QByteArray("\x00\x00\x02\x00\x01\x00", 6) << DocumentKind::Cursor;

    QTest::newRow("gif") << QByteArray("GIF89a\x01\x00") << DocumentKind::Unsupported;
    QTest::newRow("plain zip") << QByteArray("PK\x03\x04\x0A\x00\x00\x00", 8) << DocumentKind::Unsupported;
    QTest::newRow("emf") << QByteArray("\x01\x00\x00\x00\x6C\x00", 6) << DocumentKind::Unsupported;
    QTest::newRow("wmf") << QByteArray("\xD7\xCD\xC6\x9A\x00\x00", 6) << DocumentKind::Unsupported;
    // Only the Intel byte order is taken; the same format in Motorola order counts as unsupported.
    QTest::newRow("tiff motorola") << QByteArray("MM\x00\x2A\x00", 5) << DocumentKind::Unsupported;
    // Starts with two zeros like an icon, but the third and fourth byte differ.
    QTest::newRow("jpeg 2000") << QByteArray("\x00\x00\x00\x0CjP  \r\n\x87\n", 12) << DocumentKind::Unsupported;
    QTest::newRow("empty") << QByteArray() << DocumentKind::Unsupported;
    // Input shorter than a signature must be answered without reading past its end.
    QTest::newRow("pdf header cut short") << QByteArray("%PD") << DocumentKind::Unsupported;
    QTest::newRow("zip header cut short") << QByteArray("PK\x03\x04\x14", 5) << DocumentKind::Unsupported;
    // The signature counts only at the very start; a single leading space is enough to refuse the
    // file.
    QTest::newRow("pdf not at start") << QByteArray(" %PDF-1.4") << DocumentKind::Unsupported;
}

void TestDocumentViewer::detectsKindFromLeadingBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DocumentKind, kind);
    QCOMPARE(detectDocumentKind(bytes), kind);
}

void TestDocumentViewer::pdfShowsAllPagesRendered()
{
    DocumentViewer viewer;
    viewer.resize(300, 420);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
    QSignalSpy failed(&viewer, &DocumentViewer::failed);

    QByteArray bytes = makePdf(2);
    viewer.loadFromBytes(bytes);
    // The caller's bytes may go away: the viewer keeps reading its own copy.
    bytes.fill('x');
    QCOMPARE(loaded.count(), 0); // opened by the render process first
    QVERIFY(viewer.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!viewer.isBusy(), 30000);

    QCOMPARE(loaded.count(), 1);
    QCOMPARE(failed.count(), 0);
    QVERIFY(viewer.hasDocument());
    QCOMPARE(viewer.documentKind(), DocumentKind::Pdf);
    QCOMPARE(viewer.pageCount(), 2);
    // Polled, because loaded() reports the opened document while the pages are still being drawn.
    QTRY_VERIFY_WITH_TIMEOUT(hasDarkPixel(viewer.grab().toImage()), 10000);
}

// Four layouts lead to three ways of fitting: the default and custom pages both fit the width.
void TestDocumentViewer::pdfZoomFollowsPageLayout_data()
{
    QTest::addColumn<PageLayout>("layout");
    QTest::addColumn<FitMode>("fit");

    QTest::newRow("default") << PageLayout::Default << FitMode::Width;
    QTest::newRow("fit pages in window") << PageLayout::AutoFitPagesInWindow << FitMode::Whole;
    QTest::newRow("as in document") << PageLayout::AsSpecifiedInDocument << FitMode::Natural;
    QTest::newRow("custom pages") << PageLayout::CustomPages << FitMode::Width;
}

// Where the pages lie on screen: the layout's fit, 4 pixels around and between pages.
void TestDocumentViewer::pdfZoomFollowsPageLayout()
{
    QFETCH(PageLayout, layout);
    QFETCH(FitMode, fit);

    DocumentViewer viewer;
    // Passes through two other layouts first, so that the result shows the last one set and
    // nothing left over from those before.
    viewer.setPageLayout(PageLayout::AutoFitPagesInWindow);
    viewer.setPageLayout(PageLayout::AsSpecifiedInDocument);
    viewer.setPageLayout(layout);
    viewer.setPageSpacing(4, 4);
    viewer.resize(300, 420);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QVERIFY(show(viewer, makePdf(2))); // A4: 595 x 842 pt
    PageView *view = pageViewOf(viewer);
    QVERIFY(view);
    QCOMPARE(viewer.pageLayout(), layout);
    QCOMPARE(view->fitMode(), fit);
    // Zoom is counted relative to the layout's fit, so 1.0 is right for each of the three ways,
    // whatever size the page has on screen.
    QCOMPARE(view->zoom(), 1.0);

    // The viewport is measured rather than the viewer, since a scroll bar takes its width away
    // from the pages.
    const QSize port = view->viewport()->size();
    const QRectF first = view->pageRect(0);
    const QRectF second = view->pageRect(1);
    // An A4 page is 595 to 842, about 0.707, whichever way it is fitted.
    QVERIFY(qAbs(first.width() / first.height() - 595.0 / 842.0) < 0.01);
    QVERIFY(qAbs(first.top() - 4) <= 1);
    // The second page begins 4 pixels below the first; both rectangles are rounded, hence the
    // tolerance of one pixel.
    QVERIFY2(qAbs(second.top() - first.bottom() - 4) <= 1, qPrintable(QString::number(second.top() - first.bottom())));
    switch (fit) {
    case FitMode::Width:
        // 4 pixels are left free on each side: a viewport 300 wide gives a page 292 wide.
        QVERIFY2(qAbs(first.width() - (port.width() - 8)) <= 1, qPrintable(QString::number(first.width())));
        break;
    case FitMode::Whole:
        // Here the height decides. In a viewport of 300 x 420 the page is 412 high and about 291
        // wide, just under the 292 that fitting the width would give.
        QVERIFY2(qAbs(first.height() - (port.height() - 8)) <= 1, qPrintable(QString::number(first.height())));
        QVERIFY(first.width() < port.width() - 8);
        break;
    case FitMode::Natural: {
        // Points turned into screen pixels: at 96 dots per inch the factor is 1.33, and the 595
        // points become about 793 pixels.
        const qreal dotsPerPoint = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0;
        QVERIFY2(qAbs(first.width() - 595 * dotsPerPoint) <= 1, qPrintable(QString::number(first.width())));
        break;
    }
    }
    // The view must agree with the function that works out a page's size from the same fit, as
    // both describe the same page.
    QCOMPARE(first.size(), fittedPageSize(QSizeF(595, 842), view->pageFit()));
}

void TestDocumentViewer::backgroundSilverOrNone()
{
    // The page behind the viewer is red: with no background of its own the viewer shows it.
    QWidget page;
    QPalette pal = page.palette();
    pal.setColor(QPalette::Window, Qt::red);
    page.setPalette(pal);
    // Without this the page would not paint its red itself, and a viewer without a background
    // could not be told from one that has one.
    page.setAutoFillBackground(true);
    page.resize(300, 420);
    // Owned by the page, which deletes it at the end of the test.
    auto *viewer = new DocumentViewer(&page);
    viewer->resize(300, 420);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    QCOMPARE(viewer->background(), std::optional<QColor>(kSilver));
    QCOMPARE(shownBackground(*viewer), kSilver);
    QVERIFY(show(*viewer, makePdf(1)));
    QTRY_COMPARE(shownBackground(*viewer), kSilver);

    viewer->setBackground(std::nullopt);
    QCOMPARE(viewer->background(), std::nullopt);
    // Grabs the page and not the viewer: the red comes from the widget behind and is seen only
    // when both are painted together.
    QTRY_COMPARE(page.grab().toImage().pixelColor(1, 1), QColor(Qt::red));
    QVERIFY(show(*viewer, makePicture("png", Qt::blue)));
    QTRY_COMPARE(page.grab().toImage().pixelColor(1, 1), QColor(Qt::red));
    // The background has to stay off after closing too, when the viewer has nothing left to show.
    viewer->closeDocument();
    QTRY_COMPARE(page.grab().toImage().pixelColor(1, 1), QColor(Qt::red));
}

void TestDocumentViewer::pdfViewSettlesAtAwkwardSizes_data()
{
    QTest::addColumn<PageLayout>("layout");
    QTest::addColumn<QSize>("size");
    // One A4 page fitted to the width is about as tall as these views.
    QTest::newRow("fit width 200x266") << PageLayout::Default << QSize(200, 266);
    // A page 292 wide is about 413 high, and 421 with its margins: one pixel more than the view
    // has, so the scroll bar is needed only just.
    QTest::newRow("fit width 300x420") << PageLayout::CustomPages << QSize(300, 420);
    QTest::newRow("fit pages 300x420") << PageLayout::AutoFitPagesInWindow << QSize(300, 420);
}

void TestDocumentViewer::pdfViewSettlesAtAwkwardSizes()
{
    QFETCH(PageLayout, layout);
    QFETCH(QSize, size);

    // Counts how often the scroll bar comes and goes: fitting must not flip it back and forth.
    struct Flips : QObject {
        int count = 0;
        // Only watches: returning false lets the scroll bar handle its events as usual.
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Show || e->type() == QEvent::Hide)
                ++count;
            return false;
        }
    } flips;

    DocumentViewer viewer;
    viewer.setPageLayout(layout);
    // Starts 50 pixels larger each way, so that the change to the awkward size is a real resize of
    // a view already laid out.
    viewer.resize(size.width() + 50, size.height() + 50);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QVERIFY(show(viewer, makePdf(1)));
    PageView *view = pageViewOf(viewer);
    QVERIFY(view);
    // Installed after the document is shown, so that only what the last resize causes is counted.
    view->verticalScrollBar()->installEventFilter(&flips);
    // At 200 x 266 the page is 192 wide and about 272 high, so it needs the scroll bar. If a bar
    // took 14 pixels, the page would shrink to about 252 in height and need none. A layout that
    // follows this blindly never comes to rest.
    viewer.resize(size);
    QTest::qWait(300);
    // One disappearance and one appearance are allowed for; more within the 300 ms means that the
    // layout swings.
    QVERIFY2(flips.count <= 2, qPrintable(QString::number(flips.count)));
    QTRY_VERIFY_WITH_TIMEOUT(hasDarkPixel(viewer.grab().toImage()), 10000);
}

void TestDocumentViewer::picturesShownFittedKeepingProportions_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DocumentKind>("kind");
    QTest::addColumn<QColor>("colour");

    const QColor blue(20, 60, 220);
    QTest::newRow("png") << makePicture("png", blue) << DocumentKind::Png << blue;
    QTest::newRow("jpeg") << makePicture("jpeg", blue) << DocumentKind::Jpeg << blue;
    QTest::newRow("bmp") << makePicture("bmp", blue) << DocumentKind::Bmp << blue;
    // TIFF support is a plugin that Qt may come without, so its row depends on the installation.
    if (QImageReader::supportedImageFormats().contains("tiff"))
        QTest::newRow("tiff") << makePicture("tiff", blue) << DocumentKind::Tiff << blue;
    QTest::newRow("icon") << makePicture("ico", blue, QSize(32, 32)) << DocumentKind::Icon << blue;
    QTest::newRow("cursor") << makeCursor(blue) << DocumentKind::Cursor << blue;

    // A long black-and-white scan, wider than the viewer keeps at full size.
    QImage scan(9000, 1000, QImage::Format_Mono);
    // Sets every pixel to index 1, which the colour table on the next line makes black.
    scan.fill(1);
    scan.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    QByteArray scanBytes;
    QBuffer scanBuffer(&scanBytes);
    scanBuffer.open(QIODevice::WriteOnly);
    scan.save(&scanBuffer, "PNG");
    QTest::newRow("wide black-and-white scan") << scanBytes << DocumentKind::Png << QColor(Qt::black);
}

// A picture is a page of its own size in pixels: fitted to the width like a PDF page,
// proportions kept, the background around it.
void TestDocumentViewer::picturesShownFittedKeepingProportions()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DocumentKind, kind);
    QFETCH(QColor, colour);
    QCOMPARE(detectDocumentKind(bytes), kind);
    // Decoded here independently of the viewer, as the measure for the proportions checked below.
    const QSize picture = QImage::fromData(bytes).size();
    QVERIFY(!picture.isEmpty());

    DocumentViewer viewer;
    viewer.resize(400, 400);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    QVERIFY(show(viewer, bytes));

    QCOMPARE(failed.count(), 0);
    QCOMPARE(viewer.documentKind(), kind);
    QCOMPARE(viewer.pageCount(), 1);
    PageView *view = pageViewOf(viewer);
    QVERIFY(view);
    for (int side : {400, 800}) {
        viewer.resize(side, side); // laid out anew when the viewer grows
        // Polled because the pages are laid out again after the resize. The width is the
        // viewport's less 4 pixels on each side.
        QTRY_VERIFY(qAbs(view->pageRect(0).width() - (view->viewport()->width() - 8)) <= 1);
        const QRectF shown = view->pageRect(0);
        // The scan of 9000 x 1000 has a ratio of 9, so at a width of 392 it is only about 44
        // pixels high.
        QVERIFY2(qAbs(shown.width() / shown.height() - qreal(picture.width()) / picture.height()) < 0.02,
                 qPrintable(QStringLiteral("%1 x %2").arg(shown.width()).arg(shown.height())));
        // Page rectangles are relative to the viewport while the grabbed picture is that of the
        // whole viewer; this offset joins the two.
        const QPoint origin = view->viewport()->mapTo(&viewer, QPoint(0, 0));
        const QPoint centre = shown.center().toPoint() + origin;
        // The picture is drawn some time after it is loaded, so its colour is waited for.
        QTRY_VERIFY2(near(viewer.grab().toImage().pixelColor(centre), colour),
                     qPrintable(viewer.grab().toImage().pixelColor(centre).name()));
        const QImage shot = viewer.grab().toImage();
        // The background above and below the picture, the picture just inside its edges.
        QCOMPARE(shot.pixelColor(centre.x(), origin.y() + int(shown.top()) - 2), kSilver);
        QVERIFY(near(shot.pixelColor(centre.x(), origin.y() + int(shown.top()) + 2), colour));
        // Only checked when the picture ends inside the view. In a viewport 400 high the 64 x 32
        // picture is 196 pixels high and does; the square icon is 392 high and fills it.
        if (shown.bottom() + 4 < view->viewport()->height()) {
            QCOMPARE(shot.pixelColor(centre.x(), origin.y() + int(shown.bottom()) + 2), kSilver);
            QVERIFY(near(shot.pixelColor(centre.x(), origin.y() + int(shown.bottom()) - 2), colour));
        }
    }
}

void TestDocumentViewer::unsupportedThrowsAfterClosingPrevious_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("gif") << QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14);
    QTest::newRow("plain zip") << QByteArray("PK\x03\x04\x0A\x00\x00\x00\x00\x00", 10);
    QTest::newRow("empty") << QByteArray();
}

void TestDocumentViewer::unsupportedThrowsAfterClosingPrevious()
{
    QFETCH(QByteArray, bytes);
    DocumentViewer viewer;
    QVERIFY(show(viewer, makePdf(2)));
    QCOMPARE(viewer.pageCount(), 2);

    // An unknown kind is the one failure reported by an exception straight from loadFromBytes().
    // Damaged documents are reported later through failed().
    QCOMPARE(thrownMessage(viewer, bytes), QStringLiteral("Unsupported input document"));
    QVERIFY(!viewer.hasDocument());
    QCOMPARE(viewer.pageCount(), 0);
    // The kind goes back to None, as after closing, and not to Unsupported: the refused bytes
    // leave no trace.
    QCOMPARE(viewer.documentKind(), DocumentKind::None);
}

void TestDocumentViewer::brokenPdfFailsAndViewerStaysUsable_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = makePdf(2);
    // A PDF keeps its table of objects at the end, so the first third has lost it.
    QTest::newRow("truncated") << good.left(good.size() / 3);
    QTest::newRow("header only") << QByteArray("%PDF-1.4\n");
    QTest::newRow("junk after header") << QByteArray("%PDF-1.4\n") + QByteArray(4000, '\x9C');
    if (!soffice().isEmpty()) {
        const QByteArray locked = officeConvert(
            rtfWith(QStringLiteral("Geheim")), QStringLiteral("in.rtf"),
            QStringLiteral("pdf:writer_pdf_Export:{\"EncryptFile\":{\"type\":\"boolean\",\"value\":\"true\"},"
                           "\"DocumentOpenPassword\":{\"type\":\"string\",\"value\":\"geheim\"}}"),
            QStringLiteral("in.pdf"));
        // The row is added only if LibreOffice really wrote a PDF; empty bytes would test
        // something else.
        if (detectDocumentKind(locked) == DocumentKind::Pdf)
            QTest::newRow("password protected") << locked;
    }
}

void TestDocumentViewer::brokenPdfFailsAndViewerStaysUsable()
{
    QFETCH(QByteArray, bytes);
    DocumentViewer viewer;
    viewer.resize(300, 420);
    viewer.show();
    // A bright green picture has no dark pixel, so the check after the failure cannot be misled by
    // what was shown before.
    QVERIFY(show(viewer, makePicture("png", Qt::green)));
    // Both spies are set after the first document, so the counts below speak only of what follows.
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    QSignalSpy loaded(&viewer, &DocumentViewer::loaded);

    QVERIFY(show(viewer, bytes)); // no exception: a damaged PDF is a failure shown, not thrown

    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("Das Dokument kann nicht angezeigt werden (beschädigt oder passwortgeschützt) !"));
    QCOMPARE(loaded.count(), 0);
    QVERIFY(!viewer.hasDocument());
    QCOMPARE(viewer.pageCount(), 0);
    QVERIFY(!hasDarkPixel(viewer.grab().toImage()));

    // The same viewer has to take the next good document as if nothing had happened.
    QVERIFY(show(viewer, makePdf(2)));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(viewer.pageCount(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(hasDarkPixel(viewer.grab().toImage()), 10000);
}

void TestDocumentViewer::hugePictureRefusedBeforeDecoding()
{
    DocumentViewer viewer;
    viewer.resize(200, 200);
    viewer.show();
    QVERIFY(show(viewer, makePdf(1)));
    QSignalSpy failed(&viewer, &DocumentViewer::failed);

    // Decoded at four bytes a pixel this would need 40 GB, while the file itself is tiny.
    const QByteArray huge = pngClaiming(100000, 100000);
    QCOMPARE(detectDocumentKind(huge), DocumentKind::Png);
    QBuffer fixture;
    fixture.setData(huge);
    fixture.open(QIODevice::ReadOnly);
    // Shows that the header can be read and gives this size, so the refusal is not due to a
    // damaged file.
    QCOMPARE(QImageReader(&fixture).size(), QSize(100000, 100000)); // refused for its size alone
    QVERIFY(show(viewer, huge));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("Das Bild kann nicht angezeigt werden (beschädigt oder zu groß) !"));
    QVERIFY(!viewer.hasDocument());
    QCOMPARE(viewer.pageCount(), 0);

    const QColor green(10, 200, 30);
    QVERIFY(show(viewer, makePicture("png", green)));
    QCOMPARE(viewer.documentKind(), DocumentKind::Png);
    PageView *view = pageViewOf(viewer);
    // The middle of the page, carried over from the viewport's coordinates to those of the grabbed
    // viewer.
    const QPoint middle = view->viewport()->mapTo(&viewer, view->pageRect(0).center().toPoint());
    QVERIFY(near(viewer.grab().toImage().pixelColor(middle), green));
}

void TestDocumentViewer::busyIndicatorFollowsCallerAndLoad()
{
    DocumentViewer viewer;
    viewer.resize(300, 300);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    auto *indicator = viewer.findChild<QWidget *>(QStringLiteral("busyIndicator"));
    QVERIFY(indicator);
    QVERIFY(!indicator->isVisible());

    viewer.setBusy(true);
    QVERIFY(viewer.isBusy());
    QVERIFY(indicator->isVisible());
    // The indicator lies over the whole viewer, not just over its middle.
    QCOMPARE(indicator->geometry(), viewer.rect());
    // The spinner shows something other than the plain background.
    const QImage shot = viewer.grab().toImage();
    // The viewer is empty and its background silver, so a dark pixel can only come from the
    // spinner.
    QVERIFY(hasDarkPixel(shot));

    // Loading while the caller has set the viewer busy: the one sign serves both, and it goes out
    // when the document is there, without a setBusy(false).
    viewer.loadFromBytes(makePicture("png", Qt::white));
    QVERIFY(viewer.isBusy()); // the check runs: the spinner turns on
    QVERIFY(indicator->isVisible());
    QTRY_VERIFY(!viewer.isBusy());
    QVERIFY(!indicator->isVisible());
    QVERIFY(viewer.hasDocument());

    viewer.setBusy(true);
    QVERIFY(viewer.isBusy());
    // Closing ends the busy state as well, even though the caller set it and no load was running.
    viewer.closeDocument();
    QVERIFY(!viewer.isBusy());
    QVERIFY(!indicator->isVisible());

    viewer.setBusy(true);
    QVERIFY(indicator->isVisible());
    viewer.setBusy(false);
    QVERIFY(!indicator->isVisible());
}

void TestDocumentViewer::pagesBoundedBeforeLayout_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("shown");
    // Compared only where the document is shown; for a refused one the page count must be 0.
    QTest::addColumn<int>("pages");
    // Large, but a real paper size: 2384 x 3370 points must still be shown.
    QTest::newRow("A0") << testing::manyPagesPdf(1, 2384, 3370) << true << 1;
    QTest::newRow("a strip 1:8") << testing::manyPagesPdf(1, 300, 2400) << true << 1;
    QTest::newRow("300000 pt tall") << testing::manyPagesPdf(1, 612, 300000) << false << 1;
    QTest::newRow("300000 pt wide") << testing::manyPagesPdf(1, 300000, 612) << false << 1;
    // The limit itself is allowed and one page more is not; together the two rows pin down the
    // boundary.
    QTest::newRow("as many pages as allowed") << testing::manyPagesPdf(kMaxPages) << true << kMaxPages;
    QTest::newRow("one page more") << testing::manyPagesPdf(kMaxPages + 1) << false << kMaxPages + 1;
}

void TestDocumentViewer::pagesBoundedBeforeLayout()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, shown);
    QFETCH(int, pages);
    DocumentViewer viewer;
    viewer.resize(300, 420);
    viewer.show();
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    QVERIFY(show(viewer, bytes));
    QCOMPARE(viewer.hasDocument(), shown);
    if (shown) {
        QCOMPARE(viewer.pageCount(), pages);
        QCOMPARE(pageViewOf(viewer)->pageCount(), pages);
    } else {
        QCOMPARE(failed.count(), 1);
        // Only the beginning is compared, as the reason in brackets may differ between pages that
        // are too large and pages that are too many.
        QVERIFY(failed.first().first().toString().startsWith(QStringLiteral("Das Dokument kann nicht angezeigt werden (")));
        // A refused document must not have reached the page view at all, so no layout was made for
        // it.
        QCOMPARE(pageViewOf(viewer)->pageCount(), 0);
    }
}

void TestDocumentViewer::hangingDocumentRefusedAtTimeLimit()
{
    // The limits hold for the whole program, so the old ones are kept here and set again at the
    // end.
    const RenderLimits before = renderLimits();
    RenderLimits limits = before;
    // This page also grows the render process by a few hundred megabytes a second: from about
    // 1.5 s on it may die at its memory limit instead, so the time limit must come first.
    limits.openSeconds = 1;
    setRenderLimits(limits);
    DocumentViewer viewer;
    viewer.resize(300, 420);
    viewer.show();
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    // Gives the viewer a document first, so that the checks after the refusal show the old one
    // gone too.
    QVERIFY(show(viewer, makePdf(1)));

    QElapsedTimer clock;
    clock.start();
    viewer.loadFromBytes(testing::nestedFormsOnPageOnePdf());
    // The render process on it now; noted, to see that it is killed rather than left spinning.
    QList<qint64> onIt;
    // Collects the render processes while one of them is on the document. The second condition
    // ends the wait if the refusal comes first, or where there is no /proc to look through.
    QTRY_VERIFY(!(onIt = renderProcesses()).isEmpty() || failed.count() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
    // At least the one second of the limit, so it was really waited for, and far less than the
    // document would take if left alone.
    QVERIFY2(clock.elapsed() >= 1000 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("Das Dokument kann nicht angezeigt werden (zu groß oder zu aufwendig) !"));
    QVERIFY(!viewer.hasDocument());
    QVERIFY(!viewer.isBusy());

    // The next document gets a fresh render process.
    QVERIFY(show(viewer, makePdf(2)));
    QCOMPARE(viewer.pageCount(), 2);
    QTRY_VERIFY(hasDarkPixel(viewer.grab().toImage()));
#ifdef Q_OS_LINUX
    QVERIFY(!onIt.isEmpty());
    // The one that was on it is gone (a process for read-aheads may be left, idle).
    QTRY_VERIFY(std::any_of(onIt.begin(), onIt.end(), [](qint64 pid) { return !processRunning(pid); }));
#endif
    setRenderLimits(before);
}

void TestDocumentViewer::greedyPictureRefusedAtMemoryLimit()
{
#ifdef Q_OS_WIN
    if (!jobsLimitMemory())
        QSKIP("this system keeps no memory limit for the render process's job");
#endif
    // 4000 x 4000 RGB decodes to 61 MB: beyond a render process of 128 MB (about 90 MB of which
    // are the program itself), well within the default one.
    const QByteArray picture = testing::flatPng(4000, 4000);
    // Restored further down in the middle of the test, because the second half needs the default
    // limits.
    const RenderLimits before = renderLimits();
    RenderLimits limits = before;
    limits.memoryBytes = 128LL * 1024 * 1024;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator caps each allocation instead, and the picture is one.
    limits.memoryBytes = 32LL * 1024 * 1024;
#endif
    setRenderLimits(limits);
    DocumentViewer viewer;
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    QVERIFY(show(viewer, picture));
    QCOMPARE(failed.count(), 1);
    QVERIFY(!viewer.hasDocument());

    // Refused for good by then: a terminal with more memory needs the refusals forgotten.
    setRenderLimits(before);
    forgetRefusals();
    QVERIFY(show(viewer, picture));
    // Still the one failure from before: under the default limit the same bytes are shown.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(viewer.documentKind(), DocumentKind::Png);
}

void TestDocumentViewer::verdictsKeptByHash()
{
    DocumentViewer viewer;
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    const QByteArray good = makePdf(3);
    // A single page 300,000 points high, which is refused; it stands between two good documents so
    // that both verdicts are covered.
    const QByteArray tall = testing::manyPagesPdf(1, 612, 300000);
    const QByteArray picture = makePicture("png", Qt::blue);
    // First round: none of the three is known, so each goes to the render process, and its hash is
    // noted with the result.
    for (const QByteArray &bytes : {good, tall, picture}) {
        QVERIFY(show(viewer, bytes));
        QVERIFY(!viewer.lastOpened().fromCache);
        QCOMPARE(viewer.lastOpened().hash, documentHash(bytes));
    }
    // Only the tall page was refused, and that verdict can be looked up by the document's hash
    // alone.
    QCOMPARE(failed.count(), 1);
    QVERIFY(knownRefusal(documentHash(tall)).has_value());

    // Again: shown or refused alike, without asking the render process.
    QVERIFY(show(viewer, good));
    QCOMPARE(viewer.pageCount(), 3);
    QVERIFY(viewer.lastOpened().fromCache);
    QVERIFY(show(viewer, tall));
    // A remembered refusal is reported like a new one, so the user sees the message on every
    // attempt.
    QCOMPARE(failed.count(), 2);
    QVERIFY(viewer.lastOpened().fromCache);
    QVERIFY(show(viewer, picture));
    QCOMPARE(viewer.documentKind(), DocumentKind::Png);
    QVERIFY(viewer.lastOpened().fromCache);
}

void TestDocumentViewer::renderProcessSeesNoSecrets()
{
#ifndef Q_OS_LINUX
    QSKIP("read through /proc");
#else
    // Set in the test's own environment, which a child process inherits unless its starter cleans
    // it.
    qputenv("QUENLO_DB_PASSWORD", "Geheim-123");
    qputenv("http_proxy", "http://127.0.0.1:9/");
    DocumentViewer viewer;
    // A document never seen, so that a render process works on it, started with this environment
    // or before: either way it must not see them.
    // A line after the end changes the bytes, not the document.
    QVERIFY(show(viewer, makePdf(1) + "% " + QByteArray::number(QRandomGenerator::global()->generate64()) + '\n'));
    // Makes sure that the render process was really asked; an answer from the cache would prove
    // nothing about it.
    QVERIFY(!viewer.lastOpened().fromCache);
    const QList<qint64> workers = renderProcesses();
    // Taken out before the checks, because a failing check leaves the function at once and the
    // variables would stay for the tests after it.
    qunsetenv("QUENLO_DB_PASSWORD");
    qunsetenv("http_proxy");
    QVERIFY(!workers.isEmpty());
    for (qint64 worker : workers) {
        QFile environFile(QStringLiteral("/proc/%1/environ").arg(worker));
        QVERIFY(environFile.open(QIODevice::ReadOnly));
        // The kernel separates the entries with zero bytes, not with line ends.
        const QList<QByteArray> entries = environFile.readAll().split('\0');
        // An empty list would make the loop below pass without having checked a single entry.
        QVERIFY(!entries.isEmpty());
        for (const QByteArray &entry : entries) {
            QVERIFY2(!entry.contains("Geheim-123"), entry.constData());
            // Lower-cased first, as proxy variables are written both ways, http_proxy and
            // HTTP_PROXY.
            QVERIFY2(!entry.toLower().contains("proxy"), entry.constData());
        }
        QFile limits(QStringLiteral("/proc/%1/limits").arg(worker));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        const QByteArray table = limits.readAll();
#if !defined(__SANITIZE_ADDRESS__)
        // The kernel's table lists limits as plain numbers, so the configured bytes must appear in
        // it digit by digit.
        QVERIFY2(table.contains(QByteArray::number(renderLimits().memoryBytes)), table.constData());
#else
        // The sanitizer's allocator caps the process instead of the address space limit.
        const QByteArray cap = "max_allocation_size_mb=" + QByteArray::number(renderLimits().memoryBytes / (1024 * 1024));
        QVERIFY(std::any_of(entries.begin(), entries.end(), [&cap](const QByteArray &entry) {
            return entry.startsWith("ASAN_OPTIONS=") && entry.contains(cap);
        }));
#endif
        // Both the soft and the hard limit are 0: a crash must not write the process's memory, and
        // with it the document, to disk.
        QVERIFY(QRegularExpression(QStringLiteral("Max core file size +0 +0")).match(QString::fromLatin1(table)).hasMatch());
    }
#endif
}

void TestDocumentViewer::officeDocumentsConvertedAndShown_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DocumentKind>("kind");
    if (soffice().isEmpty())
        return;
    const QByteArray rtf = rtfWith(QStringLiteral("Umwandeln"));
    QTest::newRow("rtf") << rtf << DocumentKind::Rtf;
    // Made from the same RTF by LibreOffice itself, so the three rows have the same content in
    // three formats.
    QTest::newRow("docx") << officeConvert(rtf, QStringLiteral("in.rtf"), QStringLiteral("docx"), QStringLiteral("in.docx"))
                          << DocumentKind::Docx;
    QTest::newRow("word 97-2003") << officeConvert(rtf, QStringLiteral("in.rtf"), QStringLiteral("doc:MS Word 97"),
                                                   QStringLiteral("in.doc"))
                                  << DocumentKind::Word97;
}

void TestDocumentViewer::officeDocumentsConvertedAndShown()
{
    // Has to come before QFETCH: without LibreOffice the data function adds no rows, and there
    // would be nothing to fetch.
    if (soffice().isEmpty())
        QSKIP("LibreOffice is not installed");
    QFETCH(QByteArray, bytes);
    QFETCH(DocumentKind, kind);
    // The fixture is checked first: if LibreOffice failed to write it, the empty bytes are noticed
    // here and not as a fault of the viewer.
    QCOMPARE(detectDocumentKind(bytes), kind);
    // Forces a real conversion; a cached PDF would be shown without a run, and the counter below
    // would not move.
    clearConversionCache();

    DocumentViewer viewer;
    viewer.resize(300, 420);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    QVERIFY(show(viewer, makePdf(1)));
    QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    // The counter runs on through the whole program, so only its growth says anything.
    const int runs = officeConversionsStarted();

    viewer.loadFromBytes(bytes);
    // The previous document is gone at once; the new one comes when LibreOffice is done.
    QVERIFY(!viewer.hasDocument());
    QVERIFY(viewer.isBusy());
    QVERIFY(viewer.findChild<QWidget *>(QStringLiteral("busyIndicator"))->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(officeConversionsStarted(), runs + 1, 30000);

    // Waits for either signal, so that a failure is reported at once instead of after two minutes.
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() + failed.count() > 0, 120000);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(loaded.count(), 1);
    QVERIFY(!viewer.isBusy());
    // Stays the kind of the original, although what is on screen is the PDF made from it.
    QCOMPARE(viewer.documentKind(), kind);
    QVERIFY(viewer.pageCount() >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(hasDarkPixel(viewer.grab().toImage()), 10000);
}

void TestDocumentViewer::repeatedOfficeDocumentServedFromCache()
{
    if (soffice().isEmpty())
        QSKIP("LibreOffice is not installed");
    const QByteArray rtf = rtfWith(QStringLiteral("Zwischenspeicher"));
    clearConversionCache();

    DocumentViewer first;
    QSignalSpy firstLoaded(&first, &DocumentViewer::loaded);
    first.loadFromBytes(rtf);
    QTRY_VERIFY_WITH_TIMEOUT(firstLoaded.count() == 1, 120000);
    // The cache is keyed by the hash of the original bytes, not by that of the PDF, so it can be
    // asked before anything is converted.
    QVERIFY(!cachedConversion(documentHash(rtf)).isEmpty());

    // Another viewer, the same bytes: no LibreOffice run, and the render process is not asked.
    const int runs = officeConversionsStarted();
    DocumentViewer second;
    QSignalSpy secondLoaded(&second, &DocumentViewer::loaded);
    QVERIFY(show(second, rtf));
    QCOMPARE(secondLoaded.count(), 1);
    // Both steps are spared: the conversion comes from its cache, and the verdict on the resulting
    // PDF is known too.
    QVERIFY(second.lastOpened().fromCache);
    QVERIFY(!second.isBusy());
    QCOMPARE(second.documentKind(), DocumentKind::Rtf);
    QCOMPARE(second.pageCount(), first.pageCount());
    QCOMPARE(officeConversionsStarted(), runs);
}

void TestDocumentViewer::newerLoadSupersedesPendingConversion()
{
#ifndef Q_OS_LINUX
    QSKIP("the stand-in converter is a shell script, watched through /proc");
#else
    // A converter that never finishes on its own stands for a slow LibreOffice; it is ended at
    // the conversion's time limit.
    QTemporaryDir dir;
    // The script reads its number with the shell's own read command, so /proc/self is the shell,
    // and exec then turns that same process into sleep. The number in the file is therefore that
    // of the running converter.
    const QString pidFile = dir.filePath(QStringLiteral("converter.pid"));
    // Its number as this test's /proc knows it: LibreOffice runs in a PID namespace of its own.
    useConverter(fakeConverter(dir, "read -r pid rest < /proc/self/stat\necho $pid > '" + pidFile.toUtf8()
                                        + "'\nexec sleep 300\n"),
                 4);
    clearConversionCache();
    DocumentViewer viewer;
    QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
    QSignalSpy failed(&viewer, &DocumentViewer::failed);

    viewer.loadFromBytes(rtfWith(QStringLiteral("Alt")));
    QVERIFY(viewer.isBusy());
    // The file appears only once the script is running, so this also waits for the conversion to
    // start.
    QTRY_VERIFY(processId(pidFile) > 0);
    const qint64 first = processId(pidFile);
    QVERIFY(processRunning(first));

    // The next tap is not held up by the conversion still running...
    viewer.loadFromBytes(makePicture("png", Qt::blue));
    QTRY_VERIFY(!viewer.isBusy());
    // The newer load does not kill the conversion; it runs on to its limit of 4 seconds and only
    // its result is dropped.
    QVERIFY(processRunning(first));
    QCOMPARE(viewer.documentKind(), DocumentKind::Png);
    QCOMPARE(loaded.count(), 1);
    // ...and what that conversion ends with is never shown.
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(first), 20000);
    // Gives a late signal of the ended conversion a second to arrive before the counts are
    // checked.
    QTest::qWait(1000);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(viewer.documentKind(), DocumentKind::Png);

    // Closed while converted: nothing follows either.
    QFile::remove(pidFile);
    // Another text than before, so another hash: this is a new conversion and not one whose
    // outcome is already known.
    viewer.loadFromBytes(rtfWith(QStringLiteral("Neu")));
    // The old file was removed first, or its number would be read again here and taken for the new
    // process.
    QTRY_VERIFY(processId(pidFile) > 0);
    const qint64 second = processId(pidFile);
    viewer.closeDocument();
    QVERIFY(!viewer.isBusy());
    // Closing does not stop the converter at once either; it ends at its time limit.
    QTRY_VERIFY_WITH_TIMEOUT(!processRunning(second), 20000);
    QTest::qWait(1000);
    QCOMPARE(failed.count(), 0);
    QVERIFY(!viewer.hasDocument());
#endif
}

void TestDocumentViewer::sameDocumentAgainKeepsRunningConversion()
{
    if (soffice().isEmpty())
        QSKIP("LibreOffice is not installed");
    clearConversionCache();
    const QByteArray rtf = rtfWith(QStringLiteral("Zweimal"));
    DocumentViewer viewer;
    QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    const int runs = officeConversionsStarted();

    viewer.loadFromBytes(rtf);
    // The second load must meet a run that has begun; sent earlier, the two might be merged for
    // another reason.
    QTRY_COMPARE_WITH_TIMEOUT(officeConversionsStarted(), runs + 1, 30000);
    viewer.loadFromBytes(rtf); // a second tap while the first is still converted
    QVERIFY(viewer.isBusy());

    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() + failed.count() > 0, 120000);
    // Two loads, but one signal: the second one joins the conversion under way and does not add a
    // result of its own.
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(viewer.documentKind(), DocumentKind::Rtf);
    QCOMPARE(officeConversionsStarted(), runs + 1); // the run under way was awaited
}

void TestDocumentViewer::missingConverterFails()
{
    // A path that does not exist stands for a terminal without LibreOffice.
    useConverter(QStringLiteral("/nonexistent/soffice"));
    clearConversionCache();
    DocumentViewer viewer;
    // A document is shown first, to see that the failed load clears it away.
    QVERIFY(show(viewer, makePdf(1)));
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
    const int runs = officeConversionsStarted();

    viewer.loadFromBytes(rtfWith(QStringLiteral("Kein Umwandler")));
    QTRY_COMPARE(failed.count(), 1);
    QCOMPARE(failed.first().first().toString(),
             QStringLiteral("Dieses Dokument (Word/RTF) kann auf diesem Terminal nicht angezeigt werden !"));
    QCOMPARE(loaded.count(), 0);
    // Nothing was started, so nothing is counted: the counter speaks of runs begun, not of
    // attempts.
    QCOMPARE(officeConversionsStarted(), runs);
    QVERIFY(!viewer.hasDocument());
    QVERIFY(!viewer.isBusy());
}

void TestDocumentViewer::converterWithoutOutputFails()
{
#ifndef Q_OS_UNIX
    QSKIP("the stand-in converter is a shell script");
#endif
    // LibreOffice reports success even when it wrote nothing; only a PDF counts.
    QTemporaryDir dir;
    // Ends at once and with success, but leaves no file behind.
    useConverter(fakeConverter(dir, "exit 0\n"));
    clearConversionCache();
    DocumentViewer viewer;
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    viewer.loadFromBytes(rtfWith(QStringLiteral("Nichts")));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
    // Only the ending is compared, so the wording of this message is not fixed by the test.
    QVERIFY(failed.first().first().toString().endsWith(QStringLiteral(" !")));
    QVERIFY(!viewer.hasDocument());
    QVERIFY(!viewer.isBusy());
}

void TestDocumentViewer::hangingConverterKilledOnTimeout()
{
#ifndef Q_OS_UNIX
    QSKIP("the stand-in converter is a shell script");
#else
    // The stand-in starts a child, as soffice does, and notes the child's process id.
    QTemporaryDir dir;
    // Written by the child and not by the script, which merely waits for it. Because the child
    // goes on as sleep through exec, the number stays valid as long as it runs.
    const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
    // The child's number as this test's /proc knows it: LibreOffice runs in a PID namespace of its own.
    useConverter(fakeConverter(dir, "sh -c \"read -r pid rest < /proc/self/stat; echo \\$pid > '" + pidFile.toUtf8()
                                        + "'; exec sleep 300\" &\nwait\n"),
                 1);
    clearConversionCache();
    DocumentViewer viewer;
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    viewer.loadFromBytes(rtfWith(QStringLiteral("Hängt")));
    QVERIFY(viewer.isBusy());
    // The converter's limit is one second here; the 30 seconds only leave room on a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
    QCOMPARE(failed.first().first().toString(), QStringLiteral("Das Umwandeln des Word/RTF-Dokuments dauert zu lange !"));
    QVERIFY(!viewer.isBusy());
    QVERIFY(!viewer.hasDocument());

#ifdef Q_OS_LINUX
    const qint64 child = processId(pidFile);
    QVERIFY(child > 0);
    // The child must be gone as well. If only the script were killed, the sleep it started would
    // run on for minutes.
    QTRY_VERIFY(!processRunning(child));
#endif
#endif
}

void TestDocumentViewer::converterConfined()
{
#ifndef Q_OS_LINUX
    QSKIP("the stand-in converter is a shell script, watched through /proc");
#else
    // The stand-in notes what it sees: its environment, its network, its memory limit.
    QTemporaryDir dir;
    // The common beginning of three file names: the script adds .env, .net and .limits.
    const QString seen = dir.filePath(QStringLiteral("seen"));
    useConverter(fakeConverter(dir, "env > '" + seen.toUtf8() + ".env'\nreadlink /proc/self/ns/net > '" + seen.toUtf8()
                                        + ".net'\ncat /proc/self/limits > '" + seen.toUtf8() + ".limits'\n"));
    clearConversionCache();
    qputenv("QUENLO_DB_PASSWORD", "Geheim-123");
    qputenv("https_proxy", "http://127.0.0.1:9/");
    DocumentViewer viewer;
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    viewer.loadFromBytes(rtfWith(QStringLiteral("Eingesperrt")));
    qunsetenv("QUENLO_DB_PASSWORD");
    qunsetenv("https_proxy");
    // The failure also tells that the script has ended, so its three files are complete when they
    // are read below.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000); // it wrote no PDF

    // A missing file gives empty bytes, which the positive checks below then catch.
    const auto read = [&](const char *suffix) {
        QFile f(seen + QLatin1String(suffix));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray env = read(".env");
    // Proves that the environment was noted at all; without it the two checks for absence would
    // pass on an empty file.
    QVERIFY(env.contains("PATH="));
    QVERIFY2(!env.contains("Geheim-123") && !env.contains("QUENLO_DB_PASSWORD"), env.constData());
    QVERIFY2(!env.toLower().contains("proxy"), env.constData());
    // Soft and hard limit are both 2,147,483,648 bytes, which is 2 GiB, so the converter cannot
    // raise its own.
    QVERIFY(QRegularExpression(QStringLiteral("Max data size +2147483648 +2147483648"))
                .match(QString::fromLatin1(read(".limits")))
                .hasMatch());
    // Tries whether this system lets an ordinary user make a network namespace. Where it does not,
    // the check for a separate network is left out.
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-rn"), QStringLiteral("true")});
    if (probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0) {
        // A network of its own, not the terminal's.
        const QByteArray net = read(".net").trimmed();
        QVERIFY(net.startsWith("net:["));
        // readlink prints the bare name, such as net:[1], while Qt gives the link's target as an
        // absolute path. Comparing for equality alone would therefore always find them different,
        // so the ending is compared as well.
        QVERIFY2(net != QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net")).toUtf8()
                     && !QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net")).endsWith(QString::fromUtf8(net)),
                 net.constData());
    }
#endif
}

QUENLO_TEST_MAIN(TestDocumentViewer)
#include "tst_documentviewer.moc"
