// Page one first: the viewer asks for it ahead of the pages the view asks for, at the view's
// own size; keeps it for the same bytes; and prepares it for a document read ahead.
#include "document_viewer/documentcheck.h"
#include "document_viewer/documentviewer.h"
#include "documents/officeconversion.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QGuiApplication>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScreen>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTest>

using namespace quenlo;

Q_DECLARE_METATYPE(quenlo::PageLayout)
Q_DECLARE_METATYPE(QPdfView::ZoomMode)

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

bool onScreen(DocumentViewer &viewer, PageLayout layout, QSize size)
{
    viewer.setPageLayout(layout);
    viewer.resize(size);
    viewer.show();
    return QTest::qWaitForWindowExposed(&viewer);
}

bool show(DocumentViewer &viewer, const QByteArray &bytes)
{
    QString failure;
    QObject::connect(&viewer, &DocumentViewer::failed, &viewer, [&](const QString &m) { failure = m; });
    viewer.loadFromBytes(bytes);
    const bool shown = QTest::qWaitFor([&] { return !viewer.isBusy(); }, 60000) && viewer.hasDocument();
    if (!shown)
        qWarning() << "not shown:" << failure;
    return shown;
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

// What a viewer of this size shows for these bytes when its view renders every page itself
// (the verdict known, nothing kept): the picture a handed-over page one must match.
QImage renderedByTheView(const QByteArray &bytes, QSize size, RenderLog **logOut = nullptr)
{
    checkDocument(bytes, DocumentKind::Pdf);
    auto *viewer = new DocumentViewer;
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    if (!onScreen(*viewer, PageLayout::AutoFitPagesInWindow, size))
        return {};
    auto *log = new RenderLog(*viewer);
    log->setParent(viewer);
    if (!show(*viewer, bytes) || !settle(*log, 3))
        return {};
    if (logOut)
        *logOut = log;
    QImage shot = viewer->grab().toImage();
    if (log->pageOne().size() != 1 || log->pageOne().first().id == 0)
        shot = QImage(); // not the view's own render
    viewer->close();
    return shot;
}

class TestPageOne : public QObject
{
    Q_OBJECT
private slots:
    void sizeAsTheViewAsks_data();
    void sizeAsTheViewAsks();
    void pageOneFirst_data();
    void pageOneFirst();
    void pageOneHandedOver_data();
    void pageOneHandedOver();
    void preparedDocumentShownWithoutWaiting();
    void refusedDocumentNotPrepared();
};

void TestPageOne::sizeAsTheViewAsks_data()
{
    QTest::addColumn<QPdfView::ZoomMode>("zoom");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSizeF>("page"); // mm

    QTest::newRow("fit in view, tall view") << QPdfView::ZoomMode::FitInView << QSize(300, 700) << QSizeF(120, 80);
    QTest::newRow("fit in view, wide view") << QPdfView::ZoomMode::FitInView << QSize(700, 300) << QSizeF(120, 80);
    QTest::newRow("fit in view, portrait page") << QPdfView::ZoomMode::FitInView << QSize(500, 400) << QSizeF(210, 297);
    QTest::newRow("fit to width") << QPdfView::ZoomMode::FitToWidth << QSize(333, 700) << QSizeF(120, 80);
    QTest::newRow("zoom 1") << QPdfView::ZoomMode::Custom << QSize(500, 700) << QSizeF(120, 80);
}

// The size computed for page one is the size Qt's own view asks its renderer for.
void TestPageOne::sizeAsTheViewAsks()
{
    QFETCH(QPdfView::ZoomMode, zoom);
    QFETCH(QSize, size);
    QFETCH(QSizeF, page);

    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(page, QPageSize::Millimeter));
        QPainter painter(&writer);
        painter.fillRect(QRect(10, 10, 50, 50), Qt::black);
    }
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&source);
    QCOMPARE(document.status(), QPdfDocument::Status::Ready);

    QPdfView view;
    view.setPageMode(QPdfView::PageMode::MultiPage);
    view.setZoomMode(zoom);
    view.setDocumentMargins(QMargins(4, 5, 6, 7));
    view.setPageSpacing(9);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view.resize(size);
    QList<QSize> asked;
    auto *renderer = view.findChild<QPdfPageRenderer *>();
    QVERIFY(renderer);
    // Qt 6.4's view never deletes its renderer's thread; going single-threaded ends it, as the
    // viewer does.
    const auto endThread = qScopeGuard([renderer] {
        renderer->setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
    });
    connect(renderer, &QPdfPageRenderer::pageRendered, this,
            [&](int p, QSize s, const QImage &, QPdfDocumentRenderOptions, quint64) { if (p == 0) asked << s; });
    view.setDocument(&document);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 10000);

    PageGeometry g;
    g.viewport = view.viewport()->size();
    g.zoomMode = int(zoom);
    g.zoomFactor = view.zoomFactor();
    g.margins = view.documentMargins();
    g.spacing = view.pageSpacing();
    g.pixelRatio = view.devicePixelRatioF();
    g.screenResolution = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0;
    QCOMPARE(requestedPageSize(document.pagePointSize(0), g), asked.last());
    view.setDocument(nullptr);
}

