#include "documents/helddocuments.h"

#include "documents/documentcache.h"

// The held bytes are the documents' one cache's bytes: the render path re-sends a document from
// there after a restart of the render process, the database thread skips a read with them.
namespace quenlo {

QByteArray heldDocument(const QByteArray &hash)
{
    return cache::bytes(hash);
}

void holdDocument(const QByteArray &hash, const QByteArray &bytes)
{
    cache::putBytes(hash, bytes);
}

void clearHeldDocuments()
{
    cache::clear();
}

void setHeldDocumentsLimit(qint64 bytes)
{
    cache::setBytesLimit(bytes);
}

qint64 heldDocumentsLimit()
{
    return cache::bytesLimit();
}

} // namespace quenlo
