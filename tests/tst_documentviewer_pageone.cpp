// Page one first: the viewer asks for it ahead of the pages the view asks for, at the view's
// own size; keeps it for the same bytes; and prepares it for a document read ahead.
#include "document_viewer/documentcheck.h"
#include "document_viewer/documentviewer.h"
#include "document_viewer/officeconversion.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfPageRenderer>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTest>

using namespace quenlo;

Q_DECLARE_METATYPE(quenlo::PageLayout)

namespace {

// Small pages, so that several are on screen at once and the view asks for them all; each
// page with a block at a place of its own, so that pages can be told apart on screen.
QByteArray makePdf(int pages, int seed = 0)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QSizeF(120, 80), QPageSize::Millimeter));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        const QRect area = painter.viewport();
        const int step = area.width() / (pages + 2);
        painter.fillRect(QRect(step * (page + 1), area.height() / 4 + seed, step, area.height() / 2), Qt::black);
    }
    painter.end();
    return bytes;
}

struct Rendered {
    int page;
    QSize size;
    quint64 id;
};

// Every page image the view was given, in order; id 0 is a page handed over by the viewer.
class RenderLog : public QObject
{
public:
    explicit RenderLog(DocumentViewer &viewer)
    {
        auto *renderer = viewer.findChild<QPdfPageRenderer *>();
        if (renderer)
            connect(renderer, &QPdfPageRenderer::pageRendered, this,
                    [this](int page, QSize size, const QImage &, QPdfDocumentRenderOptions, quint64 id) {
                        entries.append({page, size, id});
                    });
    }
    QList<Rendered> pageOne() const
    {
        QList<Rendered> found;
        for (const Rendered &r : entries) {
            if (r.page == 0)
                found.append(r);
        }
        return found;
    }
    QList<Rendered> entries;
};

bool show(DocumentViewer &viewer, const QByteArray &bytes)
{
    viewer.loadFromBytes(bytes);
    return QTest::qWaitFor([&] { return !viewer.isBusy(); }, 60000) && viewer.hasDocument();
}

// Until the view has been given `count` page images, then a little longer, so that a render
// asked for twice would have come too.
bool settle(const RenderLog &log, int count)
{
    const bool reached = QTest::qWaitFor([&] { return log.entries.size() >= count; }, 30000);
    QTest::qWait(300);
    return reached;
}

} // namespace

class TestPageOne : public QObject
{
    Q_OBJECT
private slots:
    void pageOneFirstAtTheViewsSize_data();
    void pageOneFirstAtTheViewsSize();
    void pageOneKeptForTheSameBytesAndSize_data();
    void pageOneKeptForTheSameBytesAndSize();
    void preparedDocumentShownWithoutWaiting();
    void refusedDocumentNotPrepared();
};

void TestPageOne::pageOneFirstAtTheViewsSize_data()
{
    QTest::addColumn<PageLayout>("layout");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("visible"); // pages on screen at once

    QTest::newRow("fit in window, tall") << PageLayout::AutoFitPagesInWindow << QSize(300, 700) << 3;
    QTest::newRow("fit in window, wide") << PageLayout::AutoFitPagesInWindow << QSize(700, 300) << 1;
    QTest::newRow("fit to width") << PageLayout::Default << QSize(320, 900) << 3;
    QTest::newRow("as in document") << PageLayout::AsSpecifiedInDocument << QSize(500, 900) << 3;
}

// The view asks for its visible pages in no fixed order: page one comes first anyway, and the
// viewer's request is the view's own (one render of page one, not two at different sizes).
void TestPageOne::pageOneFirstAtTheViewsSize()
{
    QFETCH(PageLayout, layout);
    QFETCH(QSize, size);
    QFETCH(int, visible);

    DocumentViewer viewer;
    viewer.setPageLayout(layout);
    viewer.resize(size);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    RenderLog log(viewer);
    QVERIFY(show(viewer, makePdf(6)));
    QVERIFY(settle(log, visible));

    QVERIFY(!log.entries.isEmpty());
    QCOMPARE(log.entries.first().page, 0);
    QCOMPARE(log.pageOne().size(), 1);
    QVERIFY(log.pageOne().first().id != 0);
}

