// Page one comes with the document: the render process renders it at the size the view lays
// it out with, so the view shows it as the document opens and never asks for it again; the
// same bytes again come from the cache; a document read ahead is shown without waiting, and a
// refused one is refused at once, also after a restart.
#include "document_viewer/documentviewer.h"
#include "document_viewer/pageview.h"
#include "documents/officeconversion.h"
#include "documents/refusals.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlo;

Q_DECLARE_METATYPE(quenlo::PageLayout)

namespace {

// Small pages, so that several are on screen at once; each page with a block at a place of its
// own, so that pages can be told apart on screen.
QByteArray makePdf(int pages, int seed = 0)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setTitle(QString::number(seed)); // other seeds, other bytes
    writer.setPageSize(QPageSize(QSizeF(120, 80), QPageSize::Millimeter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        const QRect area = painter.viewport();
        const int step = area.width() / (pages + 2);
        painter.fillRect(QRect(step * (page + 1), area.height() / 4 + seed % 8, step, area.height() / 2), Qt::black);
    }
    painter.end();
    return bytes;
}

// The middle of page `page`'s block, as a fraction of the page.
QPointF blockOf(int page, int pages)
{
    return {(page + 1.5) / (pages + 2), 0.5};
}

bool darkAt(DocumentViewer &viewer, int page, int pages)
{
    auto *view = viewer.findChild<PageView *>();
    const QRectF rect = view->pageRect(page);
    const QPointF f = blockOf(page, pages);
    const QPoint at = QPointF(rect.x() + rect.width() * f.x(), rect.y() + rect.height() * f.y()).toPoint();
    return qGray(view->viewport()->grab().toImage().pixel(at)) < 60;
}

struct Watched {
    bool darkAtLoaded = false; // page one was on screen the moment loaded() came
    QList<int> pagesWanted;
};

// Loads and waits; notes what the view showed when loaded() came and which pages it asked for.
bool show(DocumentViewer &viewer, const QByteArray &bytes, int pages, Watched *watched)
{
    auto *view = viewer.findChild<PageView *>();
    QMetaObject::Connection a = QObject::connect(&viewer, &DocumentViewer::loaded, &viewer, [&] {
        watched->darkAtLoaded = darkAt(viewer, 0, pages);
    });
    QMetaObject::Connection b = QObject::connect(view, &PageView::pageWanted, &viewer,
                                                 [&](quint64, int page, QSize, QRect) { watched->pagesWanted << page; });
    QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
    viewer.loadFromBytes(bytes);
    const bool shown = loaded.wait(30000);
    QTest::qWait(300); // the pages the view asks for are asked for by now
    QObject::disconnect(a);
    QObject::disconnect(b);
    return shown;
}

bool onScreen(DocumentViewer &viewer, PageLayout layout, QSize size)
{
    viewer.setPageLayout(layout);
    viewer.resize(size);
    viewer.show();
    return QTest::qWaitForWindowExposed(&viewer);
}

} // namespace

class TestPageOne : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_cache; // refusals are kept beside the conversions

private slots:
    void init()
    {
        setConversionCacheFolder(m_cache.path());
        forgetRefusalsInMemory();
    }

    void pageOneComesWithTheDocument_data();
    void pageOneComesWithTheDocument();
    void sameBytesAgainFromTheCache_data();
    void sameBytesAgainFromTheCache();
    void preparedDocumentShownWithoutWaiting();
    void preparedRefusalAnsweredAtOnce();
};

void TestPageOne::pageOneComesWithTheDocument_data()
{
    QTest::addColumn<PageLayout>("layout");
    QTest::addColumn<QSize>("size");

    QTest::newRow("fit in window, tall") << PageLayout::AutoFitPagesInWindow << QSize(300, 700);
    QTest::newRow("fit in window, wide") << PageLayout::AutoFitPagesInWindow << QSize(700, 300);
    QTest::newRow("fit to width") << PageLayout::Default << QSize(333, 900);
    QTest::newRow("as in document") << PageLayout::AsSpecifiedInDocument << QSize(500, 900);
}

// On screen the moment the document is there, at the size the view lays page one out with: the
// view never asks for page one, only for the other pages it shows.
void TestPageOne::pageOneComesWithTheDocument()
{
    QFETCH(PageLayout, layout);
    QFETCH(QSize, size);

    DocumentViewer viewer;
    QVERIFY(onScreen(viewer, layout, size));
    Watched watched;
    QVERIFY(show(viewer, makePdf(6, QRandomGenerator::global()->bounded(1000000)), 6, &watched));
    QVERIFY(watched.darkAtLoaded);
    QVERIFY2(!watched.pagesWanted.contains(0), qPrintable(QString::number(watched.pagesWanted.size())));
    QVERIFY(!watched.pagesWanted.isEmpty()); // the next pages on screen are asked for
    QTRY_VERIFY(darkAt(viewer, 1, 6));
}

