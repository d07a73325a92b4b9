// Every PDF engine this build holds: the same verdicts for what cannot be shown, page sizes as
// the page is shown (its own rotation applied), and the same drawing at the same pixel size,
// whole or in parts.
#include "documents/pdfengine.h"
#include "support/hostile_documents.h"
#include "support/image_compare.h"
#include "support/small_documents.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QtTest>

using namespace quenlo;
using namespace quenlo::render;
using namespace quenlo::testing;

namespace {

// A4, a black block in the top left quarter and a white diagonal: a part shifted by a pixel
// or a page drawn at the wrong scale differs along both.
QByteArray drawingPdf()
{
    // The block measures a quarter of the page in width and in height, a sixteenth of its area.
    // The part test relies on its edges lying exactly there.
    return drawnPdf(QPageSize(QPageSize::A4), 1, [](QPainter &painter, QRect all, int) {
        painter.fillRect(all, QColor(200, 40, 40));
        painter.fillRect(QRect(all.topLeft(), all.size() / 4), Qt::black);
        painter.setPen(QPen(Qt::white, 3));
        painter.drawLine(all.topLeft(), all.bottomRight());
    });
}

// 200 x 100 pt as stored, turned a quarter by its /Rotate; its left half (as stored) black.
QByteArray turnedPdf()
{
    // Sets black as the fill colour and fills a square of 100 x 100 pt from the lower left, which
    // is half of the 200 x 100 page.
    const QByteArray content = "0 0 0 rg 0 0 100 100 re f";
    // References such as "2 0 R" count the objects in list order from 1: catalogue, page tree,
    // page, content. Inserting one means renumbering them. /Length is computed, so the content can
    // change freely.
    return testing::pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Rotate 90 /Contents 4 0 R >>",
                                  "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content
                                      + "\nendstream"});
}

bool dark(const QImage &image, QPoint at)
{
    return qGray(image.pixel(at)) < 60;
}

void addEngines()
{
    QTest::addColumn<QString>("engine");
    for (const QString &name : pdfEngineNames())
        QTest::newRow(qPrintable(name)) << name;
}

std::unique_ptr<PdfEngine> opened(const QString &engine, const QByteArray &bytes)
{
    std::unique_ptr<PdfEngine> pdf = makePdfEngine(engine);
    // An unknown engine and a document that isn't Ready both end as null, so callers have one
    // pointer to check before they draw.
    if (pdf && pdf->open(bytes) != PdfOpen::Ready)
        return nullptr;
    return pdf;
}

} // namespace

