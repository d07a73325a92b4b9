#pragma once
// The bytes of documents read lately (ahead of a tap, or shown), by their SHA-256
// (documentHash()). Before a document is read over the network its hash is asked for; when it
// is held here, the read is saved. Shown documents share their bytes with the viewer, so
// holding them costs no second copy. Thread-safe: the database thread asks by hash.
#include <QByteArray>

namespace quenlo {

// The held bytes of a document with this hash; empty when none are held.
QByteArray heldDocument(const QByteArray &hash);
// Holds the bytes under their hash (which the caller computed of exactly these bytes); the
// least recently used go first beyond the limit. Empty bytes or hash are not held.
void holdDocument(const QByteArray &hash, const QByteArray &bytes);
void clearHeldDocuments();
// At most this many bytes are held (default 64 MB); a larger document is not held.
void setHeldDocumentsLimit(qint64 bytes);
qint64 heldDocumentsLimit();

} // namespace quenlo
