#include "jobs/documentread.h"

#include "database/query.h"
#include "database/statements.h"

namespace quenlo {

DocumentRead readDocument(db::Databases &dbs, const DocumentInput &input)
{
    const bool sheet = input.kind == StoredDocument::ArticleSheet;
    db::Query q(dbs.mde);
    q.open(sheet ? db::Stmt::ArticleSheet : db::Stmt::Drawing, {input.machine});
    DocumentRead r;
    r.found = q.recordCount() > 0;
    if (r.found)
        r.bytes = q.asBytes(sheet ? QStringLiteral("BinaerDatei") : QStringLiteral("Binaerpdf"));
    return r;
}

} // namespace quenlo
