/*
 * Keeps document bytes, page layouts and first-page images in one list, ordered by last use and
 * indexed by key. The free functions build a prefixed key, lock the single mutex and go through
 * find() or put(), so a lookup also renews an entry's place. Each put() ends by evicting from the
 * old end until both the bytes limit and the total limit hold. Results are copied out before the
 * lock is released.
 */
#include "documents/documentcache.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <list>

namespace quenlo::cache {

namespace {

enum class Category { Bytes, Layout, PageOne };

struct Entry {
    QByteArray key;
    Category category = Category::Bytes;
    qint64 cost = 0;
    QByteArray bytes;
    Layout layout;
    QImage image;
};

struct Cache {
    QMutex mutex;
    qint64 bytesLimit = 64LL * 1024 * 1024;
    // The terminal's whole budget for documents is 300 MB; this leaves room for the view.
    qint64 totalLimit = 160LL * 1024 * 1024;
    qint64 bytesUsed = 0;
    // Includes bytesUsed: a document of 5 MB adds 5 MB to both counters, an image only to this
    // one.
    qint64 totalUsed = 0;
    std::list<Entry> entries; // most recently used first
    // List iterators stay valid while other entries come and go, so only removing an entry itself
    // has to touch its index slot.
    QHash<QByteArray, std::list<Entry>::iterator> index;

    void remove(std::list<Entry>::iterator it)
    {
        if (it->category == Category::Bytes)
            bytesUsed -= it->cost;
        totalUsed -= it->cost;
        // Before the erase, since the key lives inside the entry.
        index.remove(it->key);
        entries.erase(it);
    }

    void trim()
    {
        // From the least recently used end: first the bytes over their own limit, then anything.
        for (auto it = entries.end(); bytesUsed > bytesLimit && it != entries.begin();) {
            --it;
            // The iterator steps past the entry before it is erased, and the next round steps back
            // over the gap. With a 64 MB limit and documents of 30, 30 and 10 MB, the oldest goes
            // and 40 MB stay.
            if (it->category == Category::Bytes)
                remove(it++);
        }
        while (totalUsed > totalLimit && !entries.empty())
            remove(std::prev(entries.end()));
    }

    // The pointer holds only while the mutex is locked: a later put() may evict the entry.
    const Entry *find(const QByteArray &key)
    {
        const auto found = index.constFind(key);
        if (found == index.constEnd())
            return nullptr;
        // Splicing moves the node without copying it, so the iterator in the index stays right.
        entries.splice(entries.begin(), entries, *found);
        return &entries.front();
    }

    void put(Entry entry)
    {
        const qint64 limit = entry.category == Category::Bytes ? std::min(bytesLimit, totalLimit) : totalLimit;
        if (const auto found = index.constFind(entry.key); found != index.constEnd())
            remove(*found);
        // Checked after the old entry under this key is gone, so an oversized replacement leaves
        // nothing cached. What passes fits its limits alone, so trim() never evicts the entry just
        // added.
        if (entry.cost > limit)
            return;
        if (entry.category == Category::Bytes)
            bytesUsed += entry.cost;
        totalUsed += entry.cost;
        // Copied first, because the move below empties the entry.
        const QByteArray key = entry.key;
        entries.push_front(std::move(entry));
        index.insert(key, entries.begin());
        trim();
    }
};

Cache &cache()
{
    // Never destroyed: a background job may still ask while the program ends.
    static Cache *c = new Cache;
    return *c;
}

QByteArray keyOf(char kind, const QByteArray &hash)
{
    return QByteArray(1, kind) + hash;
}

QByteArray keyOf(const QByteArray &hash, const PageFit &fit)
{
    // Every field of the fit is part of the key, so a changed viewport or margin misses. Seventeen
    // significant digits keep any two different doubles apart.
    return keyOf('p', hash) + QByteArray::number(int(fit.mode)) + ',' + QByteArray::number(fit.viewport.width()) + ','
           + QByteArray::number(fit.viewport.height()) + ',' + QByteArray::number(fit.marginX) + ','
           + QByteArray::number(fit.marginY) + ',' + QByteArray::number(fit.pixelRatio, 'g', 17) + ','
           + QByteArray::number(fit.dotsPerPoint, 'g', 17);
}

} // namespace

QByteArray bytes(const QByteArray &hash)
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    const Entry *e = c.find(keyOf('b', hash));
    return e ? e->bytes : QByteArray();
}

void putBytes(const QByteArray &hash, const QByteArray &bytes)
{
    // An empty result from bytes() means a miss, so empty bytes are never stored.
    if (hash.isEmpty() || bytes.isEmpty())
        return;
    Entry e;
    e.key = keyOf('b', hash);
    e.category = Category::Bytes;
    e.cost = bytes.size();
    e.bytes = bytes;
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    c.put(std::move(e));
}

std::optional<Layout> layout(const QByteArray &hash)
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    const Entry *e = c.find(keyOf('l', hash));
    if (!e)
        return std::nullopt;
    return e->layout;
}

void putLayout(const QByteArray &hash, const Layout &layout)
{
    Entry e;
    e.key = keyOf('l', hash);
    e.category = Category::Layout;
    // A flat 256 for the entry plus its page sizes: at 16 bytes per size, 100 pages cost 1856.
    e.cost = 256 + layout.pageSizes.size() * qint64(sizeof(QSizeF));
    e.layout = layout;
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    c.put(std::move(e));
}

QImage pageOne(const QByteArray &hash, const PageFit &fit)
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    const Entry *e = c.find(keyOf(hash, fit));
    return e ? e->image : QImage();
}

void putPageOne(const QByteArray &hash, const PageFit &fit, const QImage &image)
{
    if (image.isNull())
        return;
    Entry e;
    e.key = keyOf(hash, fit);
    e.category = Category::PageOne;
    e.cost = image.sizeInBytes();
    e.image = image;
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    c.put(std::move(e));
}

void clear()
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    c.entries.clear();
    c.index.clear();
    // The limits stay as set; only the usage starts again from zero.
    c.bytesUsed = c.totalUsed = 0;
}

void setBytesLimit(qint64 bytes)
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    c.bytesLimit = bytes;
    // A lower limit takes effect at once, not at the next put().
    c.trim();
}

qint64 bytesLimit()
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    return c.bytesLimit;
}

void setTotalLimit(qint64 bytes)
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    c.totalLimit = bytes;
    c.trim();
}

qint64 totalLimit()
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    return c.totalLimit;
}

qint64 used()
{
    Cache &c = cache();
    QMutexLocker lock(&c.mutex);
    return c.totalUsed;
}

} // namespace quenlo::cache
