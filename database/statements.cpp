#include "database/statements.h"

#include "database/dberror.h"

namespace quenlo::db {

namespace {

struct Texts {
    const char *name;
    QString tsql;
    QString sqlite;
};

// SQL Server, under the plants' collation Latin1_General_CI_AS, compares text without regard
// to letter case and to trailing blanks ('c05' = 'C05', 'C08 ' = 'C08', '1 ' <> '1' is false);
// SQLite compares bytes. So the SQLite texts compare a key as
//     rtrim(col, ' ') = rtrim(?, ' ') COLLATE NOCASE
// and the terminal's own files index exactly that expression (schema.cpp). Leading blanks
// count on both. Where NOCASE stops: it folds the ASCII letters only. 'Ä' = 'ä' and 'ß' = 'ss'
// hold on SQL Server and not here, and in an ORDER BY SQLite puts umlauts after 'z' and sorts
// punctuation by its code, where SQL Server sorts them as the language does.
//
// Date-times are ISO text written with ' ' or 'T' between date and time; 'T' sorts after ' ',
// so the texts order and compare them by value through julianday() (NULL stays NULL and so
// keeps its place: last in a descending order, as on SQL Server).

// SQL Server's DATEDIFF and its SUM over int columns give an int and fail the statement beyond
// it; SQLite counts in 64 bits. This fails the statement on the same values: abs() of the
// smallest 64-bit integer is the core function's "integer overflow" error. NULL passes.
QString int32(const QString &x)
{
    return QStringLiteral("CASE WHEN ") + x + QStringLiteral(" NOT BETWEEN -2147483648 AND 2147483647 "
                                                             "THEN abs(-9223372036854775807 - 1) ELSE ")
           + x + QStringLiteral(" END");
}

// The order row names its INFO columns: INFO.* would drag both document BLOBs along on
// every refresh.
constexpr char kOrderRowColumns[] =
    "SELECT INFO.Maschinen_Nr, INFO.Maschine, INFO.Auftrag_Nr, INFO.Status, INFO.Kuerzel, "
    "INFO.Zustand, INFO.SCH1, INFO.SCH2, INFO.SCH3, INFO.SCH_C1, INFO.SCH_C2, INFO.SCH_C3, "
    "INFO.Farbe, INFO.aktiv, INFO.Zaehler_Prod, INFO.Zaehler_Ruest, INFO.Schrott, INFO.Zeit_Prod, "
    "INFO.Ablieferung, INFO.Ablieferung AS IAblieferung, INFO.Zaehler_Prod AS ZProd, "
    "Fertigungsauftraege.Sec_Stueck, Fertigungsauftraege.sensibel AS sensibel, "
    "Fertigungsauftraege.Menge_Ist AS GMenge, Fertigungsauftraege.Mat_Nr "
    "FROM INFO, Fertigungsauftraege ";

// A table, one entry per statement with its two dialects side by side; split up, a statement
// and its twin would no longer be read together.
const Texts &texts(Stmt statement)
{
    static const Texts heartbeatInsert{
        "HeartbeatInsert",
        "INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) VALUES (?, ?, ?, ?)",
        "INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) VALUES (?, ?, ?, ?)"};
    static const Texts orderRow{
        "OrderRow",
        QString::fromUtf8(kOrderRowColumns)
            + "WHERE Fertigungsauftraege.fertigungsauftragNr = INFO.Auftrag_Nr AND INFO.Maschinen_Nr = ? "
              "ORDER BY INFO.Maschine",
        QString::fromUtf8(kOrderRowColumns)
            + "WHERE rtrim(Fertigungsauftraege.fertigungsauftragNr, ' ') = rtrim(INFO.Auftrag_Nr, ' ') COLLATE NOCASE "
              "AND rtrim(INFO.Maschinen_Nr, ' ') = rtrim(?, ' ') COLLATE NOCASE "
              "ORDER BY INFO.Maschine"};
    static const Texts orderLog{
        "OrderLog",
        "SELECT TOP (1) * FROM Stoergruende_Protokoll WHERE FA_NR = ? AND FA_NR <> '1' AND Maschine = ? "
        "ORDER BY Start DESC, sql_id DESC",
        "SELECT * FROM Stoergruende_Protokoll WHERE rtrim(FA_NR, ' ') = rtrim(?, ' ') COLLATE NOCASE "
        "AND rtrim(FA_NR, ' ') <> '1' AND Maschine = ? "
        "ORDER BY julianday(Start) DESC, sql_id DESC LIMIT 1"};
    static const Texts machineLog{
        "MachineLog",
        "SELECT TOP (1) * FROM Stoergruende_Protokoll WHERE Maschine = ? ORDER BY Start DESC, sql_id DESC",
        "SELECT * FROM Stoergruende_Protokoll WHERE Maschine = ? "
        "ORDER BY julianday(Start) DESC, sql_id DESC LIMIT 1"};
    static const Texts machineState{
        "MachineState",
        "SELECT * FROM Maschinenzustand WHERE SQL_Id = (SELECT max(SQL_Id) FROM Maschinenzustand WHERE Maschine = ?)",
        "SELECT * FROM Maschinenzustand WHERE SQL_Id = (SELECT max(SQL_Id) FROM Maschinenzustand WHERE Maschine = ?)"};
    // DATEDIFF(s, a, b) counts the second boundaries crossed: whole seconds of b minus whole
    // seconds of a. strftime('%s') gives exactly those whole seconds, NULL for NULL.
    static const Texts archiveSums{
        "ArchiveSums",
        "SELECT SUM(Zaehler_Prod) AS Z_Sum, SUM(Zaehler_Ruest) AS Z_Ruest, SUM(Zeit_Prod) AS Z_Prod, "
        "SUM(DATEDIFF(s, Ablieferung, Datum_Ende)) AS Dauer FROM Archiv WHERE Auftrag_Nr = ?",
        "SELECT " + int32("Z_Sum") + " AS Z_Sum, " + int32("Z_Ruest") + " AS Z_Ruest, " + int32("Z_Prod")
            + " AS Z_Prod, " + int32("Dauer") + " AS Dauer "
            + "FROM (SELECT SUM(Zaehler_Prod) AS Z_Sum, SUM(Zaehler_Ruest) AS Z_Ruest, SUM(Zeit_Prod) AS Z_Prod, "
              "SUM(" + int32("strftime('%s', Datum_Ende) - strftime('%s', Ablieferung)") + ") AS Dauer "
            + "FROM Archiv WHERE rtrim(Auftrag_Nr, ' ') = rtrim(?, ' ') COLLATE NOCASE)"};
    static const Texts archiveLastTwo{
        "ArchiveLastTwo",
        "SELECT TOP (2) * FROM Archiv WHERE Auftrag_Nr = ? ORDER BY Ablieferung DESC",
        "SELECT * FROM Archiv WHERE rtrim(Auftrag_Nr, ' ') = rtrim(?, ' ') COLLATE NOCASE "
        "ORDER BY julianday(Ablieferung) DESC LIMIT 2"};
    static const Texts articleSheet{
        "ArticleSheet", "SELECT BinaerDatei FROM INFO WHERE Maschinen_Nr = ?",
        "SELECT BinaerDatei FROM INFO WHERE rtrim(Maschinen_Nr, ' ') = rtrim(?, ' ') COLLATE NOCASE"};
    static const Texts drawing{
        "Drawing", "SELECT Binaerpdf FROM INFO WHERE Maschinen_Nr = ?",
        "SELECT Binaerpdf FROM INFO WHERE rtrim(Maschinen_Nr, ' ') = rtrim(?, ' ') COLLATE NOCASE"};
    // Asked before a document is read over the network: when the terminal holds bytes of that
    // hash, the read is saved. HASHBYTES takes more than 8000 bytes only from SQL Server 2016
    // on; an older server fails the statement and the caller reads the document instead.
    // SQLite has no SHA-256, and its files are local and mapped: there the document is read.
    static const Texts articleSheetHash{
        "ArticleSheetHash",
        "SELECT DATALENGTH(BinaerDatei) AS Laenge, HASHBYTES('SHA2_256', BinaerDatei) AS Hash "
        "FROM INFO WHERE Maschinen_Nr = ?",
        QString()};
    static const Texts drawingHash{
        "DrawingHash",
        "SELECT DATALENGTH(Binaerpdf) AS Laenge, HASHBYTES('SHA2_256', Binaerpdf) AS Hash "
        "FROM INFO WHERE Maschinen_Nr = ?",
        QString()};
    // len() ignores trailing blanks and gives NULL for NULL; so does length(rtrim(x, ' ')).
    static const Texts machineList{
        "MachineList",
        "SELECT Maschinen_Nr, Maschinengruppe FROM INFO WHERE len(IP_Adresse) > 0 ORDER BY Maschinen_Nr",
        "SELECT Maschinen_Nr, Maschinengruppe FROM INFO WHERE length(rtrim(IP_Adresse, ' ')) > 0 "
        "ORDER BY rtrim(Maschinen_Nr, ' ') COLLATE NOCASE"};
    // The fleet report walks the heartbeat index backwards as a skip-scan: one seek gives
    // the next lower machine number together with its newest row (the last of its range of
    // the index), one range its last hour; never a scan of the table, which grows by 8,640
    // rows a day per terminal. The next seek is "< ?" of the number found, so spellings that
    // compare equal (case, trailing blanks) are one; the newest row, whatever its spelling,
    // comes first because the index orders equal numbers by Datum. Every text is >= '', so
    // that is IS NOT NULL in a form SQLite seeks with.
    static const Texts fleetLastMachine{
        "FleetLastMachine",
        "SELECT TOP (1) Maschine, Datum FROM WIFI_CHECK WHERE Maschine IS NOT NULL ORDER BY Maschine DESC, Datum DESC",
        "SELECT Maschine, Datum FROM WIFI_CHECK WHERE rtrim(Maschine, ' ') >= '' COLLATE NOCASE "
        "ORDER BY rtrim(Maschine, ' ') COLLATE NOCASE DESC, julianday(Datum) DESC LIMIT 1"};
    static const Texts fleetMachineBefore{
        "FleetMachineBefore",
        "SELECT TOP (1) Maschine, Datum FROM WIFI_CHECK WHERE Maschine < ? ORDER BY Maschine DESC, Datum DESC",
        "SELECT Maschine, Datum FROM WIFI_CHECK WHERE rtrim(Maschine, ' ') < rtrim(?, ' ') COLLATE NOCASE "
        "ORDER BY rtrim(Maschine, ' ') COLLATE NOCASE DESC, julianday(Datum) DESC LIMIT 1"};
    static const Texts fleetCountSince{
        "FleetCountSince",
        "SELECT count(*) AS N FROM WIFI_CHECK WHERE Maschine = ? AND Datum >= ?",
        "SELECT count(*) AS N FROM WIFI_CHECK WHERE rtrim(Maschine, ' ') = rtrim(?, ' ') COLLATE NOCASE "
        "AND julianday(Datum) >= julianday(?)"};
    static const Texts scrapSum{
        "ScrapSum", "SELECT SUM(Menge) AS S_Menge FROM Verschrottung WHERE FertigungsauftragNr = ?",
        "SELECT " + int32("S_Menge") + " AS S_Menge FROM (SELECT SUM(Menge) AS S_Menge FROM Verschrottung "
            + "WHERE rtrim(FertigungsauftragNr, ' ') = rtrim(?, ' ') COLLATE NOCASE)"};
    // The minute is bound as ISO text; julianday() reads both forms of Starttermin and keeps
    // fractions of a second.
    static const Texts maintenanceDue{
        "MaintenanceDue",
        "SELECT * FROM Wartungen WHERE Nummer = ? AND Wartungstyp = 'M' AND abgeschlossen = 0 "
        "AND Starttermin < ? ORDER BY abgeschlossen, Starttermin",
        "SELECT * FROM Wartungen WHERE rtrim(Nummer, ' ') = rtrim(?, ' ') COLLATE NOCASE "
        "AND rtrim(Wartungstyp, ' ') = 'M' COLLATE NOCASE AND abgeschlossen = 0 "
        "AND julianday(Starttermin) < julianday(?) ORDER BY abgeschlossen, julianday(Starttermin)"};
    static const Texts workerByPin{
        "WorkerByPin", "SELECT * FROM Mitarbeiter WHERE PIN = ?",
        "SELECT * FROM Mitarbeiter WHERE rtrim(PIN, ' ') = rtrim(?, ' ') COLLATE NOCASE"};
    static const Texts emailRowUpdate{
        "EmailRowUpdate",
        "UPDATE email_server SET Empfaenger = ?, Absender = ?, V_User = ?, V_Computer = ?, Betreff = ?, "
        "V_Message = ? WHERE sql_id = 123",
        "UPDATE email_server SET Empfaenger = ?, Absender = ?, V_User = ?, V_Computer = ?, Betreff = ?, "
        "V_Message = ? WHERE sql_id = 123"};
    static const Texts emailRowInsert{
        "EmailRowInsert",
        "INSERT INTO email_server (Empfaenger, Absender, V_User, V_Computer, Betreff, V_Message) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        "INSERT INTO email_server (Empfaenger, Absender, V_User, V_Computer, Betreff, V_Message) "
        "VALUES (?, ?, ?, ?, ?, ?)"};
    static const Texts emailRowExists{"EmailRowExists", "SELECT count(*) AS N FROM email_server WHERE sql_id = 123",
                                      "SELECT count(*) AS N FROM email_server WHERE sql_id = 123"};

    // A request whose write had no answer is looked for by what it holds, the minute of the
    // request included (in V_Message): in row 123 after the UPDATE, in a new row after the INSERT.
    static const Texts emailRowWritten{
        "EmailRowWritten",
        "SELECT count(*) AS N FROM email_server WHERE Empfaenger = ? AND Absender = ? AND V_User = ? "
        "AND V_Computer = ? AND Betreff = ? AND V_Message = ?",
        "SELECT count(*) AS N FROM email_server WHERE rtrim(Empfaenger, ' ') = rtrim(?, ' ') COLLATE NOCASE "
        "AND rtrim(Absender, ' ') = rtrim(?, ' ') COLLATE NOCASE AND rtrim(V_User, ' ') = rtrim(?, ' ') COLLATE NOCASE "
        "AND rtrim(V_Computer, ' ') = rtrim(?, ' ') COLLATE NOCASE AND rtrim(Betreff, ' ') = rtrim(?, ' ') COLLATE NOCASE "
        "AND rtrim(V_Message, ' ') = rtrim(?, ' ') COLLATE NOCASE"};

    switch (statement) {
    case Stmt::HeartbeatInsert: return heartbeatInsert;
    case Stmt::OrderRow: return orderRow;
    case Stmt::OrderLog: return orderLog;
    case Stmt::MachineLog: return machineLog;
    case Stmt::MachineState: return machineState;
    case Stmt::ArchiveSums: return archiveSums;
    case Stmt::ArchiveLastTwo: return archiveLastTwo;
    case Stmt::ArticleSheet: return articleSheet;
    case Stmt::Drawing: return drawing;
    case Stmt::ArticleSheetHash: return articleSheetHash;
    case Stmt::DrawingHash: return drawingHash;
    case Stmt::MachineList: return machineList;
    case Stmt::FleetLastMachine: return fleetLastMachine;
    case Stmt::FleetMachineBefore: return fleetMachineBefore;
    case Stmt::FleetCountSince: return fleetCountSince;
    case Stmt::ScrapSum: return scrapSum;
    case Stmt::MaintenanceDue: return maintenanceDue;
    case Stmt::WorkerByPin: return workerByPin;
    case Stmt::EmailRowUpdate: return emailRowUpdate;
    case Stmt::EmailRowInsert: return emailRowInsert;
    case Stmt::EmailRowExists: return emailRowExists;
    case Stmt::EmailRowWritten: return emailRowWritten;
    }
    throw DbError(QStringLiteral("Unbekannte Datenbankanweisung ") + QString::number(int(statement)));
}

} // namespace

QString statementText(Stmt statement, Dialect dialect)
{
    const Texts &t = texts(statement);
    const QString &text = dialect == Dialect::MsSql ? t.tsql : t.sqlite;
    if (text.isEmpty())
        throw DbError(QStringLiteral("Datenbankanweisung ") + QString::fromUtf8(t.name)
                      + (dialect == Dialect::MsSql ? QStringLiteral(" gibt es für SQL Server nicht")
                                                   : QStringLiteral(" gibt es für SQLite nicht")));
    return text;
}

bool hasStatementText(Stmt statement, Dialect dialect)
{
    const Texts &t = texts(statement);
    return !(dialect == Dialect::MsSql ? t.tsql : t.sqlite).isEmpty();
}

const char *statementName(Stmt statement)
{
    return texts(statement).name;
}

} // namespace quenlo::db