void TestPageOne::sameBytesAgainFromTheCache_data()
{
    QTest::addColumn<bool>("sameBytes");
    QTest::addColumn<bool>("resized");
    QTest::addColumn<bool>("fromCache");

    QTest::newRow("same bytes: kept") << true << false << true;
    QTest::newRow("other bytes: rendered") << false << false << false;
    QTest::newRow("same bytes, view resized: rendered anew") << true << true << false;
}

void TestPageOne::sameBytesAgainFromTheCache()
{
    QFETCH(bool, sameBytes);
    QFETCH(bool, resized);
    QFETCH(bool, fromCache);

    DocumentViewer viewer;
    QVERIFY(onScreen(viewer, PageLayout::AutoFitPagesInWindow, QSize(300, 700)));
    const QByteArray first = makePdf(4, QRandomGenerator::global()->bounded(1000000));
    Watched watched;
    QVERIFY(show(viewer, first, 4, &watched));
    QVERIFY(!viewer.lastOpened().fromCache);

    viewer.closeDocument();
    if (resized)
        viewer.resize(340, 700);
    QTest::qWait(50);
    const QByteArray second = sameBytes ? first : makePdf(4, 1000000 + QRandomGenerator::global()->bounded(1000000));
    Watched again;
    QVERIFY(show(viewer, second, 4, &again));
    QCOMPARE(viewer.lastOpened().fromCache, fromCache);
    // Either way page one fits the view as it is now, and is never asked for again.
    QVERIFY(again.darkAtLoaded);
    QVERIFY(!again.pagesWanted.contains(0));
    QCOMPARE(viewer.pageCount(), 4);
}

// A drawing read ahead is opened and its page one rendered before the tap, while the viewer
// still shows nothing: the tap is answered from the cache and page one is on screen at once.
void TestPageOne::preparedDocumentShownWithoutWaiting()
{
    const QByteArray bytes = makePdf(5, QRandomGenerator::global()->bounded(1000000));
    DocumentViewer viewer;
    QVERIFY(onScreen(viewer, PageLayout::AutoFitPagesInWindow, QSize(300, 700)));
    QSignalSpy prepared(&viewer, &DocumentViewer::prepared);

    viewer.prepare(bytes); // the view has never shown a document: not laid out yet
    QVERIFY(viewer.isPreparing());
    QVERIFY(prepared.wait(30000));
    QVERIFY(!viewer.isPreparing());
    QVERIFY(!viewer.hasDocument()); // prepared, not shown

    Watched watched;
    QVERIFY(show(viewer, bytes, 5, &watched));
    QVERIFY(viewer.lastOpened().fromCache);
    QVERIFY(watched.darkAtLoaded);
    QVERIFY(!watched.pagesWanted.contains(0));
}

// A damaged document read ahead is refused once; the tap gets the refusal without the render
// process, also after a restart (the refusal is kept on disk).
void TestPageOne::preparedRefusalAnsweredAtOnce()
{
    QByteArray damaged = makePdf(2, QRandomGenerator::global()->bounded(1000));
    damaged.truncate(damaged.size() / 3);
    DocumentViewer viewer;
    viewer.resize(300, 700);
    QSignalSpy prepared(&viewer, &DocumentViewer::prepared);
    QSignalSpy failed(&viewer, &DocumentViewer::failed);
    viewer.prepare(damaged);
    QVERIFY(prepared.wait(30000));
    QCOMPARE(failed.count(), 0); // a read-ahead says nothing to the user
    QVERIFY(knownRefusal(documentHash(damaged)).has_value());

    for (bool restarted : {false, true}) {
        if (restarted)
            forgetRefusalsInMemory();
        viewer.loadFromBytes(damaged);
        QTRY_COMPARE(failed.count(), restarted ? 2 : 1);
        QVERIFY(viewer.lastOpened().fromCache);
        QCOMPARE(failed.last().first().toString(), *knownRefusal(documentHash(damaged)));
        QVERIFY(!viewer.hasDocument());
    }
}

QUENLO_TEST_MAIN(TestPageOne)
#include "tst_documentviewer_pageone.moc"
