#pragma once
// The prefetch job: both documents of a machine read ahead of a tap, so that a Word/RTF one
// can be converted while nobody waits and the drawing's pages are in the system's cache.
#include "database/executor.h"
#include "jobs/documentread.h"

#include <QByteArray>
#include <QString>

namespace quenlo {

struct PrefetchInput {
    QString machine; // GlobMaschine when the refresh saw the order
    HeldDocumentLookup held; // documents the terminal holds need not be read again
};

struct PrefetchRead {
    QByteArray sheet;   // BinaerDatei; empty when the machine has no row or the column is NULL
    QByteArray drawing; // Binaerpdf
};

// Throws on a database error.
PrefetchRead readDocumentsAhead(db::Databases &dbs, const PrefetchInput &input);

} // namespace quenlo
