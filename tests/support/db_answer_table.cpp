#include "support/db_answer_table.h"

#include "database/dberror.h"
#include "database/query.h"
#include "database/schema.h"
#include "support/db_sqlite_file.h"

#include <QDir>
#include <QRegularExpression>

#include <stdexcept>

namespace quenlo::test {

namespace {

using db::Stmt;
using Col = AnswerColumn;

QVariant null() { return QVariant(QMetaType::fromType<QString>()); }
QVariant text(const char *s) { return QVariant(QString::fromUtf8(s)); }

void createFile(const QString &path, const QStringList &statements)
{
    SqliteFile file(path);
    for (const QString &sql : statements)
        file.exec(sql);
}

void fillMde(const SqliteFile &f)
{
    const QString info = QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Maschinengruppe, IP_Adresse, "
                                        "Auftrag_Nr, BinaerDatei, Binaerpdf) VALUES (?, ?, ?, ?, ?, ?, ?)");
    f.exec(info, {5, text("C05"), text("Drehen"), text("10.0.0.5"), text("FA-100"), QByteArray("Blatt C05"),
                  QByteArray("Zeichnung C05")});
    f.exec(info, {6, text("c06 "), text("Drehen"), text("10.0.0.6"), text("fa-200 "), QByteArray("Blatt c06"),
                  QByteArray("Zeichnung c06")});
    f.exec(info, {7, text("B07"), text("Fräsen"), text("10.0.0.7"), text("1 "), QVariant(), QVariant()});
    f.exec(info, {8, text("a08"), text("Fräsen"), text("10.0.0.8   "), text("FA-300"), QVariant(), QVariant()});
    f.exec(info, {10, text("D10"), text("Drehen"), null(), text("FA-100"), QVariant(), QVariant()});
    f.exec(info, {11, text("e11"), text("Drehen"), text("   "), text("FA-100"), QVariant(), QVariant()});

    const QString order = QStringLiteral("INSERT INTO Fertigungsauftraege (fertigungsauftragNr, Mat_Nr) VALUES (?, ?)");
    f.exec(order, {text("fa-100"), text("M-100")});
    f.exec(order, {text("FA-200"), text("M-200")});
    f.exec(order, {text("1"), text("M-1")});
    f.exec(order, {text("FA-300  "), text("M-300")});

    // Keys were given by hand so that neither insertion order nor rowid decides a tie.
    const QString log = QStringLiteral(
        "INSERT INTO Stoergruende_Protokoll (sql_id, FA_NR, Maschine, Start, Ende) VALUES (?, ?, ?, ?, ?)");
    f.exec(log, {1, text("FA-100"), 5, text("2026-03-12 08:00:00"), text("2026-03-12 08:10:00")});
    f.exec(log, {3, text("FA-100 "), 5, text("2026-03-12 10:00:00"), null()});
    f.exec(log, {2, text("fa-100"), 5, text("2026-03-12T09:00:00"), null()});
    f.exec(log, {4, text("FA-100"), 5, null(), null()});
    f.exec(log, {6, text("fa-200"), 6, text("2026-03-12 11:00:00"), text("2026-03-12 11:30:00")});
    f.exec(log, {5, text("FA-200"), 6, text("2026-03-12T11:00:00"), null()});
    f.exec(log, {7, text("FA-300"), 6, text("1956-03-12 11:00:00"), null()});
    f.exec(log, {8, text("1 "), 7, text("2026-03-12 12:00:00"), null()});
    f.exec(log, {9, text("X"), 9, null(), null()});
    f.exec(log, {10, text("X"), 9, null(), null()});

    const QString state = QStringLiteral("INSERT INTO Maschinenzustand (SQL_Id, Maschine, KDatum) VALUES (?, ?, ?)");
    f.exec(state, {1, 5, text("2026-03-12 06:00:00")});
    f.exec(state, {3, 5, text("2026-03-12T07:45:10")});
    f.exec(state, {2, 5, text("2026-03-12 08:00:00")});
    f.exec(state, {4, 6, text("2026-03-12 09:00:00")});

