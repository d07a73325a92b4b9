#include "documents/documents.h"

#include "app/settings.h"
#include "documents/documentcache.h"
#include "documents/officeconversion.h"
#include "documents/refusals.h"
#include "documents/renderplatform.h"
#include "documents/renderprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstring>
#include <QThread>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <utility>

namespace quenlo {

namespace {

const QString kPdfFailed =
    QStringLiteral("Das Dokument kann nicht angezeigt werden (beschädigt oder passwortgeschützt) !");
const QString kPictureFailed = QStringLiteral("Das Bild kann nicht angezeigt werden (beschädigt oder zu groß) !");
const QString kTooComplex = QStringLiteral("Das Dokument kann nicht angezeigt werden (zu groß oder zu aufwendig) !");
const QString kUnavailable =
    QStringLiteral("Das Dokument kann nicht angezeigt werden (Prüfprogramm nicht verfügbar) !");
const QString kPageFailed = QStringLiteral("Diese Seite kann nicht angezeigt werden (zu groß oder zu aufwendig) !");
const QString kUnsupported = QStringLiteral("Unsupported input document");

// Two render processes: taps and the pages on screen in one, read-ahead and neighbours in the
// other, so a hostile document read ahead never holds up a tap, and killing the one that
// overran never costs the other its open documents.
struct Documents {
    QMutex mutex;
    bool down = false;
    std::optional<RenderLimits> limits; // set by setRenderLimits; the settings otherwise
    std::unique_ptr<render::RenderProcess> foreground;
    std::unique_ptr<render::RenderProcess> background;
    std::unique_ptr<render::RenderProcess> layout; // a tapped large PDF's page sizes, beside page one
    QThreadPool foregroundPool;
    QThreadPool backgroundPool;
    QThreadPool layoutPool; // waits for the answers of a tap's requests while the tap's thread goes on
    std::unique_ptr<QTemporaryDir> handOverFolder; // only this user may read it
    std::unique_ptr<QLockFile> handOverLock;       // held while this program lives
    std::unique_ptr<QTemporaryFile> spare;         // a handover file written in advance
    uchar *spareMapping = nullptr;                 // all of it, mapped here
    struct Given {
        qint64 processId = 0;
        QByteArray key; // what that process holds it by: the hash, or the key of an early start
    };
    QHash<QByteArray, Given> givenTo; // document hash -> the render process given its bytes
    QList<QByteArray> givenOrder;     // its hashes, the latest last
    QSet<size_t> seen;                // quickKey() of every document hashed in this run
    bool makingSpare = false;

