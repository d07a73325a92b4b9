#include "document_viewer/documentcheck.h"

#include "documents/officeconversion.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QList>
#include <QMutex>
#include <QPdfDocument>
#include <QThread>
#include <QThreadPool>
#include <climits>
#include <cmath>
#include <cstring>
#include <atomic>
#include <type_traits>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace quenlo {

namespace {

const QString kPdfFailed =
    QStringLiteral("Das Dokument kann nicht angezeigt werden (beschädigt oder passwortgeschützt) !");
const QString kPictureFailed = QStringLiteral("Das Bild kann nicht angezeigt werden (beschädigt oder zu groß) !");
const QString kTooComplex =
    QStringLiteral("Das Dokument kann nicht angezeigt werden (zu groß oder zu aufwendig) !");
const QString kCheckUnavailable =
    QStringLiteral("Das Dokument kann nicht angezeigt werden (Prüfprogramm nicht verfügbar) !");

// Pictures beyond this are refused before they are decoded: a black-and-white scan of an A0
// drawing at 300 dpi still fits, a forged header claiming gigapixels does not.
constexpr int kMaxPictureSide = 32768;
constexpr qint64 kMaxPicturePixels = 150LL * 1000 * 1000;
constexpr int kPictureAllocationLimitMb = 512;
constexpr qint64 kMaxDocumentBytes = 512LL * 1024 * 1024;
constexpr int kCacheEntries = 2000;
constexpr int kWorkerFd = 3;
constexpr quint32 kRequestMagic = 0x51444332;  // "QDC2"
constexpr quint32 kAnswerMagic = 0x51444341;   // "QDCA"

enum class Reason : quint32 { Shown = 0, DamagedPdf = 1, DamagedPicture = 2, TooComplex = 3, Unavailable = 4 };

struct Request {
    quint32 magic = kRequestMagic;
    quint32 kind = 0;
    quint64 size = 0;
    // The view page one of a PDF is rendered for; an empty viewport asks for none. Both ends
    // are this program, so the struct goes over as it lies in memory.
    PageGeometry view;
};
static_assert(std::is_trivially_copyable_v<Request>);

// The worker takes the view only when its numbers make sense.
std::optional<PageGeometry> geometryOf(const Request &r)
{
    const PageGeometry &g = r.view;
    const auto sane = [](double v) { return std::isfinite(v) && v > 0 && v < 100; };
    if (g.viewport.isEmpty() || !sane(g.zoomFactor) || !sane(g.pixelRatio) || !sane(g.screenResolution))
        return std::nullopt;
    return g;
}

struct Answer {
    quint32 magic = kAnswerMagic;
    quint32 reason = 0;
    quint32 pages = 0;
    quint32 width = 0;
    quint32 height = 0;
    quint32 format = 0;
    quint32 bytesPerLine = 0;
    quint32 reserved = 0;
};

QString messageFor(Reason reason)
{
    switch (reason) {
    case Reason::Shown:
        return {};
    case Reason::DamagedPdf:
        return kPdfFailed;
    case Reason::DamagedPicture:
        return kPictureFailed;
    case Reason::TooComplex:
        return kTooComplex;
    case Reason::Unavailable:
        break;
    }
    return kCheckUnavailable;
}

void setPictureAllocationLimit()
{
    if (QImageReader::allocationLimit() < kPictureAllocationLimitMb)
        QImageReader::setAllocationLimit(kPictureAllocationLimitMb);
}

// Decodes a picture within the size limits, at most kMaxShownSide on its long side, in one of
// the two formats the answer carries.
Reason decodePicture(const QByteArray &bytes, DocumentKind kind, QImage *out)
{
    setPictureAllocationLimit();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, pictureFormat(kind));
    reader.setAutoTransform(true);
    // The header is checked before anything is decoded, so a forged size costs nothing.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > kMaxPictureSide || size.height() > kMaxPictureSide
        || qint64(size.width()) * size.height() > kMaxPicturePixels)
        return Reason::DamagedPicture;
    const int side = DocumentLimits::kMaxShownSide;
    if ((size.width() > side || size.height() > side) && reader.supportsOption(QImageIOHandler::ScaledSize))
        reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return Reason::DamagedPicture;
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (image.isNull())
        return Reason::TooComplex;
    *out = image;
    return Reason::Shown;
}

