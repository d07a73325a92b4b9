#include "jobs/documentread.h"

#include "database/dberror.h"
#include "database/query.h"
#include "database/statements.h"

namespace quenlo {

namespace {

struct Asked {
    bool answered = false; // false: not asked, or the server refused
    bool found = false;
    bool null = false;
    QByteArray hash;
    qint64 length = -1;
};

// What a session remembers of a server that failed a hash statement: both documents' hash
// statements stand on HASHBYTES.
const QString kHashbytes = QStringLiteral("HASHBYTES");

// The hash statement, on a server that has not failed one in this session.
Asked askHash(db::Connection &mde, db::Stmt statement, const QString &machine)
{
    Asked a;
    // SQLite has none: its files are local, the document is read in place.
    if (!db::hasStatementText(statement, mde.dialect()) || mde.refused(kHashbytes))
        return a;
    db::Query q(mde);
    try {
        q.open(statement, {machine});
    } catch (const db::DbError &e) {
        // An older server (HASHBYTES up to 8000 bytes before SQL Server 2016) or a refusal
        // of any other kind: the document itself is read, as it always could be. A lost
        // connection closed the session and a new login forgets this.
        mde.noteRefused(kHashbytes);
        qWarning("%s; Dokumente werden ohne Prüfsumme gelesen", qUtf8Printable(e.message()));
        return a;
    }
    a.answered = true;
    a.found = q.recordCount() > 0;
    if (a.found) {
        a.null = q.isNull(QStringLiteral("Hash"));
        a.hash = q.asBytes(QStringLiteral("Hash"));
        a.length = q.isNull(QStringLiteral("Laenge")) ? 0 : qint64(q.value(QStringLiteral("Laenge")).toLongLong());
    }
    return a;
}

} // namespace

DocumentRead readDocument(db::Databases &dbs, const DocumentInput &input)
{
    const bool sheet = input.kind == StoredDocument::ArticleSheet;
    DocumentRead r;
    if (input.held) {
        const Asked asked = askHash(dbs.mde, sheet ? db::Stmt::ArticleSheetHash : db::Stmt::DrawingHash, input.machine);
        if (asked.answered) {
            r.found = asked.found;
            r.hash = asked.hash;
            r.length = asked.length;
            if (!asked.found || asked.null || asked.length == 0)
                return r; // no row, or nothing stored: nothing to read
            const QByteArray held = input.held(asked.hash);
            if (!held.isEmpty() && held.size() == asked.length) {
                r.bytes = held;
                r.held = true;
                return r;
            }
        }
    }
    db::Query q(dbs.mde);
    q.open(sheet ? db::Stmt::ArticleSheet : db::Stmt::Drawing, {input.machine});
    r.found = q.recordCount() > 0;
    r.bytes = r.found ? q.asBytes(sheet ? QStringLiteral("BinaerDatei") : QStringLiteral("Binaerpdf")) : QByteArray();
    return r;
}

} // namespace quenlo
