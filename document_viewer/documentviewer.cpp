#include "document_viewer/documentviewer.h"

#include "document_viewer/busyoverlay.h"
#include "document_viewer/pageview.h"
#include "documents/helddocuments.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QStackedLayout>
#include <deque>

namespace quenlo {

namespace {

// A queued job reads its stamp when its turn comes, which may be after the viewer that
// submitted it is gone. Stamps therefore live as long as the program; a viewer costs three.
DocumentTicket *lastingStamp()
{
    static std::deque<DocumentTicket> stamps; // a deque never moves what it holds
    return &stamps.emplace_back();
}

} // namespace

FitMode fitModeOf(PageLayout layout)
{
    switch (layout) {
    case PageLayout::AutoFitPagesInWindow:
        return FitMode::Whole;
    case PageLayout::AsSpecifiedInDocument:
        return FitMode::Natural;
    case PageLayout::CustomPages:
    case PageLayout::Default:
        break;
    }
    return FitMode::Width;
}

struct DocumentViewer::Private {
    explicit Private(DocumentViewer *viewer) : q(viewer) {}

    void closeShown();
    void opened(const QByteArray &bytes, const OpenedDocument &document);
    void pageWanted(quint64 request, int page, QSize pageSize, QRect clip);
    PageFit pageFit() const;
    void refreshBusy();

    DocumentViewer *q;
    PageLayout layout = PageLayout::Default;
    std::optional<QColor> background = QColor(0xFFC0C0C0);

    QStackedLayout *stack = nullptr;
    QWidget *emptyPage = nullptr;
    PageView *view = nullptr;
    BusyOverlay *overlay = nullptr;

    // The tap's open, the read-ahead's open, and the pages of the document shown: each newer
    // one makes the older ones pointless.
    DocumentTicket *openStamp = lastingStamp();
    DocumentTicket *aheadStamp = lastingStamp();
    DocumentTicket *pageStamp = lastingStamp();
    quint64 pagesOf = 0;