qint64 shownPixels(QSizeF points)
{
    const double fitted = double(DocumentLimits::kLayoutWidth) * DocumentLimits::kLayoutWidth * points.height()
                          / points.width();
    const double zoomed = points.width() * points.height() * DocumentLimits::kPixelsPerPoint
                          * DocumentLimits::kPixelsPerPoint;
    return qint64(std::min(std::max(fitted, zoomed), 1e18));
}

Reason checkPdf(const QByteArray &bytes, quint32 *pages, const std::optional<PageGeometry> &view = std::nullopt,
                QImage *pageOne = nullptr)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QPdfDocument document;
    document.load(&buffer);
    if (document.status() != QPdfDocument::Status::Ready)
        return Reason::DamagedPdf;
    const int count = document.pageCount();
    *pages = quint32(std::max(0, count));
    if (count < 1)
        return Reason::DamagedPdf;
    if (count > DocumentLimits::kMaxPages)
        return Reason::TooComplex;
    // What the terminal's layout asks for on its UI thread, timed here.
    QElapsedTimer timer;
    timer.start();
    for (int page = 0; page < count; ++page) {
        const QSizeF size = document.pagePointSize(page);
        if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() < 1 || size.height() < 1)
            return Reason::DamagedPdf;
        if (shownPixels(size) > DocumentLimits::kMaxPagePixels)
            return Reason::TooComplex;
    }
    if (timer.elapsed() > DocumentLimits::kLayoutBudgetMs)
        return Reason::TooComplex;
    const QSizeF first = document.pagePointSize(0);
    const int width = 1080;
    QSize target(width, std::max(1, int(std::lround(width * first.height() / first.width()))));
    // Page one at the size the view will ask for, handed back so the view need not render it.
    const QSize viewed = view ? requestedPageSize(first, *view) : QSize();
    const bool forView = !viewed.isEmpty() && qint64(viewed.width()) * viewed.height() <= DocumentLimits::kMaxHandedPagePixels;
    if (forView)
        target = viewed;
    QImage rendered = document.render(0, target);
    if (rendered.isNull())
        return Reason::DamagedPdf;
    if (forView && pageOne) {
        rendered.convertTo(QImage::Format_ARGB32_Premultiplied);
        *pageOne = rendered;
    }
    return Reason::Shown;
}

// ---- the terminal's side ----------------------------------------------------------------

struct CheckState {
    QMutex cacheMutex;
    QHash<QByteArray, DocumentCheck> verdicts;
    QList<QByteArray> order;

    // Settings and counters: never held for longer than a copy, so the UI thread may ask.
    QMutex configMutex;
    QString program;
    DocumentLimits limits;
    int sent = 0;
    bool restart = false; // program or limits changed: the next check starts a fresh worker
    std::atomic<qint64> runningPid{0};

    // The worker itself: held for a whole check.
    QMutex workerMutex;
    qint64 pid = 0;
    int fd = -1;
    QString workerProgram;
    DocumentLimits workerLimits;
};

CheckState &state()
{
    // Never destroyed: a check may still run on another thread while the program ends.
    static CheckState *s = new CheckState;
    return *s;
}

void remember(const QByteArray &hash, DocumentCheck check)
{
    check.picture = QImage();
    check.fromCache = false;
    CheckState &s = state();
    QMutexLocker lock(&s.cacheMutex);
    if (s.verdicts.contains(hash))
        return;
    while (s.order.size() >= kCacheEntries)
        s.verdicts.remove(s.order.takeFirst());
    s.verdicts.insert(hash, check);
    s.order.append(hash);
}

#ifdef Q_OS_UNIX

