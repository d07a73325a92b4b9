#pragma once
// Word/RTF documents converted before anyone taps: one LibreOffice run at a time, at low
// priority, into the conversion cache. A tap on a document being converted here waits for
// this run instead of starting another.
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace quenlo {

class OfficeConversion;

class ConversionPrefetcher : public QObject
{
    Q_OBJECT
public:
    // The program's one prefetcher (UI thread).
    static ConversionPrefetcher &instance();

    // Queues a document for conversion; anything but Word/RTF, and what the cache already
    // holds or is queued, is left alone. The newest few wait; older ones give way.
    void prefetch(const QByteArray &bytes);

    bool isConverting(const QByteArray &hash) const;
    bool isIdle() const { return !m_running && m_queue.isEmpty(); }
    // Drops the queue and stops the running conversion (tests, shutdown).
    void clear();

signals:
    // A conversion of this document ended; the cache holds it when it succeeded.
    void finished(const QByteArray &hash);

private:
    explicit ConversionPrefetcher(QObject *parent);
    ~ConversionPrefetcher() override;
    void startNext();
    void ended(const QByteArray &hash, const QByteArray &pdf, const QString &message);

    struct Job {
        QByteArray hash, bytes;
    };
    QList<Job> m_queue;
    OfficeConversion *m_running = nullptr; // a child of this object
    QByteArray m_runningHash;
};

} // namespace quenlo
