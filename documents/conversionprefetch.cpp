#include "documents/conversionprefetch.h"

#include "app/settings.h"
#include "documents/conversionruns.h"
#include "documents/officeconversion.h"

#include <QCoreApplication>

namespace quenlo {

namespace {

// A refresh sees a new order now and then; a handful waiting is plenty.
constexpr qsizetype kQueueLimit = 4;
// Below the terminal's own work: the screen and the refresh come first.
constexpr int kNice = 10;

} // namespace

ConversionPrefetcher &ConversionPrefetcher::instance()
{
    static QPointer<ConversionPrefetcher> one;
    if (!one)
        one = new ConversionPrefetcher(QCoreApplication::instance());
    return *one;
}

ConversionPrefetcher::ConversionPrefetcher(QObject *parent) : QObject(parent) {}

ConversionPrefetcher::~ConversionPrefetcher()
{
    clear(); // a tap waiting for our run must not wait for ever
}

void ConversionPrefetcher::prefetch(const QByteArray &bytes)
{
    if (!isOfficeKind(detectDocumentKind(bytes)))
        return;
    const QByteArray hash = documentHash(bytes);
    if (hash == m_runningHash)
        return;
    for (const Job &j : std::as_const(m_queue)) {
        if (j.hash == hash)
            return;
    }
    if (!cachedConversion(hash).isEmpty())
        return;
    m_queue.append({hash, bytes});
    while (m_queue.size() > kQueueLimit)
        m_queue.removeFirst();
    startNext();
}

bool ConversionPrefetcher::isConverting(const QByteArray &hash) const
{
    return m_running && m_runningHash == hash;
}

void ConversionPrefetcher::clear()
{
    m_queue.clear();
    if (m_running) {
        m_running->abort();
        m_running->deleteLater();
        endConversionRun(m_runningHash, QByteArray(), QString());
    }
    m_running = nullptr;
    m_runningHash.clear();
}

void ConversionPrefetcher::startNext()
{
    while (!m_running && !m_queue.isEmpty()) {
        const Job job = m_queue.takeLast(); // the newest first: it belongs to what is on the machine now
        if (!cachedConversion(job.hash).isEmpty())
            continue;
        // Converted elsewhere right now (a tap): the cache gets it without us.
        if (!claimConversionRun(job.hash))
            continue;
        auto *run = new OfficeConversion(job.bytes, detectDocumentKind(job.bytes), this);
        run->setNice(kNice);
        connect(run, &OfficeConversion::converted, this,
                [this, hash = job.hash](const QByteArray &pdf) { ended(hash, pdf, QString()); });
        connect(run, &OfficeConversion::failed, this,
                [this, hash = job.hash](const QString &message) { ended(hash, QByteArray(), message); });
        m_running = run;
        m_runningHash = job.hash;
        if (!run->start(officeConverterPath(), settings().conversionTimeoutSeconds)) {
            m_running = nullptr;
            m_runningHash.clear();
            run->deleteLater();
            endConversionRun(job.hash, QByteArray(), QString());
            emit finished(job.hash);
        }
    }
}

void ConversionPrefetcher::ended(const QByteArray &hash, const QByteArray &pdf, const QString &message)
{
    endConversionRun(hash, pdf, message);
    if (m_running)
        m_running->deleteLater();
    m_running = nullptr;
    m_runningHash.clear();
    emit finished(hash);
    startNext();
}

} // namespace quenlo
