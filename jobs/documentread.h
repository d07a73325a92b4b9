#pragma once
// The document tabs' job: the article sheet or the drawing of a machine, as bytes.
#include "database/executor.h"

#include <QByteArray>
#include <QString>

namespace quenlo {

enum class StoredDocument { ArticleSheet, Drawing };

struct DocumentInput {
    StoredDocument kind = StoredDocument::ArticleSheet;
    QString machine; // GlobMaschine
};

struct DocumentRead {
    bool found = false; // false: the machine has no INFO row
    QByteArray bytes;   // the first row's document; empty when its column is NULL
};

// Reads only the document's own column. Throws on a database error.
DocumentRead readDocument(db::Databases &dbs, const DocumentInput &input);

} // namespace quenlo