// The worker sees only what it needs: no password, no proxy, nothing else of the terminal's.
std::vector<QByteArray> workerEnvironment([[maybe_unused]] const DocumentLimits &limits)
{
    static const char *const kept[] = {"PATH", "LANG", "LANGUAGE", "TZ", "HOME", "TMPDIR", "QT_PLUGIN_PATH",
                                       "LD_LIBRARY_PATH", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
    std::vector<QByteArray> env;
    for (char **e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        const QByteArray name = entry.left(entry.indexOf('='));
        bool keep = name.startsWith("LC_");
        for (const char *k : kept)
            keep = keep || name == k;
        if (keep)
            env.push_back(entry);
    }
#if defined(__SANITIZE_ADDRESS__)
    // The address space limit cannot hold a sanitized program: cap what it may allocate instead.
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    if (!asan.isEmpty())
        asan += ':';
    const qint64 megabytes = limits.memoryBytes / (1024 * 1024);
    env.push_back("ASAN_OPTIONS=" + asan + "allocator_may_return_null=1:max_allocation_size_mb="
                  + QByteArray::number(megabytes) + ":hard_rss_limit_mb=" + QByteArray::number(megabytes + 512));
#endif
    return env;
}

bool spawnWorker(CheckState &s)
{
    const QByteArray program = QFile::encodeName(s.workerProgram);
    if (program.isEmpty())
        return false;
    const QByteArray workerSwitch(kDocumentWorkerSwitch);
    std::vector<QByteArray> env = workerEnvironment(s.workerLimits);
    std::vector<char *> envp;
    for (QByteArray &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(workerSwitch.constData()), nullptr};

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return false;
    [[maybe_unused]] const rlimit memory{rlim_t(s.workerLimits.memoryBytes), rlim_t(s.workerLimits.memoryBytes)};
    const rlimit noCore{0, 0};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(sv[0]);
        ::close(sv[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        if (sv[1] == kWorkerFd)
            ::fcntl(kWorkerFd, F_SETFD, 0);
        else if (::dup2(sv[1], kWorkerFd) < 0)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0)
            ::dup2(null, 0);
        ::dup2(2, 1); // stray output of a library must not end up in the answers
        ::close_range(kWorkerFd + 1, ~0U, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
#if !defined(__SANITIZE_ADDRESS__)
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(sv[1]);
    s.pid = pid;
    s.fd = sv[0];
    s.runningPid = pid;
    return true;
}

// Ends the worker; returns true when it ran into a limit or crashed rather than failing to start.
bool endWorker(CheckState &s, bool kill)
{
    if (s.fd >= 0)
        ::close(s.fd);
    s.fd = -1;
    s.runningPid = 0;
    if (s.pid <= 0)
        return false;
    if (kill)
        ::kill(pid_t(s.pid), SIGKILL);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_t(s.pid), &status, 0);
    } while (r < 0 && errno == EINTR);
    s.pid = 0;
    if (r <= 0)
        return true;
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

qint64 remainingMs(const QElapsedTimer &timer, qint64 limitMs)
{
    return std::max<qint64>(0, limitMs - timer.elapsed());
}

// Moves all `size` bytes over the socket in one direction. With a timer, every wait is bounded
// by what is left of the limit (the terminal's side); without, it blocks (the worker's side,
// which the terminal kills when it is late).
bool moveAll(int fd, bool sending, char *data, qint64 size, const QElapsedTimer *timer, qint64 limitMs)
{
    while (size > 0) {
        if (timer) {
            pollfd p{fd, short(sending ? POLLOUT : POLLIN), 0};
            const int ready = ::poll(&p, 1, int(remainingMs(*timer, limitMs)));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
        }
        const ssize_t n = sending ? ::send(fd, data, size_t(std::min<qint64>(size, 1 << 20)), MSG_NOSIGNAL)
                                  : ::recv(fd, data, size_t(size), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool sendAll(int fd, const char *data, qint64 size, const QElapsedTimer *timer = nullptr, qint64 limitMs = 0)
{
    return moveAll(fd, true, const_cast<char *>(data), size, timer, limitMs); // send() only reads it
}

bool receiveAll(int fd, char *data, qint64 size, const QElapsedTimer *timer = nullptr, qint64 limitMs = 0)
{
    return moveAll(fd, false, data, size, timer, limitMs);
}

// One request to the worker; the worker is started when none runs and ended when it does not
// answer in time or dies.
// Takes over changed settings; with the worker lock held.
void adoptSettings(CheckState &s)
{
    QMutexLocker lock(&s.configMutex);
    if (s.program.isEmpty())
        s.program = documentWorkerProgram();
    const bool restart = s.restart;
    s.restart = false;
    s.workerProgram = s.program;
    s.workerLimits = s.limits;
    lock.unlock();
    if (restart)
        endWorker(s, true);
}

Reason askWorker(CheckState &s, const QByteArray &bytes, DocumentKind kind, const PageGeometry *pageOne,
                 quint32 *pages, QImage *picture)
{
    adoptSettings(s);
    if (s.fd < 0 && !spawnWorker(s))
        return Reason::Unavailable;
    {
        QMutexLocker lock(&s.configMutex);
        ++s.sent;
    }
    const qint64 limitMs = qint64(std::max(1, s.workerLimits.seconds)) * 1000;
    QElapsedTimer timer;
    timer.start();
    Request request;
    request.kind = quint32(kind);
    request.size = quint64(bytes.size());
    if (kind == DocumentKind::Pdf && pageOne)
        request.view = *pageOne;
    Answer answer;
    bool ok = sendAll(s.fd, reinterpret_cast<const char *>(&request), sizeof request, &timer, limitMs)
              && sendAll(s.fd, bytes.constData(), bytes.size(), &timer, limitMs)
              && receiveAll(s.fd, reinterpret_cast<char *>(&answer), sizeof answer, &timer, limitMs)
              && answer.magic == kAnswerMagic && answer.reason <= quint32(Reason::TooComplex);
    // A picture always comes back; a PDF's page one when it was asked for and fitted the limit.
    const bool pdf = kind == DocumentKind::Pdf;
    if (ok && answer.reason == quint32(Reason::Shown) && (!pdf || answer.width > 0)) {
        const qint64 side = pdf ? DocumentLimits::kMaxHandedPagePixels : DocumentLimits::kMaxShownSide;
        const auto format = QImage::Format(answer.format);
        ok = answer.width >= 1 && answer.height >= 1 && answer.width <= side && answer.height <= side
             && qint64(answer.width) * answer.height <= (pdf ? DocumentLimits::kMaxHandedPagePixels : side * side)
             && (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied)
             && answer.bytesPerLine == answer.width * 4;
        if (ok) {
            QImage image(int(answer.width), int(answer.height), format);
            ok = !image.isNull() && image.bytesPerLine() == qsizetype(answer.bytesPerLine)
                 && receiveAll(s.fd, reinterpret_cast<char *>(image.bits()), image.sizeInBytes(), &timer, limitMs);
            if (ok)
                *picture = image;
        }
    }
    if (!ok) {
        // Too slow, dead, or talking nonsense: either way its verdict is no.
        const bool ranIntoLimit = endWorker(s, true);
        return ranIntoLimit ? Reason::TooComplex : Reason::Unavailable;
    }
    *pages = answer.pages;
    return Reason(answer.reason);
}

#endif // Q_OS_UNIX

} // namespace

DocumentCheck checkDocument(const QByteArray &bytes, DocumentKind kind, const PageGeometry *pageOne)
{
    const QByteArray hash = documentHash(bytes);
    if (std::optional<DocumentCheck> known = cachedDocumentCheck(hash)) {
        DocumentCheck check = *known;
        check.hash = hash;
        // A picture the worker accepted decodes here within the same limits.
        if (check.shown && check.kind != DocumentKind::Pdf) {
            const Reason reason = decodePicture(bytes, kind, &check.picture);
            check.shown = reason == Reason::Shown;
            check.message = messageFor(reason);
        }
        return check;
    }

    DocumentCheck check;
    check.kind = kind;
    check.hash = hash;
    Reason reason = Reason::TooComplex;
    quint32 pages = 0;
    if (kind == DocumentKind::Pdf || !pictureFormat(kind).isEmpty()) {
        if (bytes.size() <= kMaxDocumentBytes) {
#ifdef Q_OS_UNIX
            CheckState &s = state();
            QMutexLocker lock(&s.workerMutex);
            reason = askWorker(s, bytes, kind, pageOne, &pages, &check.picture);
#else
            reason = Reason::Unavailable;
#endif
        }
    } else {
        reason = Reason::Unavailable;
    }
    check.shown = reason == Reason::Shown;
    check.pages = kind == DocumentKind::Pdf ? int(std::min<quint32>(pages, INT_MAX)) : (check.shown ? 1 : 0);
    check.message = messageFor(reason);
    if (reason != Reason::Unavailable)
        remember(hash, check);
    if (!check.shown)
        check.picture = QImage();
    return check;
}

void checkDocumentAhead(const QByteArray &bytes, std::function<void(const DocumentCheck &)> then,
                        std::optional<PageGeometry> pageOne)
{
    const DocumentKind kind = detectDocumentKind(bytes);
    if (kind != DocumentKind::Pdf && pictureFormat(kind).isEmpty())
        return;
    // Never destroyed: a check may still wait for the worker while the program ends.
    static QThreadPool *ahead = [] {
        auto *pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        pool->setThreadPriority(QThread::LowPriority);
        return pool;
    }();
    ahead->start([bytes, kind, then = std::move(then), pageOne] {
        const DocumentCheck check = checkDocument(bytes, kind, pageOne ? &*pageOne : nullptr);
        if (then)
            then(check);
    });
}

std::optional<DocumentCheck> cachedDocumentCheck(const QByteArray &hash)
{
    CheckState &s = state();
    QMutexLocker lock(&s.cacheMutex);
    const auto found = s.verdicts.constFind(hash);
    if (found == s.verdicts.constEnd())
        return std::nullopt;
    DocumentCheck check = *found;
    check.fromCache = true;
    return check;
}

void clearDocumentCheckCache()
{
    CheckState &s = state();
    QMutexLocker lock(&s.cacheMutex);
    s.verdicts.clear();
    s.order.clear();
}

int documentChecksSent()
{
    CheckState &s = state();
    QMutexLocker lock(&s.configMutex);
    return s.sent;
}

DocumentLimits documentLimits()
{
    CheckState &s = state();
    QMutexLocker lock(&s.configMutex);
    return s.limits;
}

void setDocumentLimits(const DocumentLimits &limits)
{
    CheckState &s = state();
    QMutexLocker lock(&s.configMutex);
    if (s.limits.memoryBytes != limits.memoryBytes)
        s.restart = true; // the next worker starts under the new limit
    s.limits = limits;
}

void setDocumentWorkerProgram(const QString &program)
{
    CheckState &s = state();
    QMutexLocker lock(&s.configMutex);
    if (s.program == program)
        return;
    s.program = program;
    s.restart = true;
}

QString documentWorkerProgram()
{
    const QString fromEnvironment = qEnvironmentVariable("QUENLO_DOCUMENT_WORKER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QCoreApplication::applicationFilePath();
}

void prepareDocumentWorker()
{
#ifdef Q_OS_UNIX
    CheckState &s = state();
    // Never waits: a check that holds the worker has started it anyway.
    if (!s.workerMutex.tryLock())
        return;
    adoptSettings(s);
    if (s.fd < 0)
        spawnWorker(s);
    s.workerMutex.unlock();
#endif
}

qint64 documentWorkerProcessId()
{
    return state().runningPid.load();
}

// ---- the worker's side --------------------------------------------------------------------

#ifdef Q_OS_UNIX
namespace {

// False when the other end has closed or the socket failed.

} // namespace
#endif

int runDocumentWorker(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    QCoreApplication app(argc, argv);
    setPictureAllocationLimit();
    for (;;) {
        Request request;
        if (!receiveAll(kWorkerFd, reinterpret_cast<char *>(&request), sizeof request))
            return 0; // the terminal closed its end
        if (request.magic != kRequestMagic || request.size > quint64(kMaxDocumentBytes))
            return 1;
        Answer answer;
        QImage picture;
        bool exhausted = false;
        try {
            QByteArray bytes(qsizetype(request.size), Qt::Uninitialized);
            if (!receiveAll(kWorkerFd, bytes.data(), bytes.size()))
                return 0;
            const auto kind = DocumentKind(request.kind);
            quint32 pages = 0;
            const Reason reason = kind == DocumentKind::Pdf ? checkPdf(bytes, &pages, geometryOf(request), &picture)
                                                            : decodePicture(bytes, kind, &picture);
            answer.reason = quint32(reason);
            answer.pages = pages;
        } catch (const std::bad_alloc &) {
            answer.reason = quint32(Reason::TooComplex);
            exhausted = true;
        }
        if (answer.reason == quint32(Reason::Shown) && !picture.isNull()) {
            answer.width = quint32(picture.width());
            answer.height = quint32(picture.height());
            answer.format = quint32(picture.format());
            answer.bytesPerLine = quint32(picture.bytesPerLine());
        }
        if (!sendAll(kWorkerFd, reinterpret_cast<const char *>(&answer), sizeof answer))
            return 0;
        if (answer.width > 0
            && !sendAll(kWorkerFd, reinterpret_cast<const char *>(picture.constBits()), picture.sizeInBytes()))
            return 0;
        if (exhausted)
            return 3; // a fresh worker for the next document
        picture = QImage();
        ::malloc_trim(0);
    }
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    return 1;
#endif
}

} // namespace quenlo
