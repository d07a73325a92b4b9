// The documents' one entry: a document opens with its page sizes and page one at the size the view
// lays it out with, a part of a page is that region of the whole page, answers come from the
// one cache and the refusals without asking the render process, and stale jobs are skipped.
#include "documents/documents.h"
#include "documents/helddocuments.h"
#include "documents/officeconversion.h"
#include "documents/refusals.h"
#include "documents/renderprocess.h"
#include "support/hostile_documents.h"
#include "support/image_compare.h"
#include "support/small_documents.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QtTest>

using namespace quenlo;
using namespace quenlo::testing;

namespace {

// Each page filled with its own colour, a black square in its top left quarter.
const QList<QColor> kPageColours{Qt::red, Qt::green, Qt::blue};

QByteArray colouredPdf(const QPageSize &size, QPageLayout::Orientation orientation, int pages)
{
    return drawnPdf(
        size, pages,
        [](QPainter &painter, QRect all, int page) {
            painter.fillRect(all, kPageColours.at(page % kPageColours.size()));
            painter.fillRect(QRect(all.topLeft(), all.size() / 4), Qt::black);
            painter.setPen(QPen(Qt::white, 3));
            painter.drawLine(all.topLeft(), all.bottomRight()); // slanted edges show a shifted part
        },
        orientation);
}

// Large enough to be handed over as a file, so that a tap has page one rendered beside the
// layout. Each page red with a black top left quarter, as colouredPdf() draws them.
QByteArray largePdf(const QList<QSizeF> &pages)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
    QByteArray kids;
    for (const QSizeF page : pages) {
        const QByteArray w = QByteArray::number(page.width()), h = QByteArray::number(page.height());
        const QByteArray content = "1 0 0 rg 0 0 " + w + ' ' + h + " re f 0 0 0 rg 0 "
                                   + QByteArray::number(page.height() * 3 / 4) + ' ' + QByteArray::number(page.width() / 4)
                                   + ' ' + QByteArray::number(page.height() / 4) + " re f";
        kids += QByteArray::number(objects.size() + 1) + " 0 R ";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + ' ' + h + "] /Contents "
                       + QByteArray::number(objects.size() + 2) + " 0 R >>"
                << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    const QByteArray padding(1536 * 1024, ' '); // an object no page uses
    objects << "<< /Length " + QByteArray::number(padding.size()) + " >>\nstream\n" + padding + "\nendstream";
    return pdfOfObjects(objects);
}

// Large, and page one a grey picture that takes a renderer minutes of work and no more memory.
QByteArray largeHangingPdf()
{
    const QByteArray jpeg = progressiveJpegWithRepeatedScan(4096, 3000);
    const QByteArray content = "q 612 0 0 792 0 0 cm /X Do Q";
    const QByteArray padding(1536 * 1024, ' ');
    return pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
                         " /Resources << /XObject << /X 5 0 R >> >> >>",
                         "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
                         "<< /Type /XObject /Subtype /Image /Width 4096 /Height 4096 /ColorSpace /DeviceGray"
                         " /BitsPerComponent 8 /Filter /DCTDecode /Length "
                             + QByteArray::number(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream",
                         "<< /Length " + QByteArray::number(padding.size()) + " >>\nstream\n" + padding + "\nendstream"});
}

QImage colouredPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::red);
    QPainter painter(&image);
    painter.fillRect(QRect(QPoint(), size / 4), Qt::black);
    painter.setPen(QPen(Qt::white, 3));
    painter.drawLine(QPoint(), QPoint(size.width(), size.height()));
    painter.end();
    return image;
}

QByteArray pictureBytes(const QImage &image, const char *format, QImageIOHandler::Transformations turn = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (turn)
        writer.setTransformation(turn);
    writer.write(image);
    return bytes;
}

