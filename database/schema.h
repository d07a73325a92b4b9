#pragma once
// Table definitions of the embedded SQLite databases (MDE.sqlite, KORVANEX.sqlite), with
// the indexes the terminal's statements need. The T-SQL equivalent is database/schema_mssql.sql.
#include <QString>
#include <QStringList>

class QSqlDatabase;

namespace quenlo::db {

QStringList sqliteSchemaMde();       // CREATE TABLE / CREATE INDEX statements of MDE
QStringList sqliteSchemaKorvanex();  // ... of KORVANEX

// Creates the folder and both files with empty tables (existing files are replaced).
// Throws DbError. Used by the demo builder and by test fixtures.
void createSqliteDatabases(const QString &folder);

// The machine number is a key of INFO.Maschinen_Nr, WIFI_CHECK.Maschine and Wartungen.Nummer,
// all nvarchar(20) on SQL Server.
constexpr int kMachineNumberLength = 20;

// Empty when the machine number can be a key; else the message that says why not.
QString machineNumberProblem(const QString &machine);

} // namespace quenlo::db
