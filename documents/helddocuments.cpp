#include "documents/helddocuments.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace quenlo {

namespace {

struct Held {
    QMutex mutex;
    qint64 limit = 64LL * 1024 * 1024;
    struct Entry {
        QByteArray hash, bytes;
    };
    QList<Entry> entries; // most recently used last

    void trim()
    {
        qint64 used = 0;
        for (const Entry &e : std::as_const(entries))
            used += e.bytes.size();
        while (used > limit && !entries.isEmpty()) {
            used -= entries.first().bytes.size();
            entries.removeFirst();
        }
    }
};

Held &held()
{
    // Never destroyed: the database thread may still ask while the program ends.
    static Held *h = new Held;
    return *h;
}

} // namespace

QByteArray heldDocument(const QByteArray &hash)
{
    Held &h = held();
    QMutexLocker lock(&h.mutex);
    for (qsizetype i = 0; i < h.entries.size(); ++i) {
        if (h.entries.at(i).hash == hash) {
            h.entries.move(i, h.entries.size() - 1);
            return h.entries.last().bytes;
        }
    }
    return {};
}

void holdDocument(const QByteArray &hash, const QByteArray &bytes)
{
    if (hash.isEmpty() || bytes.isEmpty())
        return;
    Held &h = held();
    QMutexLocker lock(&h.mutex);
    if (bytes.size() > h.limit)
        return;
    h.entries.removeIf([&](const Held::Entry &e) { return e.hash == hash; });
    h.entries.append({hash, bytes});
    h.trim();
}

void clearHeldDocuments()
{
    Held &h = held();
    QMutexLocker lock(&h.mutex);
    h.entries.clear();
}

void setHeldDocumentsLimit(qint64 bytes)
{
    Held &h = held();
    QMutexLocker lock(&h.mutex);
    h.limit = bytes;
    h.trim();
}

qint64 heldDocumentsLimit()
{
    Held &h = held();
    QMutexLocker lock(&h.mutex);
    return h.limit;
}

} // namespace quenlo