// The data functions add a row for each name in pdfEngineNames(), so a further engine is covered
// without a change here. Only the last test compares engines with one another; the others hold
// each one to fixed expectations.
class PdfEngineTest : public QObject
{
    Q_OBJECT

private slots:
    void verdictOfWhatCannotBeRead_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("verdict");
        for (const QString &engine : pdfEngineNames()) {
            // The engine's name goes into the row name, which keeps rows apart when several
            // engines run the same case. Returning the QTestData lets the columns be streamed
            // straight in.
            const auto row = [&](const char *what) -> QTestData & { return QTest::addRow("%s: %s", qPrintable(engine), what); };
            row("not a PDF") << engine << QByteArray("PK\x03\x04 a zip, not a PDF") << int(PdfOpen::Damaged);
            row("header only") << engine << QByteArray("%PDF-1.4\nnothing else\n") << int(PdfOpen::Damaged);
            row("user password") << engine << testing::passwordProtectedPdf() << int(PdfOpen::Locked);
            row("good") << engine << drawingPdf() << int(PdfOpen::Ready);
        }
    }
    void verdictOfWhatCannotBeRead()
    {
        QFETCH(QString, engine);
        QFETCH(QByteArray, bytes);
        QFETCH(int, verdict);
        // opened() would turn the verdicts Damaged and Locked into null alike, so the engine is
        // made and asked directly.
        std::unique_ptr<PdfEngine> pdf = makePdfEngine(engine);
        QVERIFY(pdf);
        QCOMPARE(int(pdf->open(bytes)), verdict);
    }

    void unknownEngineIsNone() { QVERIFY(!makePdfEngine(QStringLiteral("no such engine"))); }

    void pageSizesAsShown_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSizeF>("points");
        for (const QString &engine : pdfEngineNames()) {
            // A4 is 210 x 297 mm, at 72 points to 25.4 mm about 595.3 x 841.9.
            QTest::addRow("%s: A4", qPrintable(engine)) << engine << drawingPdf() << QSizeF(595.3, 841.9);
            // Stored as 200 x 100 with a quarter turn, so the sides must come back swapped.
            QTest::addRow("%s: turned a quarter", qPrintable(engine)) << engine << turnedPdf() << QSizeF(100, 200);
            QTest::addRow("%s: many pages", qPrintable(engine))
                << engine << testing::manyPagesPdf(3, 300, 400) << QSizeF(300, 400);
        }
    }
    void pageSizesAsShown()
    {
        QFETCH(QString, engine);
        QFETCH(QByteArray, bytes);
        QFETCH(QSizeF, points);
        const std::unique_ptr<PdfEngine> pdf = opened(engine, bytes);
        QVERIFY(pdf);
        QVERIFY(pdf->pageCount() >= 1);
        for (int page = 0; page < pdf->pageCount(); ++page) {
            const QSizeF size = pdf->pagePointSize(page);
            QVERIFY2(std::abs(size.width() - points.width()) < 0.5 && std::abs(size.height() - points.height()) < 0.5,
                     qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        }
        // pageCount() is the first index past the end. It has to give an invalid size, not the
        // size of some other page.
        QVERIFY(!pdf->pagePointSize(pdf->pageCount()).isValid());
    }

    void turnedPageIsDrawnTurned_data() { addEngines(); }
    void turnedPageIsDrawnTurned()
    {
        QFETCH(QString, engine);
        const std::unique_ptr<PdfEngine> pdf = opened(engine, turnedPdf());
        QVERIFY(pdf);
        // The null rectangle asks for the whole page.
        const QImage image = onWhite(pdf->render(0, QSize(100, 200), QRect()));
        QCOMPARE(image.size(), QSize(100, 200));
        // Turned clockwise, the stored left half is the top half.
        QVERIFY(dark(image, QPoint(50, 50)));
        QVERIFY(!dark(image, QPoint(50, 150)));
    }

    void partIsThatRegionOfTheWholePage_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QSize>("pageSize");
        QTest::addColumn<QRect>("clip");
        for (const QString &engine : pdfEngineNames()) {
            QTest::addRow("%s: the middle at zoom 1", qPrintable(engine)) << engine << QSize(595, 842) << QRect(100, 200, 300, 250);
            QTest::addRow("%s: an odd size, the top left", qPrintable(engine)) << engine << QSize(1081, 1529) << QRect(0, 0, 400, 300);
            // The clip ends exactly at the page corner: 1500 + 286 = 1786 and 2200 + 326 = 2526. A
            // shift of 4 px to the right would leave the page, so this row passes the shift check
            // at the end through its second condition.
            QTest::addRow("%s: zoom 3, the bottom right corner", qPrintable(engine))
                << engine << QSize(1786, 2526) << QRect(1500, 2200, 286, 326);
        }
    }
    void partIsThatRegionOfTheWholePage()
    {
        QFETCH(QString, engine);
        QFETCH(QSize, pageSize);
        QFETCH(QRect, clip);
        const std::unique_ptr<PdfEngine> pdf = opened(engine, drawingPdf());
        QVERIFY(pdf);
        const QImage whole = onWhite(pdf->render(0, pageSize, QRect()));
        QCOMPARE(whole.size(), pageSize);
        // The black block ends at a quarter of the page each way.
        QVERIFY(dark(whole, QPoint(pageSize.width() / 4 - 3, pageSize.height() / 8)));
        // For a page 595 wide the edge is at 148, with samples at 145 and 151. An eighth of the
        // way down is the middle of the block's height, and the white diagonal is well to the left
        // there.
        QVERIFY(!dark(whole, QPoint(pageSize.width() / 4 + 3, pageSize.height() / 8)));
        const QImage part = pdf->render(0, pageSize, clip);
        QCOMPARE(part.size(), clip.size());
        // The copy has the size of the part, so the two are compared pixel by pixel at the same
        // place on the page. Up to one percent may differ.
        const double share = differingShare(part, whole.copy(clip));
        QVERIFY2(share < 0.01, qPrintable(QString::number(share)));
        // A part a few pixels off is told apart.
        QVERIFY(differingShare(pdf->render(0, pageSize, clip.translated(4, 0).intersected(QRect(QPoint(), pageSize))),
                               whole.copy(clip)) > 0.001
                || clip.right() + 4 >= pageSize.width());
    }

    // Documents look the same whichever engine a build uses.
    void enginesDrawTheSame()
    {
        const QStringList engines = pdfEngineNames();
        if (engines.size() < 2)
            QSKIP("this build holds one PDF engine");
        const QSize pageSize(1080, 1527);
        const std::unique_ptr<PdfEngine> first = opened(engines.at(0), drawingPdf());
        QVERIFY(first);
        const QImage reference = first->render(0, pageSize, QRect());
        // Each further engine is compared with the first, not with its neighbour, so small
        // differences can't add up unnoticed along the list.
        for (const QString &engine : engines.mid(1)) {
            const std::unique_ptr<PdfEngine> other = opened(engine, drawingPdf());
            QVERIFY(other);
            const double share = differingShare(other->render(0, pageSize, QRect()), reference);
            QVERIFY2(share < 0.01, qPrintable(engine + QLatin1Char(' ') + QString::number(share)));
        }
    }
};

QUENLO_TEST_MAIN(PdfEngineTest)
#include "tst_pdfengine.moc"
