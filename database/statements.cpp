#include "database/statements.h"

#include "database/dberror.h"

namespace quenlo::db {

namespace {

struct Texts {
    const char *name;
    const char *tsql;
    const char *sqlite;
};

// The order row names its INFO columns: INFO.* would drag both document BLOBs along on
// every refresh.
constexpr char kOrderRow[] =
    "SELECT INFO.Maschinen_Nr, INFO.Maschine, INFO.Auftrag_Nr, INFO.Status, INFO.Kuerzel, "
    "INFO.Zustand, INFO.SCH1, INFO.SCH2, INFO.SCH3, INFO.SCH_C1, INFO.SCH_C2, INFO.SCH_C3, "
    "INFO.Farbe, INFO.aktiv, INFO.Zaehler_Prod, INFO.Zaehler_Ruest, INFO.Schrott, INFO.Zeit_Prod, "
    "INFO.Ablieferung, INFO.Ablieferung AS IAblieferung, INFO.Zaehler_Prod AS ZProd, "
    "Fertigungsauftraege.Sec_Stueck, Fertigungsauftraege.sensibel AS sensibel, "
    "Fertigungsauftraege.Menge_Ist AS GMenge, Fertigungsauftraege.Mat_Nr "
    "FROM INFO, Fertigungsauftraege "
    "WHERE Fertigungsauftraege.fertigungsauftragNr = INFO.Auftrag_Nr AND INFO.Maschinen_Nr = ? "
    "ORDER BY INFO.Maschine";

const Texts &texts(Stmt statement)
{
    static const Texts heartbeatInsert{
        "HeartbeatInsert",
        "INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) VALUES (?, ?, ?, ?)",
        "INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) VALUES (?, ?, ?, ?)"};
    static const Texts orderRow{"OrderRow", kOrderRow, kOrderRow};
    static const Texts orderLog{
        "OrderLog",
        "SELECT TOP (1) * FROM Stoergruende_Protokoll WHERE FA_NR = ? AND FA_NR <> '1' AND Maschine = ? "
        "ORDER BY Start DESC, sql_id DESC",
        "SELECT * FROM Stoergruende_Protokoll WHERE FA_NR = ? AND FA_NR <> '1' AND Maschine = ? "
        "ORDER BY Start DESC, sql_id DESC LIMIT 1"};
    static const Texts machineLog{
        "MachineLog",
        "SELECT TOP (1) * FROM Stoergruende_Protokoll WHERE Maschine = ? ORDER BY Start DESC, sql_id DESC",
        "SELECT * FROM Stoergruende_Protokoll WHERE Maschine = ? ORDER BY Start DESC, sql_id DESC LIMIT 1"};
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
        "SELECT SUM(Zaehler_Prod) AS Z_Sum, SUM(Zaehler_Ruest) AS Z_Ruest, SUM(Zeit_Prod) AS Z_Prod, "
        "SUM(CAST(strftime('%s', Datum_Ende) AS INTEGER) - CAST(strftime('%s', Ablieferung) AS INTEGER)) AS Dauer "
        "FROM Archiv WHERE Auftrag_Nr = ?"};
    static const Texts archiveLastTwo{
        "ArchiveLastTwo",
        "SELECT TOP (2) * FROM Archiv WHERE Auftrag_Nr = ? ORDER BY Ablieferung DESC",
        "SELECT * FROM Archiv WHERE Auftrag_Nr = ? ORDER BY Ablieferung DESC LIMIT 2"};
    static const Texts articleSheet{"ArticleSheet", "SELECT BinaerDatei FROM INFO WHERE Maschinen_Nr = ?",
                                    "SELECT BinaerDatei FROM INFO WHERE Maschinen_Nr = ?"};
    static const Texts drawing{"Drawing", "SELECT Binaerpdf FROM INFO WHERE Maschinen_Nr = ?",
                               "SELECT Binaerpdf FROM INFO WHERE Maschinen_Nr = ?"};
    // len() ignores trailing blanks and gives NULL for NULL; so does length(rtrim(x, ' ')).
    static const Texts machineList{
        "MachineList",
        "SELECT Maschinen_Nr, Maschinengruppe FROM INFO WHERE len(IP_Adresse) > 0 ORDER BY Maschinen_Nr",
        "SELECT Maschinen_Nr, Maschinengruppe FROM INFO WHERE length(rtrim(IP_Adresse, ' ')) > 0 "
        "ORDER BY Maschinen_Nr"};
    static const Texts scrapSum{"ScrapSum",
                                "SELECT SUM(Menge) AS S_Menge FROM Verschrottung WHERE FertigungsauftragNr = ?",
                                "SELECT SUM(Menge) AS S_Menge FROM Verschrottung WHERE FertigungsauftragNr = ?"};
    // SQLite keeps Starttermin as text, written with ' ' or 'T'; datetime() reads both. It drops
    // fractions of a second, which cannot change a comparison against a whole minute.
    static const Texts maintenanceDue{
        "MaintenanceDue",
        "SELECT * FROM Wartungen WHERE Nummer = ? AND Wartungstyp = 'M' AND abgeschlossen = 0 "
        "AND Starttermin < ? ORDER BY abgeschlossen, Starttermin",
        "SELECT * FROM Wartungen WHERE Nummer = ? AND Wartungstyp = 'M' AND abgeschlossen = 0 "
        "AND datetime(Starttermin) < datetime(?) ORDER BY abgeschlossen, Starttermin"};
    static const Texts workerByPin{"WorkerByPin", "SELECT * FROM Mitarbeiter WHERE PIN = ?",
                                   "SELECT * FROM Mitarbeiter WHERE PIN = ?"};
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
    case Stmt::MachineList: return machineList;
    case Stmt::ScrapSum: return scrapSum;
    case Stmt::MaintenanceDue: return maintenanceDue;
    case Stmt::WorkerByPin: return workerByPin;
    case Stmt::EmailRowUpdate: return emailRowUpdate;
    case Stmt::EmailRowInsert: return emailRowInsert;
    }
    throw DbError(QStringLiteral("Unbekannte Datenbankanweisung ") + QString::number(int(statement)));
}

} // namespace

QString statementText(Stmt statement, Dialect dialect)
{
    const Texts &t = texts(statement);
    return QString::fromUtf8(dialect == Dialect::MsSql ? t.tsql : t.sqlite);
}

const char *statementName(Stmt statement)
{
    return texts(statement).name;
}

} // namespace quenlo::db