    DocumentKind kind = DocumentKind::None;
    QByteArray shownHash;
    int pages = 0;
    bool opening = false;
    bool preparing = false; // the newest read-ahead has not ended yet
    bool externalBusy = false;
    OpenedDocument last;
};

DocumentViewer::DocumentViewer(QWidget *parent) : QWidget(parent), d(new Private(this))
{
    d->stack = new QStackedLayout(this);
    d->stack->setContentsMargins(0, 0, 0, 0);
    d->emptyPage = new QWidget(this);
    d->view = new PageView(this);
    d->view->setObjectName(QStringLiteral("pageView"));
    d->stack->addWidget(d->emptyPage);
    d->stack->addWidget(d->view);
    connect(d->view, &PageView::pageWanted, this,
            [this](quint64 request, int page, QSize pageSize, QRect clip) { d->pageWanted(request, page, pageSize, clip); });

    d->overlay = new BusyOverlay(this);

    setPageLayout(d->layout);
    setPageSpacing(4, 4);
    setBackground(d->background);
}

DocumentViewer::~DocumentViewer()
{
    // Jobs not yet begun are skipped; results of those under way find no receiver.
    d->openStamp->next();
    d->aheadStamp->next();
    d->pageStamp->next();
    delete d;
}

void DocumentViewer::setPageLayout(PageLayout layout)
{
    d->layout = layout;
    d->view->setFitMode(fitModeOf(layout));
}

PageLayout DocumentViewer::pageLayout() const
{
    return d->layout;
}

void DocumentViewer::setBackground(std::optional<QColor> colour)
{
    d->background = colour;
    d->view->setBackground(colour);
    QPalette pal = d->emptyPage->palette();
    pal.setColor(QPalette::Window, colour.value_or(QColor(Qt::transparent)));
    d->emptyPage->setPalette(pal);
    d->emptyPage->setAutoFillBackground(colour.has_value());
    update();
}

std::optional<QColor> DocumentViewer::background() const
{
    return d->background;
}

void DocumentViewer::setPageSpacing(int horizontal, int vertical)
{
    d->view->setSpacing(std::max(0, horizontal), std::max(0, vertical));
}

void DocumentViewer::loadFromBytes(const QByteArray &bytes)
{
    d->closeShown();
    if (detectDocumentKind(bytes) == DocumentKind::Unsupported)
        throw DocumentError(QStringLiteral("Unsupported input document"));

    d->opening = true;
    d->refreshBusy();
    const quint64 id = d->openStamp->next();
    const OpenRequest request{bytes, d->pageFit(), DocumentPriority::Tap};
    submitOpen(request, this, [this, bytes, id](const OpenedDocument &document) {
        // A result that was under way when a newer load or a close came is not shown.
        if (d->openStamp->isCurrent(id))
            d->opened(bytes, document);
    }, d->openStamp, id);
}

void DocumentViewer::prepare(const QByteArray &bytes)
{
    const DocumentKind kind = detectDocumentKind(bytes);
    if (kind == DocumentKind::Unsupported)
        return;
    const quint64 id = d->aheadStamp->next();
    const OpenRequest request{bytes, d->pageFit(), DocumentPriority::Ahead};
    // A read-ahead dropped for a newer one never answers: only the newest counts.
    d->preparing = true;
    submitOpen(request, this, [this, bytes, id](const OpenedDocument &document) {
        if (!d->aheadStamp->isCurrent(id))
            return;
        d->preparing = false;
        // The database thread skips reading these bytes again when the tap comes.
        if (document.shown)
            holdDocument(document.hash, bytes);
        emit prepared();
    }, d->aheadStamp, id);
}

void DocumentViewer::closeDocument()
{
    d->closeShown();
}

void DocumentViewer::setBusy(bool busy)
{
    d->externalBusy = busy;
    d->refreshBusy();
}

void DocumentViewer::Private::closeShown()
{
    openStamp->next();
    pageStamp->next();
    opening = false;
    externalBusy = false;
    stack->setCurrentWidget(emptyPage);
    view->clear();
    kind = DocumentKind::None;
    shownHash.clear();
    pages = 0;
    last = OpenedDocument();
    refreshBusy();
}

void DocumentViewer::Private::opened(const QByteArray &bytes, const OpenedDocument &document)
{
    opening = false;
    refreshBusy();
    last = document;
    last.pageOne = QImage(); // the view holds it
    if (!document.shown) {
        emit q->failed(document.message);
        return;
    }
    holdDocument(document.hash, bytes);
    kind = document.kind;
    shownHash = document.hash;
    pages = int(document.pageSizes.size());
    pagesOf = pageStamp->next();
    stack->setCurrentWidget(view);
    view->setPages(document.pageSizes, document.pageOne);
    emit q->loaded();
}

void DocumentViewer::Private::pageWanted(quint64 request, int page, QSize pageSize, QRect clip)
{
    if (shownHash.isEmpty())
        return;
    const PageRequest wanted{shownHash, page, pageSize, clip, DocumentPriority::Visible};
    submitRender(wanted, q, [this, request, page, of = pagesOf](const PageImage &image) {
        if (!pageStamp->isCurrent(of))
            return; // a page of a document closed meanwhile
        if (image.shown()) {
            view->setPageImage(request, image.image);
            return;
        }
        view->setPageFailed(request, image.message);
        emit q->pageFailed(page, image.message);
    }, pageStamp, pagesOf);
}

PageFit DocumentViewer::Private::pageFit() const
{
    // Page one is rendered for the view before it is shown: read ahead while the viewer's tab
    // is behind another one, or before the view is on top of the viewer's own stack. Qt sizes
    // only the current page of a stack, so a page behind is given the size it will have, and
    // the layouts below it are run now.
    QList<QWidget *> chain;
    for (QWidget *w = q; w && w->parentWidget() && !w->isWindow(); w = w->parentWidget())
        chain.prepend(w);
    bool behind = false;
    for (QWidget *w : chain) {
        auto *tabs = qobject_cast<QStackedLayout *>(w->parentWidget()->layout());
        const QWidget *shown = tabs ? tabs->currentWidget() : nullptr;
        if (shown && shown != w && tabs->indexOf(w) >= 0 && !shown->geometry().isEmpty()) {
            w->setGeometry(shown->geometry());
            behind = true;
        }
        // A hidden widget's resize is held back until it shows: its layout is run by hand.
        if (behind && w != q && w->layout())
            w->layout()->setGeometry(w->rect());
    }
    if (stack->currentWidget() != view)
        view->setGeometry(q->contentsRect());
    for (QWidget *w : {static_cast<QWidget *>(view), view->viewport()}) {
        if (w->testAttribute(Qt::WA_PendingResizeEvent)) {
            w->setAttribute(Qt::WA_PendingResizeEvent, false);
            QResizeEvent resize(w->size(), QSize());
            QCoreApplication::sendEvent(w, &resize);
        }
    }
    return view->pageFit();
}

void DocumentViewer::Private::refreshBusy()
{
    overlay->setActive(q->isBusy());
}

DocumentKind DocumentViewer::documentKind() const
{
    return d->kind;
}

int DocumentViewer::pageCount() const
{
    return d->pages;
}

bool DocumentViewer::isBusy() const
{
    return d->externalBusy || d->opening;
}

bool DocumentViewer::hasDocument() const
{
    return d->kind != DocumentKind::None;
}

bool DocumentViewer::isPreparing() const
{
    return d->preparing;
}

OpenedDocument DocumentViewer::lastOpened() const
{
    return d->last;
}

} // namespace quenlo
