#include "jobs/documentprefetch.h"

#include "jobs/documentread.h"

namespace quenlo {

PrefetchRead readDocumentsAhead(db::Databases &dbs, const PrefetchInput &input)
{
    // The tap's own statements: what is read ahead is what a tap would read.
    PrefetchRead r;
    r.sheet = readDocument(dbs, {StoredDocument::ArticleSheet, input.machine, input.held}).bytes;
    r.drawing = readDocument(dbs, {StoredDocument::Drawing, input.machine, input.held}).bytes;
    return r;
}

} // namespace quenlo
