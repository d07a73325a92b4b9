#pragma once
// Every statement the terminal issues, in one place, as a T-SQL text and a SQLite text.
// Parameters are positional (?) and listed per statement; no value is ever spliced in.
#include "database/connection.h"

#include <QString>

namespace quenlo::db {

enum class Stmt {
    // MDE
    HeartbeatInsert,   // (Datum, Maschine, Status, Aufruf)            -> WIFI_CHECK
    OrderRow,          // (Maschinen_Nr)   INFO joined with Fertigungsauftraege, by INFO.Maschine
    OrderLog,          // (FA_NR, Maschine int)  newest Stoergruende_Protokoll row of the order
    MachineLog,        // (Maschine int)         newest Stoergruende_Protokoll row of the machine
    MachineState,      // (Maschine int)         Maschinenzustand row with the largest SQL_Id
    ArchiveSums,       // (Auftrag_Nr)           Z_Sum, Z_Ruest, Z_Prod, Dauer
    ArchiveLastTwo,    // (Auftrag_Nr)           two newest Archiv rows by Ablieferung
    ArticleSheet,      // (Maschinen_Nr)         BinaerDatei of the machine's INFO rows
    Drawing,           // (Maschinen_Nr)         Binaerpdf of the machine's INFO rows
    ArticleSheetHash,  // (Maschinen_Nr)         Laenge, Hash: DATALENGTH and SHA-256 of BinaerDatei; SQL Server only
    DrawingHash,       // (Maschinen_Nr)         Laenge, Hash of Binaerpdf; SQL Server only
    MachineList,       // ()                     Maschinen_Nr, Maschinengruppe where len(IP_Adresse) > 0
    FleetLastMachine,  // ()                     Maschine, Datum: the highest machine number in WIFI_CHECK, its newest row
    FleetMachineBefore, // (Maschine)            Maschine, Datum: the next lower number, its newest row (none: no row)
    FleetCountSince,   // (Maschine, Datum bound typed)  N: the machine's heartbeats since then
    // KORVANEX
    ScrapSum,          // (FertigungsauftragNr)  S_Menge
    MaintenanceDue,    // (Nummer, Starttermin bound typed: now cut to the minute)
    WorkerByPin,       // (PIN)
    EmailRowUpdate,    // (Empfaenger, Absender, V_User, V_Computer, Betreff, V_Message) where sql_id = 123
    EmailRowInsert,    // (Empfaenger, Absender, V_User, V_Computer, Betreff, V_Message)
    EmailRowExists,    // ()                     N: the number of rows with sql_id = 123
    EmailRowWritten,   // (the six values of EmailRowInsert)  N: rows holding exactly these
};

// Throws DbError for a statement the dialect has no text for (the document hashes on SQLite).
QString statementText(Stmt statement, Dialect dialect);
bool hasStatementText(Stmt statement, Dialect dialect);
const char *statementName(Stmt statement);

} // namespace quenlo::db