    Documents()
    {
        foregroundPool.setMaxThreadCount(2);
        backgroundPool.setMaxThreadCount(2);
        backgroundPool.setThreadPriority(QThread::LowPriority);
        layoutPool.setMaxThreadCount(4);
    }
};

Documents &documents()
{
    // Never destroyed: shutDownDocuments() ends what runs, before the libraries go away.
    static Documents *d = new Documents;
    return *d;
}

bool inForeground(DocumentPriority priority)
{
    return priority == DocumentPriority::Tap || priority == DocumentPriority::Visible;
}

// The render process for this priority, started on first use; null once the program is ending.
render::RenderProcess *renderProcess(DocumentPriority priority)
{
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    if (d.down)
        return nullptr;
    auto &slot = inForeground(priority) ? d.foreground : d.background;
    if (!slot)
        slot = std::make_unique<render::RenderProcess>(inForeground(priority) ? QStringLiteral("render")
                                                                              : QStringLiteral("render-ahead"));
    return slot.get();
}

render::RenderProcess *layoutProcess()
{
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    if (d.down)
        return nullptr;
    if (!d.layout)
        d.layout = std::make_unique<render::RenderProcess>(QStringLiteral("render-layout"));
    return d.layout.get();
}

RenderLimits currentLimits()
{
    {
        Documents &d = documents();
        QMutexLocker lock(&d.mutex);
        if (d.limits)
            return *d.limits;
    }
    const Settings &s = settings();
    RenderLimits limits;
    limits.openSeconds = limits.pageSeconds = std::max(1, s.renderTimeoutSeconds);
    limits.memoryBytes = qint64(std::max(1, s.renderMemoryMb)) * 1024 * 1024;
    return limits;
}

render::Reply ask(render::RenderProcess *process, const QByteArray &payload, DocumentPriority priority, int seconds,
                  const std::atomic<bool> *cancel = nullptr)
{
    if (!process)
        return {render::Outcome::Abandoned, {}};
    process->setLimits(currentLimits());
    return process->ask(payload, int(priority), seconds * 1000, cancel);
}

QString refusalOf(render::Status status)
{
    switch (status) {
    case render::Status::DamagedPdf:
        return kPdfFailed;
    case render::Status::DamagedPicture:
        return kPictureFailed;
    default:
        break;
    }
    return kTooComplex;
}

// The bytes the render process parses for a document: a Word file's PDF, else the bytes.
QByteArray renderSource(const QByteArray &hash, DocumentKind *kind)
{
    const QByteArray held = cache::bytes(hash);
    if (held.isEmpty())
        return {};
    DocumentKind detected = detectDocumentKind(held);
    if (isOfficeKind(detected)) {
        *kind = DocumentKind::Pdf;
        return cachedConversion(hash);
    }
    *kind = detected;
    return held;
}

const QString kHandOverPrefix = QStringLiteral("quenlo-render-");
const QString kHandOverLock = QStringLiteral("owner.lock");

// Bytes beyond this go to the render process through a file.
constexpr qsizetype kHandOverThroughFile = 1024 * 1024;

// The folders of earlier runs of this user that ended without removing theirs (a kill): those
// whose lock's holder is gone. A folder without a lock is being made right now.
void removeLeftOvers(const QString &base, const QFileInfo &own)
{
    const QFileInfoList found = QDir(base).entryInfoList({kHandOverPrefix + QLatin1Char('*')},
                                                         QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &folder : found) {
        if (folder.isSymLink() || folder.ownerId() != own.ownerId() || folder.fileName() == own.fileName())
            continue;
        const QString lockPath = folder.filePath() + QLatin1Char('/') + kHandOverLock;
        if (!QFileInfo::exists(lockPath))
            continue;
        QLockFile holder(lockPath);
        if (holder.tryLock(0)) {
            holder.unlock();
            QDir(folder.filePath()).removeRecursively();
        }
    }
}

QString handOverFolder()
{
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    if (!d.handOverFolder) {
        const QString base = render::handOverBase();
        d.handOverFolder =
            std::make_unique<QTemporaryDir>(base + QLatin1Char('/') + kHandOverPrefix + QStringLiteral("XXXXXX"));
        if (d.handOverFolder->isValid()) {
            d.handOverLock = std::make_unique<QLockFile>(d.handOverFolder->filePath(kHandOverLock));
            d.handOverLock->tryLock(0);
            removeLeftOvers(base, QFileInfo(d.handOverFolder->path()));
        }
    }
    return d.handOverFolder->isValid() ? d.handOverFolder->path() : QString();
}

std::unique_ptr<QTemporaryFile> newHandOverFile()
{
    const QString folder = handOverFolder();
    if (folder.isEmpty())
        return {};
    auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/document-XXXXXX"));
    if (!file->open())
        return {};
    return file;
}

// A drawing's handover is tens of megabytes. Written with a system call, its copy can cost ten
// times a copy in memory on virtual machines, and fresh memory costs as much again: a file of
// that size is made ahead, mapped and touched here at the lowest priority after each handover,
// and the next handover copies into it.
constexpr qint64 kSpareBytes = 32 * 1024 * 1024;

void makeSpare()
{
    std::unique_ptr<QTemporaryFile> file = newHandOverFile();
    uchar *mapping = file && file->resize(kSpareBytes) ? file->map(0, kSpareBytes) : nullptr;
    if (mapping)
        std::memset(mapping, 0, size_t(kSpareBytes));
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    d.makingSpare = false;
    if (mapping && !d.down && !d.spare) {
        d.spare = std::move(file);
        d.spareMapping = mapping;
    }
}

void wantSpare()
{
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    if (d.down || d.spare || d.makingSpare)
        return;
    d.makingSpare = true;
    d.backgroundPool.start(makeSpare, int(DocumentPriority::Ahead) - 1);
}

// The spare with these bytes in it, cut to their size; null when there is none or they do not fit.
std::unique_ptr<QTemporaryFile> spareWith(const QByteArray &bytes)
{
    std::unique_ptr<QTemporaryFile> file;
    uchar *mapping = nullptr;
    {
        Documents &d = documents();
        QMutexLocker lock(&d.mutex);
        if (bytes.size() > kSpareBytes || !d.spare)
            return {};
        file = std::move(d.spare);
        mapping = std::exchange(d.spareMapping, nullptr);
    }
    std::memcpy(mapping, bytes.constData(), size_t(bytes.size()));
    // Cut while still mapped where the system allows it: unmapping tens of megabytes costs
    // milliseconds, and the file's end unmaps it after the answer.
    if (!file->resize(bytes.size()) && !(file->unmap(mapping) && file->resize(bytes.size())))
        return {};
    return file;
}

// The document's bytes in an open request: in the message, or for a large document in a file
// that lives as long as this object, so until the answer has come.
class HandOver
{
public:
    HandOver(render::OpenMessage &message, const QByteArray &bytes)
    {
        if (bytes.size() >= kHandOverThroughFile) {
            m_file = spareWith(bytes);
            const bool written = m_file != nullptr;
            if (!written)
                m_file = newHandOverFile();
            wantSpare();
            if (m_file && (written || (m_file->write(bytes) == bytes.size() && m_file->flush()))) {
                message.bytesFile = m_file->fileName();
                message.bytes.clear();
                return;
            }
            m_file.reset();
        }
        message.bytes = bytes;
        message.bytesFile.clear();
    }

private:
    std::unique_ptr<QTemporaryFile> m_file;
};

// What the process holds the document by, if this very process was given it.
std::optional<QByteArray> heldBy(const QByteArray &hash, const render::RenderProcess *process)
{
    const qint64 running = process ? process->processId() : 0;
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    const auto given = d.givenTo.constFind(hash);
    if (running == 0 || given == d.givenTo.cend() || given->processId != running)
        return {};
    return given->key;
}

void rememberGiven(const QByteArray &hash, qint64 processId, const QByteArray &key)
{
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    // The render processes keep only their last few documents: older names say nothing. The
    // latest are kept, since a document opened early is held by a key only this table knows.
    d.givenOrder.removeOne(hash);
    d.givenOrder.append(hash);
    while (d.givenOrder.size() > 4 * render::kOpenDocuments)
        d.givenTo.remove(d.givenOrder.takeFirst());
    d.givenTo.insert(hash, {processId, key});
}

// A PDF large enough to be handed over as a file: tapped, it may start before its hash. Read
// ahead it does not, but it is keyed all the same, so that its tap is known.
bool keyedForEarlyStart(const QByteArray &bytes, DocumentKind kind)
{
    return kind == DocumentKind::Pdf && bytes.size() >= kHandOverThroughFile;
}

// Cheap and exact enough to tell a document never hashed in this run: its size and its first
// and last 64 KB. Two documents alike in these are only hashed one after the other.
size_t quickKey(const QByteArray &bytes)
{
    constexpr qsizetype kEdge = 64 * 1024;
    const qsizetype edge = std::min(kEdge, bytes.size());
    return qHashMulti(0, bytes.size(), qHashBits(bytes.constData(), size_t(edge)),
                      qHashBits(bytes.constData() + bytes.size() - edge, size_t(edge)));
}

void markSeen(size_t key)
{
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    d.seen.insert(key);
}

bool seenBefore(size_t key)
{
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    return d.seen.contains(key);
}

bool fitsOneAnswer(QSize size)
{
    return qint64(size.width()) * size.height() <= render::kMaxAnswerPixels;
}

// A large PDF handed over for a tap: page one from the tap's process and, at the same time, the
// page sizes from the layout's. Either refusal refuses the document, page one's first.
class Beside
{
public:
    Beside(render::RenderProcess *process, render::OpenMessage message, DocumentPriority priority, int seconds,
           std::unique_ptr<HandOver> handOver = {})
        : m_state(std::make_shared<State>())
    {
        m_state->handOver = std::move(handOver);
        render::OpenMessage layout = message;
        layout.withPageOne = false;
        layout.layout = render::OpenMessage::Layout::LayoutOnly;
        message.layout = render::OpenMessage::Layout::PageOne;
        // Never cleared at the end: every waiting tap gets its answer, if only "abandoned".
        QThreadPool &pool = documents().layoutPool;
        pool.start([state = m_state, process, payload = render::encode(message), priority, seconds] {
            state->page = ask(process, payload, priority, seconds, &state->cancel);
            state->done.release();
        });
        pool.start([state = m_state, payload = render::encode(layout), priority, seconds] {
            state->sizes = ask(layoutProcess(), payload, priority, seconds, &state->cancel);
            state->done.release();
        });
    }