    const QString archive = QStringLiteral("INSERT INTO Archiv (Auftrag_Nr, Zaehler_Prod, Zaehler_Ruest, Schrott, "
                                           "Zeit_Prod, Ablieferung, Datum_Ende) VALUES (?, ?, ?, ?, ?, ?, ?)");
    f.exec(archive, {text("FA-100"), 10, 1, 0, 100, text("2026-03-11 06:00:00"), text("2026-03-11 14:00:00")});
    f.exec(archive, {text("fa-100"), 20, 2, 1, 200, text("2026-03-11T14:00:00"), text("2026-03-11T22:00:00")});
    f.exec(archive, {text("FA-100 "), 30, 3, 2, 300, text("2026-03-11 22:00:00"), text("2026-03-12 06:00:00")});
    f.exec(archive, {text("FA-100"), 5, 0, 9, 50, null(), null()});
    f.exec(archive, {text("FA-60"), 1, 0, 0, 0, text("1966-01-01 00:00:00"), text("2026-01-01 00:00:00")});
    f.exec(archive, {text("FA-MAX"), 1, 0, 0, 0, text("1970-01-01 00:00:00"), text("2038-01-19 03:14:07")});
    f.exec(archive, {text("FA-OVER"), 1, 0, 0, 0, text("1970-01-01 00:00:00"), text("2038-01-19T03:14:08")});
    f.exec(archive, {text("FA-70"), 1, 0, 0, 0, text("1956-03-12 00:00:00"), text("2026-03-12 00:00:00")});
    f.exec(archive, {text("FA-NEG"), 1, 0, 0, 0, text("2026-03-12 06:00:00"), text("2026-03-12 05:00:00")});
    f.exec(archive, {text("FA-SUM"), 1, 0, 0, 0, text("1986-01-01 00:00:00"), text("2026-01-01 00:00:00")});
    f.exec(archive, {text("fa-sum"), 1, 0, 0, 0, text("1986-01-01 00:00:00"), text("2026-01-01 00:00:00")});
    f.exec(archive, {text("FA-BIG"), 2147483647, 0, 0, 0, null(), null()});
    f.exec(archive, {text("FA-BIG"), 1, 0, 0, 0, null(), null()});

    f.exec(QStringLiteral("INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) VALUES (?, ?, ?, ?)"),
           {text("2026-03-12 10:23:24"), text("C05"), text("Start"), text("DoUpdateMaschine")});
}

void fillKorvanex(const SqliteFile &f)
{
    const QString scrap = QStringLiteral("INSERT INTO Verschrottung (FertigungsauftragNr, Menge) VALUES (?, ?)");
    f.exec(scrap, {text("FA-100"), 100});
    f.exec(scrap, {text("fa-100"), 20});
    f.exec(scrap, {text("FA-100 "), 2});
    f.exec(scrap, {text("FA-200"), 5});
    f.exec(scrap, {text("FA-BIG"), 2147483647});
    f.exec(scrap, {text("FA-BIG"), 1});

    const QString job = QStringLiteral(
        "INSERT INTO Wartungen (Nummer, Wartungstyp, abgeschlossen, Starttermin) VALUES (?, ?, ?, ?)");
    f.exec(job, {text("C05 "), text("M "), 0, text("2026-03-12 10:00:00")});
    f.exec(job, {text("c05"), text("m"), 0, text("2026-03-12T09:00:00")});
    f.exec(job, {text("C05"), text("M"), 0, text("2026-03-12T10:23:00")}); // at the minute: not yet
    f.exec(job, {text("C05"), text("M"), 1, text("2026-03-11 10:00:00")});
    f.exec(job, {text("C05"), text("MX"), 0, text("2026-03-11 10:00:00")});
    f.exec(job, {text("C05"), null(), 0, text("2026-03-11 10:00:00")});
    f.exec(job, {text("C06"), text("M"), 0, text("2026-03-12 10:24:00")});
    f.exec(job, {text("C06"), text("M"), 0, null()});
    f.exec(job, {text("C07"), text(" M"), 0, text("2026-03-11 10:00:00")});

    const QString worker = QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES (?, ?, ?)");
    f.exec(worker, {text("ABCD"), text("Anna"), text("Muster")});
    f.exec(worker, {text("1234 "), text("Bernd"), text("Beispiel")});
    f.exec(worker, {text(" 777"), text("Carl"), text("Test")});
    f.exec(worker, {text("WXYZ"), text("Dora"), null()});

    f.exec(QStringLiteral("INSERT INTO email_server (sql_id, Empfaenger, Betreff) VALUES (123, ?, ?)"),
           {text("alt@werk.de"), text("alt")});
}

bool onMde(Stmt s)
{
    switch (s) {
    case Stmt::ScrapSum:
    case Stmt::MaintenanceDue:
    case Stmt::WorkerByPin:
    case Stmt::EmailRowUpdate:
    case Stmt::EmailRowInsert:
        return false;
    default:
        return true;
    }
}

QString cell(const db::Query &q, const AnswerColumn &c)
{
    if (q.isNull(c.name))
        return QStringLiteral("NULL");
    switch (c.kind) {
    case AnswerColumn::Text: return q.asString(c.name);
    case AnswerColumn::Int: return QString::number(q.asInteger(c.name));
    case AnswerColumn::DateTime: return q.asDateTime(c.name).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case AnswerColumn::Bytes: return QString::fromLatin1(q.asBytes(c.name).toHex());
    }
    return {};
}

QString hex(const char *s) { return QString::fromLatin1(QByteArray(s).toHex()); }

} // namespace