void TestPageOne::pageOneKeptForTheSameBytesAndSize_data()
{
    QTest::addColumn<bool>("sameBytes");
    QTest::addColumn<bool>("resized");
    QTest::addColumn<bool>("handedOver");

    QTest::newRow("same bytes") << true << false << true;
    QTest::newRow("other bytes") << false << false << false;
    QTest::newRow("same bytes, view resized") << true << true << false;
}

void TestPageOne::pageOneKeptForTheSameBytesAndSize()
{
    QFETCH(bool, sameBytes);
    QFETCH(bool, resized);
    QFETCH(bool, handedOver);

    DocumentViewer viewer;
    viewer.setPageLayout(PageLayout::AutoFitPagesInWindow);
    viewer.resize(300, 700);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    RenderLog log(viewer);
    const QByteArray first = makePdf(4);
    QVERIFY(show(viewer, first));
    QVERIFY(settle(log, 3));
    const QImage rendered = viewer.grab().toImage();

    viewer.closeDocument();
    if (resized)
        viewer.resize(340, 700);
    QTest::qWait(50);
    log.entries.clear();
    QVERIFY(show(viewer, sameBytes ? first : makePdf(4, 7)));
    // Handed over before the view paints: the first image it is given is page one.
    QVERIFY(!log.entries.isEmpty() || QTest::qWaitFor([&] { return !log.entries.isEmpty(); }, 30000));
    QCOMPARE(log.entries.first().page, 0);
    QCOMPARE(log.entries.first().id == 0, handedOver);
    QVERIFY(settle(log, 3));
    QCOMPARE(log.pageOne().size(), 1); // never rendered again once handed over
    if (handedOver)
        QCOMPARE(viewer.grab().toImage(), rendered); // exactly what the view had rendered
}

// A drawing read ahead is checked by the worker and its page one rendered before the tap: the
// tap sends no check and the view is handed page one, the same picture it renders itself.
void TestPageOne::preparedDocumentShownWithoutWaiting()
{
    clearDocumentCheckCache();
    const QByteArray bytes = makePdf(5, 3);
    DocumentViewer viewer;
    viewer.setPageLayout(PageLayout::AutoFitPagesInWindow);
    viewer.resize(300, 700);
    viewer.show();
    QVERIFY(QTest::qWaitForWindowExposed(&viewer));
    RenderLog log(viewer);
    QSignalSpy prepared(&viewer, &DocumentViewer::prepared);

    const int checks = documentChecksSent();
    viewer.prepare(bytes); // the view has never shown a PDF: not laid out yet
    QVERIFY(prepared.wait(30000));
    QCOMPARE(documentChecksSent(), checks + 1);

    QVERIFY(show(viewer, bytes));
    QCOMPARE(documentChecksSent(), checks + 1);
    QVERIFY(!log.entries.isEmpty());
    QCOMPARE(log.entries.first().page, 0);
    QCOMPARE(log.entries.first().id, quint64(0));
    QVERIFY(settle(log, 3));
    QCOMPARE(log.pageOne().size(), 1);
    const QImage handed = viewer.grab().toImage();

    DocumentViewer itself;
    itself.setPageLayout(PageLayout::AutoFitPagesInWindow);
    itself.resize(300, 700);
    itself.show();
    QVERIFY(QTest::qWaitForWindowExposed(&itself));
    RenderLog ownLog(itself);
    QVERIFY(show(itself, bytes));
    QVERIFY(settle(ownLog, 3));
    QVERIFY(ownLog.pageOne().first().id != 0);
    QCOMPARE(handed, itself.grab().toImage());
}

void TestPageOne::refusedDocumentNotPrepared()
{
    clearDocumentCheckCache();
    QByteArray damaged = makePdf(2);
    damaged.truncate(damaged.size() / 3);
    DocumentViewer viewer;
    viewer.resize(300, 700);
    QSignalSpy prepared(&viewer, &DocumentViewer::prepared);
    viewer.prepare(damaged);
    QVERIFY(QTest::qWaitFor([&] { return cachedDocumentCheck(documentHash(damaged)).has_value(); }, 30000));
    QTest::qWait(200);
    QCOMPARE(prepared.count(), 0);
    QVERIFY(!cachedDocumentCheck(documentHash(damaged))->shown);
}

QTEST_MAIN(TestPageOne)
#include "tst_documentviewer_pageone.moc"
