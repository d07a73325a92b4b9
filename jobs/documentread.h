#pragma once
// The document tabs' job: the article sheet or the drawing of a machine, as bytes.
#include "database/executor.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace quenlo {

enum class StoredDocument { ArticleSheet, Drawing };

// The bytes the terminal holds of a document with this SHA-256, empty when none. Called on the
// database thread: it must be thread-safe and touch no widget.
using HeldDocumentLookup = std::function<QByteArray(const QByteArray &sha256)>;

struct DocumentInput {
    StoredDocument kind = StoredDocument::ArticleSheet;
    QString machine; // GlobMaschine
    // Without it, or on SQLite, the document is always read.
    HeldDocumentLookup held;
};

struct DocumentRead {
    bool found = false; // false: the machine has no INFO row
    QByteArray bytes;   // the first row's document; empty when its column is NULL
    // What SQL Server said of the column before it was read: its SHA-256 and length. Empty
    // and -1 when it was not asked (SQLite, a server without HASHBYTES). When the document
    // changed between that answer and the read, the bytes are the newer ones and the hash is
    // not theirs: the viewer keys everything by the hash of the bytes it gets.
    QByteArray hash;
    qint64 length = -1;
    // The bytes are the terminal's own copy of that hash: the document did not cross the wire.
    bool held = false;
};

// On SQL Server asks for the document's hash first (once per session, unless the server
// refuses), and reads the document only when the terminal does not hold those bytes. Reads
// only the document's own column. Throws on a database error.
DocumentRead readDocument(db::Databases &dbs, const DocumentInput &input);

} // namespace quenlo