void TestPageOne::pageOneFirst_data()
{
    QTest::addColumn<PageLayout>("layout");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("visible"); // pages on screen at once

    QTest::newRow("fit in window, tall") << PageLayout::AutoFitPagesInWindow << QSize(300, 700) << 3;
    QTest::newRow("fit to width") << PageLayout::Default << QSize(320, 900) << 3;
    QTest::newRow("as in document") << PageLayout::AsSpecifiedInDocument << QSize(500, 900) << 3;
}

// The view asks for its visible pages in no fixed order: page one comes first anyway, once,
// whether the worker handed it over (a document never seen) or the view renders it.
void TestPageOne::pageOneFirst()
{
    QFETCH(PageLayout, layout);
    QFETCH(QSize, size);
    QFETCH(int, visible);

    for (bool verdictKnown : {false, true}) {
        const QByteArray bytes = makePdf(6, int(layout) * 2 + 1);
        if (verdictKnown)
            checkDocument(bytes, DocumentKind::Pdf);
        DocumentViewer viewer;
        QVERIFY(onScreen(viewer, layout, size));
        RenderLog log(viewer);
        QVERIFY(show(viewer, bytes));
        QVERIFY(settle(log, visible));
        QVERIFY(!log.entries.isEmpty());
        QCOMPARE(log.entries.first().page, 0);
        QCOMPARE(log.pageOne().size(), 1);
        QCOMPARE(log.pageOne().first().id == 0, !verdictKnown);
    }
}

void TestPageOne::pageOneHandedOver_data()
{
    QTest::addColumn<bool>("sameBytes");
    QTest::addColumn<bool>("resized");
    QTest::addColumn<int>("checks");      // worker checks sent for the second showing
    QTest::addColumn<bool>("handedOver"); // page one not rendered by the view

    QTest::newRow("same bytes: kept") << true << false << 0 << true;
    QTest::newRow("other bytes: from the worker") << false << false << 1 << true;
    QTest::newRow("same bytes, view resized: rendered") << true << true << 0 << false;
}

// Page one handed over is exactly what the view would have rendered.
void TestPageOne::pageOneHandedOver()
{
    QFETCH(bool, sameBytes);
    QFETCH(bool, resized);
    QFETCH(int, checks);
    QFETCH(bool, handedOver);

    DocumentViewer viewer;
    QVERIFY(onScreen(viewer, PageLayout::AutoFitPagesInWindow, QSize(300, 700)));
    RenderLog log(viewer);
    const QByteArray first = makePdf(4, 11);
    QVERIFY(show(viewer, first));
    QVERIFY(settle(log, 3));

    viewer.closeDocument();
    if (resized)
        viewer.resize(340, 700);
    QTest::qWait(50);
    log.entries.clear();
    const QByteArray second = sameBytes ? first : makePdf(4, 12 + QRandomGenerator::global()->bounded(1000));
    const int sent = documentChecksSent();
    QVERIFY(show(viewer, second));
    QCOMPARE(documentChecksSent() - sent, checks);
    // Handed over before the view paints: the first image it is given is page one.
    QVERIFY(QTest::qWaitFor([&] { return !log.entries.isEmpty(); }, 30000));
    QCOMPARE(log.entries.first().page, 0);
    QCOMPARE(log.entries.first().id == 0, handedOver);
    QVERIFY(settle(log, 3));
    QCOMPARE(log.pageOne().size(), 1); // never rendered again once handed over
    const QImage shown = viewer.grab().toImage();
    const QImage reference = renderedByTheView(second, viewer.size());
    QVERIFY(!reference.isNull());
    QCOMPARE(shown, reference);
}

// A drawing read ahead is checked by the worker and its page one rendered before the tap: the
// tap sends no check and the view is handed page one, the same picture it renders itself.
void TestPageOne::preparedDocumentShownWithoutWaiting()
{
    clearDocumentCheckCache();
    const QByteArray bytes = makePdf(5, 3);
    DocumentViewer viewer;
    QVERIFY(onScreen(viewer, PageLayout::AutoFitPagesInWindow, QSize(300, 700)));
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
    QVERIFY(onScreen(itself, PageLayout::AutoFitPagesInWindow, QSize(300, 700)));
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