    // Drops both requests; a process already on one is ended. Nobody waits for the answers.
    void cancel() { m_state->cancel = true; }

    render::Reply wait()
    {
        m_state->done.acquire(2);
        render::Reply reply = m_state->page;
        const render::Reply &sizes = m_state->sizes;
        if (reply.outcome != render::Outcome::Answered || reply.answer.status != render::Status::Shown)
            return reply;
        if (sizes.outcome != render::Outcome::Answered)
            return {sizes.outcome, {}};
        if (sizes.answer.status != render::Status::Shown)
            return sizes;
        reply.answer.pages = sizes.answer.pages;
        reply.answer.pageSizes = sizes.answer.pageSizes;
        return reply;
    }

private:
    struct State {
        std::atomic<bool> cancel{false};
        std::unique_ptr<HandOver> handOver; // the file lives until both answers are in
        render::Reply page;
        render::Reply sizes;
        QSemaphore done;
    };
    std::shared_ptr<State> m_state;
};

// A large PDF never hashed in this run, tapped: handed over and opened under a key of its own
// while this thread hashes it, which costs as much as a fifth of page one. Known documents are
// never started early; one refused before this run is, and is cancelled once its hash is known.
struct EarlyStart {
    QByteArray key;
    render::RenderProcess *process = nullptr;
    std::optional<Beside> beside;
};

std::optional<EarlyStart> startEarly(const OpenRequest &request, DocumentKind kind, size_t quick)
{
    if (!inForeground(request.priority) || seenBefore(quick))
        return {};
    EarlyStart early;
    early.key = QByteArrayLiteral("early:") + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    early.process = renderProcess(request.priority);
    render::OpenMessage message;
    message.hash = early.key;
    message.kind = kind;
    message.withPageOne = true;
    message.fit = request.fit;
    auto handOver = std::make_unique<HandOver>(message, request.bytes);
    if (message.bytesFile.isEmpty())
        return {};
    early.beside.emplace(early.process, message, request.priority, currentLimits().openSeconds, std::move(handOver));
    return early;
}

} // namespace

OpenedDocument openDocument(const OpenRequest &request)
{
    OpenedDocument out;
    out.kind = detectDocumentKind(request.bytes);
    if (out.kind == DocumentKind::Unsupported || out.kind == DocumentKind::None) {
        out.message = kUnsupported;
        return out;
    }
    // Only documents that may start early are keyed: nothing else is ever looked up by it.
    const bool keyed = keyedForEarlyStart(request.bytes, out.kind);
    const size_t quick = keyed ? quickKey(request.bytes) : 0;
    std::optional<EarlyStart> early;
    if (keyed)
        early = startEarly(request, out.kind, quick);
    out.hash = documentHash(request.bytes);
    if (keyed)
        markSeen(quick);
    if (const std::optional<QString> refused = knownRefusal(out.hash)) {
        if (early)
            early->beside->cancel();
        out.message = *refused;
        out.fromCache = true;
        return out;
    }
    // Held for the database thread's next read and for sending again to a fresh render process.
    cache::putBytes(out.hash, request.bytes);
    const std::optional<cache::Layout> known = cache::layout(out.hash);
    if (known && !known->pageSizes.isEmpty()) {
        const QImage one = cache::pageOne(out.hash, request.fit);
        if (!one.isNull() || !fitsOneAnswer(pagePixelSize(known->pageSizes.first(), request.fit))) {
            out.shown = true;
            out.pageSizes = known->pageSizes;
            out.pageOne = one;
            out.fromCache = true;
            return out;
        }
    }

    QByteArray source = request.bytes;
    DocumentKind sourceKind = out.kind;
    if (isOfficeKind(out.kind)) {
        QString message;
        const bool ahead = !inForeground(request.priority);
        source = convertToPdf(request.bytes, out.kind, ahead ? ConversionPriority::Ahead : ConversionPriority::Tap,
                              &message);
        if (source.isEmpty()) {
            out.message = message.isEmpty() ? kUnavailable : message; // remembered there when it is the document's
            return out;
        }
        sourceKind = DocumentKind::Pdf;
    }

    const RenderLimits limits = currentLimits();
    render::RenderProcess *process = renderProcess(request.priority);
    render::OpenMessage message;
    message.hash = out.hash;
    message.kind = sourceKind;
    message.withPageOne = true;
    message.fit = request.fit;
    render::Reply reply;
    if (early) {
        reply = early->beside->wait();
        if (early->process && reply.outcome == render::Outcome::Answered)
            rememberGiven(out.hash, early->process->processId(), early->key);
    }
    // Opened before, or given to this very process: it may still hold it, and the bytes need
    // not go again.
    const std::optional<QByteArray> held = early ? std::nullopt : heldBy(out.hash, process);
    const bool mayHold = !early && (known || held);
    if (mayHold) {
        message.hash = held.value_or(out.hash);
        reply = ask(process, render::encode(message), request.priority, limits.openSeconds);
        message.hash = out.hash;
    }
    if (!early
        && (!mayHold
            || (reply.outcome == render::Outcome::Answered && reply.answer.status == render::Status::NotOpen))) {
        const HandOver handOver(message, source);
        const bool beside = sourceKind == DocumentKind::Pdf && !message.bytesFile.isEmpty()
                            && inForeground(request.priority);
        reply = beside ? Beside(process, message, request.priority, limits.openSeconds).wait()
                       : ask(process, render::encode(message), request.priority, limits.openSeconds);
        if (process && reply.outcome == render::Outcome::Answered)
            rememberGiven(out.hash, process->processId(), out.hash);
    }

    switch (reply.outcome) {
    case render::Outcome::Answered:
        // It could not read the bytes handed over: nothing the document did.
        if (reply.answer.status == render::Status::NotOpen) {
            out.message = kUnavailable;
            return out;
        }
        if (reply.answer.status == render::Status::Shown && !reply.answer.pageSizes.isEmpty()) {
            const QSize wanted = pagePixelSize(reply.answer.pageSizes.first(), request.fit);
            if (reply.answer.image.isNull() || reply.answer.image.size() == wanted) {
                out.shown = true;
                out.pageSizes = reply.answer.pageSizes;
                out.pageOne = reply.answer.image;
                cache::putLayout(out.hash, {sourceKind, out.pageSizes});
                cache::putPageOne(out.hash, request.fit, out.pageOne);
                return out;
            }
        }
        out.message = refusalOf(reply.answer.status);
        break;
    case render::Outcome::Overran:
        out.message = kTooComplex;
        break;
    case render::Outcome::Unavailable:
    case render::Outcome::Abandoned:
        out.message = kUnavailable;
        return out;
    }
    rememberRefusal(out.hash, out.message);
    return out;
}

PageImage renderPage(const PageRequest &request)
{
    PageImage out;
    out.message = kPageFailed;
    const QSize wanted = request.clip.isNull() ? request.pageSize : request.clip.size();
    if (wanted.isEmpty() || !fitsOneAnswer(wanted) || request.page < 0)
        return out;
    const RenderLimits limits = currentLimits();
    render::RenderProcess *process = renderProcess(request.priority);
    render::RenderMessage message{heldBy(request.hash, process).value_or(request.hash), request.page, request.pageSize,
                                  request.clip};
    render::Reply reply = ask(process, render::encode(message), request.priority, limits.pageSeconds);
    if (reply.outcome == render::Outcome::Answered && reply.answer.status == render::Status::NotOpen) {
        // A fresh render process: it gets the document again, from the bytes kept for that.
        render::OpenMessage open;
        open.hash = request.hash;
        const QByteArray source = renderSource(request.hash, &open.kind);
        if (source.isEmpty())
            return out;
        const HandOver handOver(open, source);
        const render::Reply opened = ask(process, render::encode(open), request.priority, limits.openSeconds);
        if (opened.outcome != render::Outcome::Answered || opened.answer.status != render::Status::Shown)
            return out;
        if (process)
            rememberGiven(request.hash, process->processId(), request.hash);
        message.hash = request.hash;
        reply = ask(process, render::encode(message), request.priority, limits.pageSeconds);
    }
    if (reply.outcome == render::Outcome::Answered && reply.answer.status == render::Status::Shown
        && reply.answer.image.size() == wanted) {
        out.image = reply.answer.image;
        out.message.clear();
    }
    return out;
}

namespace {

// One job on the pool its priority belongs to; stale or orphaned results are never delivered.
template <typename Request, typename Result>
void submitJob(const Request &request, Result (*work)(const Request &), QObject *receiver,
               std::function<void(const Result &)> then, DocumentTicket *ticket, quint64 id)
{
    Documents &d = documents();
    QThreadPool *pool = inForeground(request.priority) ? &d.foregroundPool : &d.backgroundPool;
    {
        QMutexLocker lock(&d.mutex);
        if (d.down)
            return;
    }
    QPointer<QObject> guard(receiver);
    pool->start(
        [request, work, guard, then = std::move(then), ticket, id] {
            if ((ticket && !ticket->isCurrent(id)) || !guard)
                return;
            const Result result = work(request);
            if ((ticket && !ticket->isCurrent(id)) || !guard)
                return;
            QMetaObject::invokeMethod(
                guard.data(),
                [then, result, ticket, id] {
                    if (!ticket || ticket->isCurrent(id))
                        then(result);
                },
                Qt::QueuedConnection);
        },
        int(request.priority));
}

} // namespace

void submitOpen(const OpenRequest &request, QObject *receiver, std::function<void(const OpenedDocument &)> then,
                DocumentTicket *ticket, quint64 id)
{
    submitJob(request, &openDocument, receiver, std::move(then), ticket, id);
}

void submitRender(const PageRequest &request, QObject *receiver, std::function<void(const PageImage &)> then,
                  DocumentTicket *ticket, quint64 id)
{
    submitJob(request, &renderPage, receiver, std::move(then), ticket, id);
}

RenderLimits renderLimits()
{
    return currentLimits();
}

void setRenderLimits(const RenderLimits &limits)
{
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    d.limits = limits;
}

void prepareDocuments()
{
    for (render::RenderProcess *process : {renderProcess(DocumentPriority::Tap), layoutProcess()}) {
        if (process) {
            process->setLimits(currentLimits());
            process->prepare();
        }
    }
    wantSpare();
}

void clearDocumentCache()
{
    cache::clear();
}

qint64 renderProcessId(DocumentPriority priority)
{
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    const auto &slot = inForeground(priority) ? d.foreground : d.background;
    return slot ? slot->processId() : 0;
}

int renderRequestsSent()
{
    Documents &d = documents();
    QMutexLocker lock(&d.mutex);
    int sent = 0;
    for (const auto *process : {d.foreground.get(), d.background.get(), d.layout.get()})
        sent += process ? process->requestsSent() : 0;
    return sent;
}

void shutDownDocuments()
{
    Documents &d = documents();
    {
        QMutexLocker lock(&d.mutex);
        if (d.down)
            return;
        d.down = true;
    }
    // Jobs not yet begun are dropped; those under way find their render process gone and end.
    d.foregroundPool.clear();
    d.backgroundPool.clear();
    abandonOfficeConversions();
    if (d.foreground)
        d.foreground->shutDown();
    if (d.background)
        d.background->shutDown();
    if (d.layout)
        d.layout->shutDown();
    d.foregroundPool.waitForDone();
    d.backgroundPool.waitForDone();
    d.layoutPool.waitForDone();
    QMutexLocker lock(&d.mutex);
    d.spareMapping = nullptr; // unmapped with the file
    d.spare.reset();
    d.handOverLock.reset();
    d.handOverFolder.reset();
}

} // namespace quenlo