QStringList plainSchema(const QStringList &terminalSchema)
{
    static const QRegularExpression collation(QStringLiteral("\\s+COLLATE\\s+NOCASE\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    QStringList plain;
    for (QString sql : terminalSchema) {
        if (!sql.startsWith(QStringLiteral("CREATE TABLE"), Qt::CaseInsensitive))
            continue;
        plain << sql.remove(collation);
    }
    return plain;
}

void createTrapDatabases(const QString &folder, TrapFiles files)
{
    if (files == TrapFiles::TerminalBuilt) {
        db::createSqliteDatabases(folder);
    } else {
        if (!QDir().mkpath(folder))
            throw std::runtime_error("cannot make the folder for the trap data");
        createFile(folder + QStringLiteral("/MDE.sqlite"), plainSchema(db::sqliteSchemaMde()));
        createFile(folder + QStringLiteral("/KORVANEX.sqlite"), plainSchema(db::sqliteSchemaKorvanex()));
    }
    fillMde(SqliteFile(folder + QStringLiteral("/MDE.sqlite")));
    fillKorvanex(SqliteFile(folder + QStringLiteral("/KORVANEX.sqlite")));
}

QDateTime answerTableMinute()
{
    return QDateTime(QDate(2026, 3, 12), QTime(10, 23));
}

QList<AnswerCase> answerTable()
{
    const QStringList none;
    const QDateTime minute = answerTableMinute();
    const QList<Col> order{{"Maschine", Col::Int}, {"Auftrag_Nr", Col::Text}, {"Mat_Nr", Col::Text}};
    const QList<Col> logEntry{{"sql_id", Col::Int}, {"Start", Col::DateTime}};
    const QList<Col> sums{{"Z_Sum", Col::Int}, {"Z_Ruest", Col::Int}, {"Z_Prod", Col::Int}, {"Dauer", Col::Int}};
    const QList<Col> shift{{"Schrott", Col::Int}, {"Ablieferung", Col::DateTime}};
    const QList<Col> job{{"Nummer", Col::Text}, {"Starttermin", Col::DateTime}};
    const QList<Col> worker{{"Vorname", Col::Text}, {"Nachname", Col::Text}};
    const QStringList fa100{QStringLiteral("65|6|650|86400")};
    const QStringList lastTwo100{QStringLiteral("2|2026-03-11 22:00:00"), QStringLiteral("1|2026-03-11 14:00:00")};
    const QStringList due05{QStringLiteral("c05|2026-03-12 09:00:00"), QStringLiteral("C05 |2026-03-12 10:00:00")};
    const QStringList error{QStringLiteral("ERROR")};
    const QStringList changedOne{QStringLiteral("changed 1")};
    const QVariantList mail{text("meister@werk.de"), text("tablet@werk.de"), text("Tablet"),
                            text("Tablet"), text("Maschine C05 benötigt Hilfe ..."), text("Bitte kommen")};

    return {
        // The order row: the machine's number and the join on the order number.
        {"order row: exact", Stmt::OrderRow, {text("C05")}, order, {"5|FA-100|M-100"}},
        {"order row: lower case", Stmt::OrderRow, {text("c05")}, order, {"5|FA-100|M-100"}},
        {"order row: trailing blank typed", Stmt::OrderRow, {text("C05 ")}, order, {"5|FA-100|M-100"}},
        {"order row: leading blank counts", Stmt::OrderRow, {text(" C05")}, order, none},
        {"order row: stored lower case with a blank", Stmt::OrderRow, {text("C06")}, order, {"6|fa-200 |M-200"}},
        {"order row: no order as '1 '", Stmt::OrderRow, {text("b07")}, order, {"7|1 |M-1"}},
        {"order row: blanks on the order's side", Stmt::OrderRow, {text("A08")}, order, {"8|FA-300|M-300"}},
        {"order row: prefix only", Stmt::OrderRow, {text("C0")}, order, none},

        // The newest log entry: by value across ' ' and 'T', sql_id breaks ties, NULL last.
        {"order log: newest by value", Stmt::OrderLog, {text("FA-100"), 5}, logEntry, {"3|2026-03-12 10:00:00"}},
        {"order log: order typed in lower case", Stmt::OrderLog, {text("fa-100 "), 5}, logEntry,
         {"3|2026-03-12 10:00:00"}},
        {"order log: equal times, larger sql_id", Stmt::OrderLog, {text("FA-200"), 6}, logEntry,
         {"6|2026-03-12 11:00:00"}},
        {"order log: '1 ' is no order", Stmt::OrderLog, {text("1 "), 7}, logEntry, none},
        {"order log: '1' is no order", Stmt::OrderLog, {text("1"), 7}, logEntry, none},
        {"order log: other machine", Stmt::OrderLog, {text("FA-100"), 6}, logEntry, none},
        {"machine log: newest by value", Stmt::MachineLog, {5}, logEntry, {"3|2026-03-12 10:00:00"}},
        {"machine log: equal times, larger sql_id", Stmt::MachineLog, {6}, logEntry, {"6|2026-03-12 11:00:00"}},
        {"machine log: order '1 '", Stmt::MachineLog, {7}, logEntry, {"8|2026-03-12 12:00:00"}},
        {"machine log: only NULL times", Stmt::MachineLog, {9}, logEntry, {"10|NULL"}},
        {"machine log: none", Stmt::MachineLog, {11}, logEntry, none},

        {"machine state: largest key", Stmt::MachineState, {5}, {{"SQL_Id", Col::Int}, {"KDatum", Col::DateTime}},
         {"3|2026-03-12 07:45:10"}},

        // Archive sums: DATEDIFF and SUM are int on SQL Server and fail beyond it.
        {"archive sums: every spelling of the order", Stmt::ArchiveSums, {text("FA-100")}, sums, fa100},
        {"archive sums: typed in lower case", Stmt::ArchiveSums, {text("Fa-100 ")}, sums, fa100},
        {"archive sums: 60 years", Stmt::ArchiveSums, {text("FA-60")}, sums, {"1|0|0|1893456000"}},
        {"archive sums: largest span", Stmt::ArchiveSums, {text("FA-MAX")}, sums, {"1|0|0|2147483647"}},
        {"archive sums: one second more", Stmt::ArchiveSums, {text("FA-OVER")}, sums, error},
        {"archive sums: 70 years", Stmt::ArchiveSums, {text("FA-70")}, sums, error},
        {"archive sums: negative span", Stmt::ArchiveSums, {text("FA-NEG")}, sums, {"1|0|0|-3600"}},
        {"archive sums: spans beyond int together", Stmt::ArchiveSums, {text("FA-SUM")}, sums, error},
        {"archive sums: pieces beyond int together", Stmt::ArchiveSums, {text("FA-BIG")}, sums, error},
        {"archive sums: no periods", Stmt::ArchiveSums, {text("nix")}, sums, {"NULL|NULL|NULL|NULL"}},

        {"last two shifts: by value", Stmt::ArchiveLastTwo, {text("FA-100")}, shift, lastTwo100},
        {"last two shifts: typed in lower case", Stmt::ArchiveLastTwo, {text("fa-100 ")}, shift, lastTwo100},
        {"last two shifts: 70 years ago", Stmt::ArchiveLastTwo, {text("FA-70")}, shift, {"0|1956-03-12 00:00:00"}},
        {"last two shifts: none", Stmt::ArchiveLastTwo, {text("nix")}, shift, none},

        {"article sheet: lower case, blank", Stmt::ArticleSheet, {text("c05 ")}, {{"BinaerDatei", Col::Bytes}},
         {hex("Blatt C05")}},
        {"drawing: stored lower case", Stmt::Drawing, {text("C06")}, {{"Binaerpdf", Col::Bytes}},
         {hex("Zeichnung c06")}},
        {"drawing: unknown machine", Stmt::Drawing, {text("C5")}, {{"Binaerpdf", Col::Bytes}}, none},

        // Case-insensitive order; blanks-only and missing addresses are left out.
        {"machine list", Stmt::MachineList, {}, {{"Maschinen_Nr", Col::Text}, {"Maschinengruppe", Col::Text}},
         {"a08|Fräsen", "B07|Fräsen", "C05|Drehen", "c06 |Drehen"}},

        {"scrap: every spelling of the order", Stmt::ScrapSum, {text("FA-100")}, {{"S_Menge", Col::Int}}, {"122"}},
        {"scrap: typed in lower case", Stmt::ScrapSum, {text("fa-100  ")}, {{"S_Menge", Col::Int}}, {"122"}},
        {"scrap: no bookings", Stmt::ScrapSum, {text("nix")}, {{"S_Menge", Col::Int}}, {"NULL"}},
        {"scrap: beyond int together", Stmt::ScrapSum, {text("FA-BIG")}, {{"S_Menge", Col::Int}}, error},

        // Due maintenance: 'M' in any case and with blanks, before the minute, by value.
        {"maintenance: due jobs by value", Stmt::MaintenanceDue, {text("C05"), minute}, job, due05},
        {"maintenance: typed in lower case", Stmt::MaintenanceDue, {text("c05 "), minute}, job, due05},
        {"maintenance: future or undated", Stmt::MaintenanceDue, {text("C06"), minute}, job, none},
        {"maintenance: leading blank in the kind", Stmt::MaintenanceDue, {text("C07"), minute}, job, none},

        {"PIN: lower case", Stmt::WorkerByPin, {text("abcd")}, worker, {"Anna|Muster"}},
        {"PIN: mixed case, blank", Stmt::WorkerByPin, {text("AbCd ")}, worker, {"Anna|Muster"}},
        {"PIN: stored with a blank", Stmt::WorkerByPin, {text("1234")}, worker, {"Bernd|Beispiel"}},
        {"PIN: leading blank counts", Stmt::WorkerByPin, {text("777")}, worker, none},
        {"PIN: leading blank typed", Stmt::WorkerByPin, {text(" 777")}, worker, {"Carl|Test"}},
        {"PIN: shorter", Stmt::WorkerByPin, {text("ABC")}, worker, none},
        {"PIN: longer", Stmt::WorkerByPin, {text("ABCDE")}, worker, none},
        {"PIN: NULL surname", Stmt::WorkerByPin, {text("wxyz")}, worker, {"Dora|NULL"}},

        {"heartbeat", Stmt::HeartbeatInsert,
         {QDateTime(QDate(2026, 3, 12), QTime(10, 23, 34)), text("c05"), text("Start"), text("DoUpdateMaschine")},
         {}, changedOne},
        {"e-mail row update", Stmt::EmailRowUpdate, mail, {}, changedOne},
        {"e-mail row insert", Stmt::EmailRowInsert, mail, {}, changedOne},
    };
}

QStringList answerOf(db::Databases &dbs, const AnswerCase &c)
{
    db::Connection &connection = onMde(c.statement) ? dbs.mde : dbs.korvanex;
    QVariantList params;
    for (const QVariant &p : c.params)
        params << (p.typeId() == QMetaType::QDateTime ? db::dateTimeParam(connection.dialect(), p.toDateTime()) : p);
    QStringList rows;
    try {
        if (c.columns.isEmpty())
            return {QStringLiteral("changed %1").arg(db::Query::exec(connection, c.statement, params))};
        db::Query q(connection);
        q.open(c.statement, params);
        for (; !q.eof(); q.next()) {
            QStringList cells;
            for (const AnswerColumn &column : c.columns)
                cells << cell(q, column);
            rows << cells.join(u'|');
        }
    } catch (const db::DbError &) {
        return {QStringLiteral("ERROR")};
    }
    return rows;
}

} // namespace quenlo::test