PageFit tabletFit(FitMode mode = FitMode::Width, qreal ratio = 1)
{
    PageFit fit;
    fit.mode = mode;
    fit.viewport = QSize(540, 900);
    fit.pixelRatio = ratio;
    return fit;
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

class DocumentsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        clearDocumentCache();
        forgetRefusalsInMemory();
        render::setRenderProgram(QString());
        setRenderLimits(RenderLimits{});
    }

    void initTestCase()
    {
        QVERIFY(m_cacheFolder.isValid());
        setConversionCacheFolder(m_cacheFolder.path()); // the refusals on disk live beside it
    }

    void cleanupTestCase() { shutDownDocuments(); }

    void opensWithPageSizesAndPageOneAtTheFit_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("mode");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<QColor>("colour"); // of page one's lower right
        QTest::addColumn<QPointF>("black");  // where the black corner lies, as a share of the page

        const QByteArray a4 = colouredPdf(QPageSize(QPageSize::A4), QPageLayout::Portrait, 2);
        const QSizeF a4Points = QPageSize(QPageSize::A4).sizePoints();
        QTest::newRow("A4 PDF fitted to the width") << a4 << int(FitMode::Width) << 1.0 << QList<QSizeF>(2, a4Points)
                                                    << QColor(Qt::red) << QPointF(0.06, 0.12);
        QTest::newRow("A4 PDF whole, twice the pixels") << a4 << int(FitMode::Whole) << 2.0
                                                        << QList<QSizeF>(2, a4Points) << QColor(Qt::red)
                                                        << QPointF(0.06, 0.12);
        QTest::newRow("A3 landscape PDF")
            << colouredPdf(QPageSize(QPageSize::A3), QPageLayout::Landscape, 3) << int(FitMode::Width) << 1.0
            << QList<QSizeF>(3, QPageSize(QPageSize::A3).sizePoints().transposed()) << QColor(Qt::red)
            << QPointF(0.06, 0.12);
        const QList<QSizeF> mixed{QSizeF(595, 842), QSizeF(1191, 842), QSizeF(612, 792)};
        QTest::newRow("large PDF of three sizes") << largePdf(mixed) << int(FitMode::Width) << 1.0 << mixed
                                                  << QColor(Qt::red) << QPointF(0.06, 0.12);
        QTest::newRow("PNG") << pictureBytes(colouredPicture(QSize(300, 200)), "png") << int(FitMode::Width) << 1.0
                             << QList<QSizeF>{QSizeF(300, 200)} << QColor(Qt::red) << QPointF(0.06, 0.12);
        QTest::newRow("JPEG turned a quarter")
            << pictureBytes(colouredPicture(QSize(300, 200)), "jpeg", QImageIOHandler::TransformationRotate90)
            << int(FitMode::Whole) << 1.0 << QList<QSizeF>{QSizeF(200, 300)} << QColor(Qt::red)
            << QPointF(0.8, 0.04); // the top left corner turned to the top right
    }

    void opensWithPageSizesAndPageOneAtTheFit()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, mode);
        QFETCH(qreal, ratio);
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(QColor, colour);
        QFETCH(QPointF, black);
        OpenRequest request{bytes, tabletFit(FitMode(mode), ratio)};
        const OpenedDocument opened = openDocument(request);
        QVERIFY2(opened.shown, qPrintable(opened.message));
        QCOMPARE(opened.kind, detectDocumentKind(bytes));
        QCOMPARE(opened.hash, documentHash(bytes));
        QCOMPARE(opened.pageSizes.size(), sizes.size());
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            QVERIFY2(std::abs(opened.pageSizes.at(i).width() - sizes.at(i).width()) < 1
                         && std::abs(opened.pageSizes.at(i).height() - sizes.at(i).height()) < 1,
                     qPrintable(QStringLiteral("%1x%2").arg(opened.pageSizes.at(i).width()).arg(opened.pageSizes.at(i).height())));
        }
        QCOMPARE(opened.pageOne.size(), pagePixelSize(opened.pageSizes.first(), request.fit));
        const QImage &one = opened.pageOne;
        QVERIFY(near(one.pixelColor(one.width() * 3 / 4, one.height() * 7 / 8), colour));
        QVERIFY(near(one.pixelColor(int(one.width() * black.x()), int(one.height() * black.y())), Qt::black));
        QVERIFY(!opened.fromCache);
    }

    void partOfAPageIsThatRegionOfTheWholePage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("page");
        QTest::addColumn<QSize>("pageSize");
        QTest::addColumn<QRect>("clip");
        const QByteArray pdf = colouredPdf(QPageSize(QPageSize::A4), QPageLayout::Portrait, 2);
        QTest::newRow("PDF, the middle at zoom 1") << pdf << 0 << QSize(595, 842) << QRect(100, 200, 300, 250);
        QTest::newRow("PDF, page 2 at zoom 3") << pdf << 1 << QSize(1786, 2526) << QRect(900, 1200, 640, 480);
        QTest::newRow("PDF, the bottom right corner") << pdf << 1 << QSize(1191, 1684) << QRect(1000, 1500, 191, 184);
        const QByteArray png = pictureBytes(colouredPicture(QSize(400, 300)), "png");
        QTest::newRow("PNG enlarged") << png << 0 << QSize(1200, 900) << QRect(200, 100, 500, 400);
        QTest::newRow("PNG reduced") << png << 0 << QSize(200, 150) << QRect(10, 20, 100, 80);
    }

    void partOfAPageIsThatRegionOfTheWholePage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, page);
        QFETCH(QSize, pageSize);
        QFETCH(QRect, clip);
        const OpenedDocument opened = openDocument({bytes, tabletFit()});
        QVERIFY2(opened.shown, qPrintable(opened.message));
        const PageImage whole = renderPage({opened.hash, page, pageSize, QRect()});
        QVERIFY2(whole.shown(), qPrintable(whole.message));
        QCOMPARE(whole.image.size(), pageSize);
        const PageImage part = renderPage({opened.hash, page, pageSize, clip});
        QVERIFY2(part.shown(), qPrintable(part.message));
        QCOMPARE(part.image.size(), clip.size());
        const double share = differingShare(part.image, whole.image.copy(clip));
        QVERIFY2(share < 0.01, qPrintable(QString::number(share)));
        // The same part of another page is another image: the comparison can tell them apart.
        const QRect shifted = clip.translated(clip.width() / 4, clip.height() / 4).intersected(QRect(QPoint(), pageSize));
        QVERIFY(differingShare(renderPage({opened.hash, page, pageSize, shifted}).image, whole.image.copy(clip)) > 0.01
                || shifted.size() != clip.size());
    }

    void pageBeyondOneAnswerIsRefusedWithoutAsking()
    {
        const OpenedDocument opened = openDocument({colouredPdf(QPageSize(QPageSize::A4), QPageLayout::Portrait, 1), tabletFit()});
        QVERIFY(opened.shown);
        const int sent = renderRequestsSent();
        const PageImage huge = renderPage({opened.hash, 0, QSize(5000, 7000), QRect()});
        QVERIFY(!huge.shown());
        QCOMPARE(huge.message, QStringLiteral("Diese Seite kann nicht angezeigt werden (zu groß oder zu aufwendig) !"));
        QCOMPARE(renderRequestsSent(), sent);
        // Its visible part at that zoom is fine.
        QVERIFY(renderPage({opened.hash, 0, QSize(5000, 7000), QRect(2000, 3000, 1080, 1800)}).shown());
    }

    void secondOpenComesFromTheCacheAndHoldsTheBytes()
    {
        const QByteArray bytes = colouredPdf(QPageSize(QPageSize::A5), QPageLayout::Portrait, 2);
        const OpenedDocument first = openDocument({bytes, tabletFit()});
        QVERIFY(first.shown);
        QCOMPARE(heldDocument(first.hash), bytes);
        const int sent = renderRequestsSent();
        const OpenedDocument again = openDocument({bytes, tabletFit()});
        QVERIFY(again.fromCache);
        QCOMPARE(renderRequestsSent(), sent);
        QCOMPARE(again.pageOne, first.pageOne);
        // Another fit needs page one again, at its own size.
        const OpenedDocument whole = openDocument({bytes, tabletFit(FitMode::Whole, 2)});
        QVERIFY(!whole.fromCache);
        QCOMPARE(whole.pageOne.size(), pagePixelSize(whole.pageSizes.first(), tabletFit(FitMode::Whole, 2)));
    }

    // The tap's render process laid out page one only: asked again, it lays out the rest itself,
    // without the bytes, and renders any page.
    void documentOpenedBesideItsLayoutIsLaidOutWhenAskedAgain()
    {
        const QList<QSizeF> sizes{QSizeF(595, 842), QSizeF(842, 595), QSizeF(420, 595)};
        const QByteArray bytes = largePdf(sizes);
        const OpenedDocument first = openDocument({bytes, tabletFit()});
        QVERIFY2(first.shown, qPrintable(first.message));
        QCOMPARE(first.pageSizes, sizes);
        clearDocumentCache();
        const int sent = renderRequestsSent();
        const OpenedDocument again = openDocument({bytes, tabletFit()});
        QVERIFY2(again.shown, qPrintable(again.message));
        QCOMPARE(again.pageSizes, sizes);
        QCOMPARE(renderRequestsSent(), sent + 1);
        const PageImage three = renderPage({first.hash, 2, QSize(420, 595), QRect()});
        QVERIFY2(three.shown(), qPrintable(three.message));
        QVERIFY(near(three.image.pixelColor(400, 580), Qt::red));
        QVERIFY(near(three.image.pixelColor(20, 20), Qt::black));
    }

    // A large drawing read ahead and then tapped is known: the tap neither starts it again
    // before its hash nor asks a render process at all.
    void tapAfterReadAheadAsksNobody()
    {
        const QByteArray bytes = largePdf({QSizeF(500, 700), QSizeF(700, 500)});
        const OpenedDocument ahead = openDocument({bytes, tabletFit(), DocumentPriority::Ahead});
        QVERIFY2(ahead.shown, qPrintable(ahead.message));
        const int sent = renderRequestsSent();
        const OpenedDocument tapped = openDocument({bytes, tabletFit(), DocumentPriority::Tap});
        QVERIFY(tapped.fromCache);
        QTest::qWait(500); // a request started early would have reached its process by now
        QCOMPARE(renderRequestsSent(), sent);
    }

    // A document opened early is held by a key only the terminal's table knows: the latest
    // documents keep theirs while new ones come, so their pages need no second handover.
    void recentDocumentsKeepTheirKeys()
    {
        OpenedDocument previous;
        for (int i = 0; i < 4 * render::kOpenDocuments + 1; ++i) {
            const OpenedDocument opened = openDocument({largePdf({QSizeF(300 + i, 400)}), tabletFit()});
            QVERIFY2(opened.shown, qPrintable(opened.message));
            if (i > 0) {
                const int sent = renderRequestsSent();
                const PageImage page =
                    renderPage({previous.hash, 0, pagePixelSize(previous.pageSizes.first(), tabletFit()), QRect()});
                QVERIFY2(page.shown(), qPrintable(page.message));
                QCOMPARE(renderRequestsSent(), sent + 1);
            }
            previous = opened;
        }
    }

    // Refused in an earlier run, never hashed in this one: a tap starts it before its hash is
    // known. Once it is, the request is dropped and the process on it ended, so neither this tap
    // nor the next document waits for the page (at least the 10 s limit otherwise).
    void refusedInAnEarlierRunIsNotWaitedFor()
    {
        const QByteArray hanging = largeHangingPdf();
        const QString message = QStringLiteral("Das Dokument kann nicht angezeigt werden (zu groß oder zu aufwendig) !");
        rememberRefusal(documentHash(hanging), message);
        forgetRefusalsInMemory(); // only the disk knows it now
        QElapsedTimer clock;
        clock.start();
        const OpenedDocument refused = openDocument({hanging, tabletFit()});
        QCOMPARE(refused.message, message);
        QVERIFY(refused.fromCache);
        const QList<QSizeF> sizes{QSizeF(595, 842)};
        const OpenedDocument next = openDocument({largePdf(sizes), tabletFit()});
        QVERIFY2(next.shown, qPrintable(next.message));
        QCOMPARE(next.pageSizes, sizes);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    void refusalIsRememberedAlsoFromDisk_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged PDF") << QByteArray("%PDF-1.4\nnothing else\n")
                                     << QStringLiteral("Das Dokument kann nicht angezeigt werden (beschädigt oder "
                                                       "passwortgeschützt) !");
        QTest::newRow("password-protected PDF") << testing::passwordProtectedPdf()
                                                << QStringLiteral("Das Dokument kann nicht angezeigt werden (beschädigt "
                                                                  "oder passwortgeschützt) !");
        QTest::newRow("PNG with a forged size") << pictureBytes(colouredPicture(QSize(10, 10)), "png").replace(16, 8, QByteArray("\x00\x01\x00\x00\x00\x01\x00\x00", 8))
                                                << QStringLiteral("Das Bild kann nicht angezeigt werden (beschädigt "
                                                                  "oder zu groß) !");
        // Page one is fine and rendered; the layout beside it refuses.
        QTest::newRow("large PDF, page three forged") << largePdf({QSizeF(595, 842), QSizeF(595, 842), QSizeF(14400, 14400)})
                                                      << QStringLiteral("Das Dokument kann nicht angezeigt werden (zu groß "
                                                                        "oder zu aufwendig) !");
        QTest::newRow("large PDF of too many pages") << largePdf(QList<QSizeF>(1001, QSizeF(595, 842)))
                                                     << QStringLiteral("Das Dokument kann nicht angezeigt werden (zu groß "
                                                                       "oder zu aufwendig) !");
    }

    void refusalIsRememberedAlsoFromDisk()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        const int sent = renderRequestsSent();
        const OpenedDocument first = openDocument({bytes, tabletFit()});
        QVERIFY(!first.shown);
        QCOMPARE(first.message, message);
        QVERIFY(renderRequestsSent() > sent);
        const int afterFirst = renderRequestsSent();
        const OpenedDocument second = openDocument({bytes, tabletFit()});
        QCOMPARE(second.message, message);
        QVERIFY(second.fromCache);
        forgetRefusalsInMemory();
        clearDocumentCache();
        const OpenedDocument afterRestart = openDocument({bytes, tabletFit()});
        QCOMPARE(afterRestart.message, message);
        QVERIFY(afterRestart.fromCache);
        QCOMPARE(renderRequestsSent(), afterFirst);
    }

    void missingRenderProgramIsNotRemembered()
    {
        const QByteArray bytes = colouredPdf(QPageSize(QPageSize::A6), QPageLayout::Portrait, 1);
        render::setRenderProgram(QStringLiteral("/nonexistent/quenlo"));
        const OpenedDocument missing = openDocument({bytes, tabletFit()});
        QVERIFY(!missing.shown);
        QCOMPARE(missing.message,
                 QStringLiteral("Das Dokument kann nicht angezeigt werden (Prüfprogramm nicht verfügbar) !"));
        render::setRenderProgram(QString());
        const OpenedDocument found = openDocument({bytes, tabletFit()});
        QVERIFY2(found.shown, qPrintable(found.message));
    }

    void wordDocumentOpensAsItsPdf()
    {
        if (officeConverterPath().isEmpty())
            QSKIP("LibreOffice is not installed");
        const QByteArray bytes = rtf("Werkzeugwechsel alle 500 Teile");
        // The conversion runs off the UI thread only, as openDocument is meant to.
        OpenedDocument opened;
        std::unique_ptr<QThread> thread(QThread::create([&] { opened = openDocument({bytes, tabletFit()}); }));
        thread->start();
        QVERIFY(thread->wait(120000));
        QVERIFY2(opened.shown, qPrintable(opened.message));
        QCOMPARE(opened.kind, DocumentKind::Rtf);
        QCOMPARE(opened.hash, documentHash(bytes));
        QVERIFY(!opened.pageSizes.isEmpty());
        QCOMPARE(opened.pageOne.size(), pagePixelSize(opened.pageSizes.first(), tabletFit()));
        // A fresh render process (the same program by another path) gets the converted PDF again.
        const QFileInfo program(render::renderProgram());
        render::setRenderProgram(program.absolutePath() + QStringLiteral("/./") + program.fileName());
        clearDocumentCache();
        holdDocument(opened.hash, bytes);
        const QSize size = pagePixelSize(opened.pageSizes.first(), tabletFit(), 2);
        const PageImage page = renderPage({opened.hash, 0, size, QRect(QPoint(), size / 2)});
        QVERIFY2(page.shown(), qPrintable(page.message));
    }

    // Windows installs LibreOffice without an entry on PATH: it is found in the program folders.
    void converterFoundInTheProgramFolders()
    {
#ifndef Q_OS_WIN
        QSKIP("LibreOffice is found on PATH here");
#else
        QTemporaryDir programs;
        const QString folder = programs.filePath(QStringLiteral("LibreOffice/program"));
        QVERIFY(QDir().mkpath(folder));
        QFile soffice(folder + QStringLiteral("/soffice.exe"));
        QVERIFY(soffice.open(QIODevice::WriteOnly));
        soffice.close();
        const QByteArray path = qgetenv("PATH");
        const QByteArray programFiles = qgetenv("ProgramFiles");
        qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(programs.path())));
        qputenv("ProgramFiles", QFile::encodeName(QDir::toNativeSeparators(programs.path())));
        const QString found = officeConverterPath();
        qputenv("PATH", path);
        qputenv("ProgramFiles", programFiles);
        QCOMPARE(QFileInfo(found).canonicalFilePath(), QFileInfo(soffice).canonicalFilePath());
