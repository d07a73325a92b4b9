#include "document_viewer/documentviewer.h"

#include "app/settings.h"
#include "document_viewer/busyoverlay.h"
#include "documents/conversionprefetch.h"
#include "document_viewer/documentcheck.h"
#include "document_viewer/firstpages.h"
#include "documents/helddocuments.h"
#include "documents/officeconversion.h"
#include "document_viewer/pictureview.h"

#include <QApplication>
#include <QBuffer>
#include <QPdfDocument>
#include <QPdfPageRenderer>
#include <QPdfView>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QScroller>
#include <QStackedLayout>
#include <QThreadPool>

namespace quenlo {

namespace {

const QString kPdfFailed =
    QStringLiteral("Das Dokument kann nicht angezeigt werden (beschädigt oder passwortgeschützt) !");
const QString kNoConverter =
    QStringLiteral("Dieses Dokument (Word/RTF) kann auf diesem Terminal nicht angezeigt werden !");

// Carries one check's result from the check thread to the viewer; a viewer gone meanwhile
// takes its connection with it.
class CheckTask : public QObject
{
    Q_OBJECT
public:
    DocumentCheck result;
signals:
    void done();
};

QThreadPool &checkPool()
{
    // Never destroyed: a check may still wait for the worker while the program ends.
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

} // namespace

struct DocumentViewer::Private {
    explicit Private(DocumentViewer *viewer) : q(viewer) {}

    void closeShown();
    void dropConversion();
    void check(const QByteArray &bytes, DocumentKind kind);
    void checkEnded(CheckTask *task, quint64 forGeneration, const QByteArray &bytes, DocumentKind kind);
    void showPdf(const QByteArray &bytes, DocumentKind kind, int pages, const QByteArray &hash);
    void showPicture(const QImage &picture, DocumentKind kind);
    void convertAndShow(const QByteArray &bytes, DocumentKind kind);
    void conversionEnded(OfficeConversion *finished, const QByteArray &pdf, const QString &message,
                         DocumentKind kind);
    void refreshBusy();
    PageGeometry pageGeometry() const;
    void pageOneFirst(const QByteArray &hash);
    void pageRendered(int page, const QImage &image);
    void awaitPrefetch(const QByteArray &hash, const QByteArray &bytes, DocumentKind kind);
    void stopAwaiting();

    DocumentViewer *q;
    PageLayout layout = PageLayout::Default;
    std::optional<QColor> background = QColor(0xFFC0C0C0);
    int spacingX = 4;
    int spacingY = 4;

    QStackedLayout *stack = nullptr;
    QWidget *emptyPage = nullptr;
    QPdfView *pdfView = nullptr;
    PictureView *pictureView = nullptr;
    BusyOverlay *overlay = nullptr;

    // QPdfDocument reads from its device for as long as it shows the document, so the bytes
    // and the buffer over them live here until the document is closed.
    QByteArray pdfBytes;
    QBuffer pdfBuffer;
    QPdfDocument *pdf = nullptr;
    // The view's own renderer: page one of a document shown before is handed to the view
    // through it, so the view paints it instead of asking for it again.
    QPdfPageRenderer *renderer = nullptr;
    FirstPages firstPages;
    QByteArray shownHash;
    bool handingOver = false;

