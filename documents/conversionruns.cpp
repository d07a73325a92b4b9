#include "documents/conversionruns.h"

#include "app/settings.h"
#include "documents/officeconversion.h"
#include "documents/refusals.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <memory>

namespace quenlo {

namespace {

const QString kNoConverter =
    QStringLiteral("Dieses Dokument (Word/RTF) kann auf diesem Terminal nicht angezeigt werden !");

// Below the terminal's own work: the screen, the refresh and a tap come first.
constexpr int kAheadNice = 10;

struct Outcome {
    bool ended = false;
    QByteArray pdf;
    QString message;
};

struct Runs {
    QMutex mutex;
    QWaitCondition ended;
    QHash<QByteArray, std::shared_ptr<Outcome>> byHash;
};

Runs &runs()
{
    static Runs r;
    return r;
}

// Claims the run, or waits for the one under way and hands back its outcome.
std::shared_ptr<Outcome> claimOrAwait(const QByteArray &hash)
{
    Runs &r = runs();
    QMutexLocker lock(&r.mutex);
    const std::shared_ptr<Outcome> other = r.byHash.value(hash);
    if (!other) {
        r.byHash.insert(hash, std::make_shared<Outcome>());
        return nullptr;
    }
    // Every run ends: LibreOffice has its time limit, and an aborted one ends its claim too.
    while (!other->ended)
        r.ended.wait(&r.mutex);
    return other;
}

// The runs of convertToPdf under way, so that shutting down can end them from another thread.
struct Blocking {
    QMutex mutex;
    QHash<OfficeConversion *, QEventLoop *> conversions;
};

Blocking &blocking()
{
    static Blocking b;
    return b;
}

struct RunResult {
    QByteArray pdf;
    QString message;
    bool refused = false; // the document itself failed: damaged, too big or too slow
};

// One LibreOffice run, driven by an event loop of the calling thread.
RunResult runOffice(const QByteArray &bytes, DocumentKind kind, ConversionPriority priority)
{
    RunResult result;
    QEventLoop loop;
    OfficeConversion run(bytes, kind);
    if (priority == ConversionPriority::Ahead)
        run.setNice(kAheadNice);
    bool ended = false;
    QObject::connect(&run, &OfficeConversion::converted, &loop, [&](const QByteArray &pdf) {
        result.pdf = pdf;
        ended = true;
        loop.quit();
    });
    QObject::connect(&run, &OfficeConversion::failed, &loop, [&](const QString &message) {
        result.message = message;
        result.refused = true;
        ended = true;
        loop.quit();
    });
    if (!run.start(officeConverterPath(), settings().conversionTimeoutSeconds)) {
        result.message = kNoConverter;
        return result;
    }
    {
        QMutexLocker lock(&blocking().mutex);
        blocking().conversions.insert(&run, &loop);
    }
    if (!ended)
        loop.exec();
    {
        QMutexLocker lock(&blocking().mutex);
        blocking().conversions.remove(&run);
    }
    if (!ended) // abandoned: LibreOffice was ended, the document is not to blame
        result.message = kNoConverter;
    return result;
}

} // namespace

bool claimConversionRun(const QByteArray &hash)
{
    Runs &r = runs();
    QMutexLocker lock(&r.mutex);
    if (r.byHash.contains(hash))
        return false;
    r.byHash.insert(hash, std::make_shared<Outcome>());
    return true;
}

void endConversionRun(const QByteArray &hash, const QByteArray &pdf, const QString &message)
{
    Runs &r = runs();
    QMutexLocker lock(&r.mutex);
    const std::shared_ptr<Outcome> outcome = r.byHash.take(hash);
    if (!outcome)
        return;
    outcome->pdf = pdf;
    outcome->message = message;
    outcome->ended = true;
    r.ended.wakeAll();
}

QByteArray convertToPdf(const QByteArray &bytes, DocumentKind kind, ConversionPriority priority, QString *message)
{
    // The read-ahead's runs end on the UI thread: waiting for one there would never end.
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread());
    const QByteArray hash = documentHash(bytes);
    const auto say = [message](const QString &text) {
        if (message)
            *message = text;
    };
    if (const std::optional<QString> refused = knownRefusal(hash)) {
        say(*refused);
        return {};
    }
    for (;;) {
        const QByteArray cached = cachedConversion(hash);
        if (!cached.isEmpty())
            return cached;
        const std::shared_ptr<Outcome> other = claimOrAwait(hash);
        if (!other)
            break; // ours to run
        if (!other->pdf.isEmpty())
            return other->pdf;
        if (!other->message.isEmpty()) {
            rememberRefusal(hash, other->message); // the read-ahead's run remembers nothing itself
            say(other->message);
            return {};
        }
        // That run was given up: try again, from the cache or with a run of our own.
    }

    RunResult result;
    // The cache may have been filled between our look and our claim.
    result.pdf = cachedConversion(hash);
    if (result.pdf.isEmpty())
        result = runOffice(bytes, kind, priority);
    if (result.refused)
        rememberRefusal(hash, result.message);
    // An abandoned run hands waiters nothing: they try for themselves.
    endConversionRun(hash, result.pdf, result.refused ? result.message : QString());
    if (result.pdf.isEmpty())
        say(result.message);
    return result.pdf;
}

void abandonOfficeConversions()
{
    QMutexLocker lock(&blocking().mutex);
    for (auto it = blocking().conversions.cbegin(); it != blocking().conversions.cend(); ++it) {
        // On the run's own thread. The loop outlives the run, and an event for a run that is
        // gone by then is dropped with it.
        OfficeConversion *run = it.key();
        QEventLoop *loop = it.value();
        QMetaObject::invokeMethod(
            run,
            [run, loop] {
                run->abort();
                loop->quit();
            },
            Qt::QueuedConnection);
    }
}

} // namespace quenlo