#endif
    }

    // Pages and pictures arrive as paper: what they leave uncovered is white, and what they
    // cover half is blended with white, whether the engine's image or the picture had alpha.
    void uncoveredIsWhite_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QPointF>("uncovered");
        QTest::addColumn<QPointF>("covered");
        QTest::addColumn<QColor>("coveredColour");

        const QByteArray pdf = drawnPdf(QPageSize(QPageSize::A5), 1, [](QPainter &painter, QRect page, int) {
            painter.fillRect(page.adjusted(page.width() / 2, 0, 0, 0), QColor(0, 0, 200));
        });
        QTest::newRow("PDF drawn on its right half") << pdf << QPointF(0.25, 0.5) << QPointF(0.75, 0.5)
                                                     << QColor(0, 0, 200);

        QImage picture(400, 300, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = picture.width() / 2; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgba(255, 0, 0, 128));
        }
        QTest::newRow("PNG half clear, half half-red") << pictureBytes(picture, "png") << QPointF(0.25, 0.5)
                                                       << QPointF(0.75, 0.5) << QColor(255, 127, 127);
    }

    void uncoveredIsWhite()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QPointF, uncovered);
        QFETCH(QPointF, covered);
        QFETCH(QColor, coveredColour);
        const OpenedDocument opened = openDocument({bytes, tabletFit()});
        QVERIFY2(opened.shown, qPrintable(opened.message));
        const QImage &page = opened.pageOne;
        QVERIFY(!page.hasAlphaChannel());
        const auto at = [&](QPointF where) {
            return page.pixelColor(int(where.x() * page.width()), int(where.y() * page.height()));
        };
        QCOMPARE(at(uncovered), QColor(Qt::white));
        const QColor seen = at(covered);
        QVERIFY2(std::abs(seen.red() - coveredColour.red()) <= 2 && std::abs(seen.green() - coveredColour.green()) <= 2
                     && std::abs(seen.blue() - coveredColour.blue()) <= 2,
                 qPrintable(seen.name()));
    }

    // The key of the caches is the plain SHA-256 of the bytes, also for a large drawing: the SQL
    // Server statement that asks whether the terminal already holds a document compares it with
    // HASHBYTES('SHA2_256') of the column, so any other key would read every drawing again.
    void documentHashIsTheServersSha256()
    {
        QByteArray bytes(5 * 1024 * 1024 + 3, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7 + i / 4093) & 0xFF);
        QCOMPARE(documentHash(bytes), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }

    void unsupportedIsAnsweredWithoutAsking()
    {
        const int sent = renderRequestsSent();
        const OpenedDocument opened = openDocument({QByteArray("GIF89a\x01\x00\x01\x00"), tabletFit()});
        QVERIFY(!opened.shown);
        QCOMPARE(opened.kind, DocumentKind::Unsupported);
        QCOMPARE(opened.message, QStringLiteral("Unsupported input document"));
        QCOMPARE(renderRequestsSent(), sent);
    }

    void onlyTheLatestRequestIsDelivered()
    {
        DocumentTicket ticket;
        QObject receiver;
        QList<int> delivered;
        QList<QByteArray> documents;
        for (int i = 0; i < 4; ++i)
            documents.append(colouredPdf(QPageSize(QPageSize::A4), QPageLayout::Portrait, i + 1));
        for (int i = 0; i < documents.size(); ++i) {
            const quint64 id = ticket.next();
            submitOpen({documents.at(i), tabletFit()}, &receiver,
                       [&delivered, i](const OpenedDocument &opened) { delivered.append(opened.shown ? i : -1); },
                       &ticket, id);
        }
        QTRY_COMPARE_WITH_TIMEOUT(delivered, QList<int>{3}, 30000);
        // The superseded ones never arrive, also later.
        PageImage page;
        const quint64 last = ticket.next();
        submitRender({documentHash(documents.at(3)), 2, QSize(200, 280), QRect()}, &receiver,
                     [&page](const PageImage &image) { page = image; }, &ticket, last);
        QTRY_VERIFY_WITH_TIMEOUT(page.shown(), 30000);
        QCOMPARE(delivered, QList<int>{3});
    }

    void nothingIsDeliveredToAReceiverThatIsGone()
    {
        bool delivered = false;
        auto *receiver = new QObject;
        const QByteArray bytes = colouredPdf(QPageSize(QPageSize::A4), QPageLayout::Portrait, 1);
        const int sent = renderRequestsSent();
        submitOpen({bytes, tabletFit()}, receiver, [&delivered](const OpenedDocument &) { delivered = true; });
        // Waited for without handling events, so the result cannot slip in before the receiver goes.
        QDeadlineTimer patience(30000);
        while (renderRequestsSent() == sent && !patience.hasExpired())
            QThread::msleep(1);
        QVERIFY(renderRequestsSent() > sent);
        delete receiver;
        // Answered in turn after the job's own request: by then the job has handed over its result.
        QVERIFY(openDocument({bytes, tabletFit()}).shown);
        QTest::qWait(200);
        QVERIFY(!delivered);
    }

private:
    QTemporaryDir m_cacheFolder;
};

QUENLO_TEST_MAIN(DocumentsTest)
#include "tst_documents.moc"