    DocumentKind kind = DocumentKind::None;
    bool externalBusy = false;
    // Every load or close moves on; a conversion result for an older number is not shown.
    quint64 generation = 0;
    OfficeConversion *conversion = nullptr;
    quint64 conversionGeneration = 0;
    // The prefetcher converts the tapped document right now: its result is awaited instead
    // of a second run.
    QByteArray awaited;
    quint64 awaitedGeneration = 0;
    QMetaObject::Connection awaitConnection;
    // The check of the document asked for last is on its way.
    bool checking = false;
    DocumentCheck lastCheck;
};

DocumentViewer::DocumentViewer(QWidget *parent) : QWidget(parent), d(new Private(this))
{
    prepareDocumentWorker();

    d->stack = new QStackedLayout(this);
    d->stack->setContentsMargins(0, 0, 0, 0);
    d->emptyPage = new QWidget(this);
    d->pdfView = new QPdfView(this);
    d->pictureView = new PictureView(this);
    d->stack->addWidget(d->emptyPage);
    d->stack->addWidget(d->pdfView);
    d->stack->addWidget(d->pictureView);

    d->pdf = new QPdfDocument(this);
    d->pdfView->setDocument(d->pdf);
    d->pdfView->setPageMode(QPdfView::PageMode::MultiPage);
    d->pdfView->setFrameShape(QFrame::NoFrame);
    // With the bar shown only as needed, fitting to the width can flip it on and off without
    // end when the pages are about as tall as the view (the UI thread would never rest).
    d->pdfView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Reading only: pages move with the finger, nothing is selected or edited.
    QScroller::grabGesture(d->pdfView->viewport(), QScroller::LeftMouseButtonGesture);
    d->renderer = d->pdfView->findChild<QPdfPageRenderer *>();
    if (d->renderer) {
        connect(d->renderer, &QPdfPageRenderer::pageRendered, this,
                [this](int page, QSize, const QImage &image) { d->pageRendered(page, image); });
    }

    d->overlay = new BusyOverlay(this);

    setPageLayout(d->layout);
    setPageSpacing(d->spacingX, d->spacingY);
    setBackground(d->background);
}

DocumentViewer::~DocumentViewer()
{
    closeDocument(); // also kills a LibreOffice still running
    // The view must let go of the document before the buffer under it goes.
    d->pdfView->setDocument(nullptr);
    // Qt 6.4's view starts its page renderer's thread and never deletes it; going back to
    // single-threaded ends the thread and deletes it.
    for (QPdfPageRenderer *renderer : d->pdfView->findChildren<QPdfPageRenderer *>())
        renderer->setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
    delete d->pdf;
    delete d;
}

void DocumentViewer::setPageLayout(PageLayout layout)
{
    d->layout = layout;
    switch (layout) {
    case PageLayout::AutoFitPagesInWindow:
        d->pdfView->setZoomMode(QPdfView::ZoomMode::FitInView);
        break;
    case PageLayout::AsSpecifiedInDocument:
        d->pdfView->setZoomMode(QPdfView::ZoomMode::Custom);
        d->pdfView->setZoomFactor(1.0);
        break;
    case PageLayout::CustomPages:
    case PageLayout::Default:
        d->pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        break;
    }
}

PageLayout DocumentViewer::pageLayout() const
{
    return d->layout;
}

void DocumentViewer::setBackground(std::optional<QColor> colour)
{
    d->background = colour;
    // QPdfView paints its viewport with the Dark role; without a colour the page behind shows.
    const QColor fill = colour.value_or(QColor(Qt::transparent));
    for (QWidget *w : {static_cast<QWidget *>(d->pdfView), d->pdfView->viewport(), d->emptyPage}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Dark, fill);
        pal.setColor(QPalette::Window, fill);
        w->setPalette(pal);
    }
    d->pdfView->viewport()->setAutoFillBackground(false);
    d->pdfView->setAutoFillBackground(false);
    d->emptyPage->setAutoFillBackground(colour.has_value());
    d->pictureView->setBackground(colour);
    update();
}

std::optional<QColor> DocumentViewer::background() const
{
    return d->background;
}

void DocumentViewer::setPageSpacing(int horizontal, int vertical)
{
    d->spacingX = std::max(0, horizontal);
    d->spacingY = std::max(0, vertical);
    d->pdfView->setPageSpacing(d->spacingY);
    d->pdfView->setDocumentMargins(QMargins(d->spacingX, d->spacingY, d->spacingX, d->spacingY));
    d->pictureView->setMargins(d->spacingX, d->spacingY);
}

void DocumentViewer::loadFromBytes(const QByteArray &bytes)
{
    d->closeShown();
    const DocumentKind kind = detectDocumentKind(bytes);
    // A conversion still running is given up unless this very document is what it converts.
    const QByteArray hash = d->conversion || !d->awaited.isEmpty() ? documentHash(bytes) : QByteArray();
    if (d->conversion && !(isOfficeKind(kind) && d->conversion->hash() == hash))
        d->dropConversion();
    if (!d->awaited.isEmpty() && !(isOfficeKind(kind) && d->awaited == hash))
        d->stopAwaiting();
    if (kind == DocumentKind::Unsupported)
        throw DocumentError(QStringLiteral("Unsupported input document"));

    if (isOfficeKind(kind))
        d->convertAndShow(bytes, kind);
    else
        d->check(bytes, kind);
}

void DocumentViewer::prepare(const QByteArray &bytes)
{
    const DocumentKind kind = detectDocumentKind(bytes);
    if (isOfficeKind(kind)) {
        holdDocument(documentHash(bytes), bytes); // converted ahead by the ConversionPrefetcher
        return;
    }
    if (kind != DocumentKind::Pdf) {
        checkDocumentAhead(bytes, [bytes](const DocumentCheck &check) {
            if (check.shown)
                holdDocument(check.hash, bytes);
        });
        return;
    }
    const PageGeometry geometry = d->pageGeometry();
    QPointer<DocumentViewer> self(this);
    checkDocumentAhead(bytes, [self, bytes, geometry](const DocumentCheck &check) {
        if (!check.shown)
            return;
        holdDocument(check.hash, bytes);
        QImage page = check.picture; // rendered by the worker, unless its verdict was known
        if (page.isNull()) {
            // Accepted by the worker before: opened here as the view would open it.
            QByteArray copy = bytes;
            QBuffer buffer(&copy);
            buffer.open(QIODevice::ReadOnly);
            QPdfDocument document;
            document.load(&buffer);
            if (document.status() != QPdfDocument::Status::Ready || document.pageCount() < 1)
                return;
            page = document.render(0, requestedPageSize(document.pagePointSize(0), geometry));
        }
        QMetaObject::invokeMethod(qApp, [self, hash = check.hash, page] {
            if (!self)
                return;
            self->d->firstPages.remember(hash, page);
            emit self->prepared();
        }, Qt::QueuedConnection);
    }, geometry);
}

void DocumentViewer::closeDocument()
{
    d->closeShown();
    d->dropConversion();
    d->stopAwaiting();
}

void DocumentViewer::setBusy(bool busy)
{
    d->externalBusy = busy;
    d->refreshBusy();
}

void DocumentViewer::Private::closeShown()
{
    ++generation;
    externalBusy = false;
    stack->setCurrentWidget(emptyPage);
    pictureView->clear();
    pdf->close();
    pdfBuffer.close();
    pdfBuffer.setData(QByteArray());
    pdfBytes = QByteArray();
    shownHash.clear();
    kind = DocumentKind::None;
    checking = false;
    lastCheck = DocumentCheck();
    refreshBusy();
}

void DocumentViewer::Private::dropConversion()
{
    if (!conversion)
        return;
    conversion->abort();
    conversion->deleteLater();
    conversion = nullptr;
    refreshBusy();
}

void DocumentViewer::Private::check(const QByteArray &bytes, DocumentKind shownKind)
{
    auto *task = new CheckTask;
    const quint64 forGeneration = generation;
    QObject::connect(task, &CheckTask::done, q, [this, task, forGeneration, bytes, shownKind] {
        checkEnded(task, forGeneration, bytes, shownKind);
    }, Qt::QueuedConnection);
    // Deleted on the UI thread, whether a viewer is still there to hear the result or not.
    QObject::connect(task, &CheckTask::done, task, &QObject::deleteLater, Qt::QueuedConnection);
    checking = true;
    refreshBusy();
    // Word and RTF arrive here as the PDF LibreOffice made of them.
    const DocumentKind checkedAs = isOfficeKind(shownKind) ? DocumentKind::Pdf : shownKind;
    // Page one is rendered by the worker for PDFs only; a picture leaves the page view alone.
    const std::optional<PageGeometry> view =
        checkedAs == DocumentKind::Pdf ? std::optional<PageGeometry>(pageGeometry()) : std::nullopt;
    checkPool().start([task, bytes, checkedAs, shownKind, view] {
        task->result = checkDocument(bytes, checkedAs, view ? &*view : nullptr);
        task->result.kind = shownKind;
        // Word and RTF are held as the database has them, by convertAndShow().
        if (task->result.shown && !isOfficeKind(shownKind))
            holdDocument(task->result.hash, bytes);
        emit task->done();
    });
}

void DocumentViewer::Private::checkEnded(CheckTask *task, quint64 forGeneration, const QByteArray &bytes,
                                         DocumentKind shownKind)
{
    if (forGeneration != generation)
        return; // a newer load or a close came first
    checking = false;
    refreshBusy();
    lastCheck = task->result;
    lastCheck.picture = QImage();
    if (!task->result.shown) {
        emit q->failed(task->result.message);
        return;
    }
    if (shownKind == DocumentKind::Pdf || isOfficeKind(shownKind)) {
        firstPages.remember(task->result.hash, task->result.picture); // rendered by the worker
        showPdf(bytes, shownKind, task->result.pages, task->result.hash);
    }
    else
        showPicture(task->result.picture, shownKind);
}

void DocumentViewer::Private::showPdf(const QByteArray &bytes, DocumentKind shownKind, int pages,
                                      const QByteArray &hash)
{
    pdfBytes = bytes;
    pdfBuffer.setBuffer(&pdfBytes);
    pdfBuffer.open(QIODevice::ReadOnly);
    pdf->load(&pdfBuffer);
    // The worker counted the pages; a document that reads differently here is not shown.
    if (pdf->status() != QPdfDocument::Status::Ready || pdf->pageCount() < 1 || pdf->pageCount() != pages) {
        const DocumentCheck checked = lastCheck;
        closeShown();
        lastCheck = checked;
        emit q->failed(kPdfFailed);
        return;
    }
    kind = shownKind;
    stack->setCurrentWidget(pdfView);
    pdfView->verticalScrollBar()->setValue(0);
    pageOneFirst(hash);
    emit q->loaded();
}

void DocumentViewer::Private::showPicture(const QImage &picture, DocumentKind shownKind)
{
    kind = shownKind;
    pictureView->setImage(picture);
    stack->setCurrentWidget(pictureView);
    emit q->loaded();
}

void DocumentViewer::Private::convertAndShow(const QByteArray &bytes, DocumentKind shownKind)
{
    const QByteArray hash = documentHash(bytes);
    holdDocument(hash, bytes);
    const QByteArray cached = cachedConversion(hash);
    if (!cached.isEmpty()) {
        dropConversion();
        check(cached, shownKind);
        return;
    }
    if (conversion) { // the same document, asked for again while it is converted
        conversionGeneration = generation;
        refreshBusy();
        return;
    }
    if (ConversionPrefetcher::instance().isConverting(hash)) {
        awaitPrefetch(hash, bytes, shownKind);
        return;
    }

    auto *run = new OfficeConversion(bytes, shownKind, q);
    QObject::connect(run, &OfficeConversion::converted, q, [this, run, shownKind](const QByteArray &result) {
        conversionEnded(run, result, QString(), shownKind);
    });
    QObject::connect(run, &OfficeConversion::failed, q, [this, run, shownKind](const QString &message) {
        conversionEnded(run, QByteArray(), message, shownKind);
    });
    conversion = run;
    conversionGeneration = generation;
    refreshBusy();
    if (!run->start(officeConverterPath(), settings().conversionTimeoutSeconds)) {
        if (conversion == run) {
            conversion = nullptr;
            run->deleteLater();
            refreshBusy();
            emit q->failed(kNoConverter);
        }
    }
}

void DocumentViewer::Private::conversionEnded(OfficeConversion *finished, const QByteArray &result,
                                              const QString &message, DocumentKind shownKind)
{
    // Deleted later: this runs inside the signal of the process the run owns.
    finished->deleteLater();
    if (conversion != finished)
        return;
    conversion = nullptr;
    const bool wanted = conversionGeneration == generation;
    refreshBusy();
    if (!wanted)
        return;
    if (result.isEmpty())
        emit q->failed(message);
    else
        check(result, shownKind);
}

void DocumentViewer::Private::awaitPrefetch(const QByteArray &hash, const QByteArray &bytes, DocumentKind shownKind)
{
    QObject::disconnect(awaitConnection);
    awaited = hash;
    awaitedGeneration = generation;
    awaitConnection = QObject::connect(
        &ConversionPrefetcher::instance(), &ConversionPrefetcher::finished, q,
        [this, hash, bytes, shownKind](const QByteArray &done) {
            if (done != hash)
                return;
            const bool wanted = awaitedGeneration == generation;
            stopAwaiting();
            if (!wanted)
                return;
            const QByteArray converted = cachedConversion(hash);
            if (!converted.isEmpty())
                check(converted, shownKind);
            else
                convertAndShow(bytes, shownKind); // the run ahead failed: once more, with its message
        });
    refreshBusy();
}

void DocumentViewer::Private::stopAwaiting()
{
    if (awaited.isEmpty())
        return;
    QObject::disconnect(awaitConnection);
    awaited.clear();
    refreshBusy();
}

void DocumentViewer::Private::refreshBusy()
{
    overlay->setActive(q->isBusy());
}

PageGeometry DocumentViewer::Private::pageGeometry() const
{
    // A view not on top of the stack has neither the viewer's size nor a laid-out viewport
    // yet (Qt does both when it is shown), and page one may be prepared before that. The
    // viewer's size and the pending resizes (sent as a grab of a hidden widget sends them) give
    // the size it will have.
    if (stack->currentWidget() != pdfView)
        pdfView->setGeometry(q->contentsRect());
    for (QWidget *w : {static_cast<QWidget *>(pdfView), pdfView->viewport()}) {
        if (w->testAttribute(Qt::WA_PendingResizeEvent)) {
            w->setAttribute(Qt::WA_PendingResizeEvent, false);
            QResizeEvent resize(w->size(), QSize());
            QCoreApplication::sendEvent(w, &resize);
        }
    }
    PageGeometry g;
    g.viewport = pdfView->viewport()->size();
    g.zoomMode = int(pdfView->zoomMode());
    g.zoomFactor = pdfView->zoomFactor();
    g.margins = pdfView->documentMargins();
    g.spacing = pdfView->pageSpacing();
    g.pixelRatio = pdfView->devicePixelRatioF();
    g.screenResolution = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0;
    return g;
}

// Before the view paints: page one as kept from an earlier showing, or asked for ahead of the
// pages the view will ask for. A size that differed from the view's would cost one render more,
// never a wrong picture: the view's own request follows and its result replaces ours.
void DocumentViewer::Private::pageOneFirst(const QByteArray &hash)
{
    shownHash = hash;
    if (!renderer)
        return;
    const QSize size = requestedPageSize(pdf->pagePointSize(0), pageGeometry());
    const QImage known = firstPages.find(hash, size);
    if (known.isNull()) {
        renderer->requestPage(0, size);
        return;
    }
    handingOver = true;
    emit renderer->pageRendered(0, size, known, QPdfDocumentRenderOptions(), 0);
    handingOver = false;
}

void DocumentViewer::Private::pageRendered(int page, const QImage &image)
{
    if (!handingOver && page == 0 && !shownHash.isEmpty())
        firstPages.remember(shownHash, image);
}

DocumentKind DocumentViewer::documentKind() const
{
    return d->kind;
}

int DocumentViewer::pageCount() const
{
    switch (d->kind) {
    case DocumentKind::None:
        return 0;
    case DocumentKind::Pdf:
    case DocumentKind::Word97:
    case DocumentKind::Docx:
    case DocumentKind::Rtf:
        return d->pdf->pageCount();
    default:
        return 1;
    }
}

bool DocumentViewer::isBusy() const
{
    return d->externalBusy || d->checking || (d->conversion && d->conversionGeneration == d->generation)
           || (!d->awaited.isEmpty() && d->awaitedGeneration == d->generation);
}

bool DocumentViewer::hasDocument() const
{
    return d->kind != DocumentKind::None;
}

DocumentCheck DocumentViewer::lastCheck() const
{
    return d->lastCheck;
}

} // namespace quenlo

#include "documentviewer.moc"
