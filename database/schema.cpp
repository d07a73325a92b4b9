#include "database/schema.h"

#include "database/dberror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace quenlo::db {

// Date-times are TEXT holding local ISO-8601 ("YYYY-MM-DD HH:MM:SS"), as files written with the
// sqlite3 shell hold them; the statements order them by value, so ' ' and 'T' both do. Whole
// numbers are INTEGER, quantities REAL, documents BLOB. Colours (Farbe, SCH_C*) are INTEGER:
// the ARGB markers are stored as the signed 32-bit number a SQL Server int column holds.
//
// Key columns are COLLATE NOCASE, so that other tools' plain "=" on these files matches as on
// SQL Server too. The terminal's statements compare rtrim(key, ' ') COLLATE NOCASE and order
// by julianday(time) (statements.cpp); the indexes hold exactly those expressions, since
// SQLite uses an index on an expression only for that same expression.
//
// A table, one statement per table and index, kept whole so that it reads as the schema does.
QStringList sqliteSchemaMde()
{
    return {
        QStringLiteral("CREATE TABLE INFO ("
                       "Maschine INTEGER NOT NULL, "
                       "Maschinen_Nr TEXT COLLATE NOCASE, "
                       "Maschinengruppe TEXT, "
                       "IP_Adresse TEXT, "
                       "Auftrag_Nr TEXT COLLATE NOCASE, "
                       "Ablieferung TEXT, "
                       "Zaehler_Prod INTEGER, "
                       "Zaehler_Ruest INTEGER, "
                       "Schrott INTEGER, "
                       "Zeit_Prod INTEGER, "
                       "Status INTEGER, "
                       "Kuerzel TEXT, "
                       "Zustand TEXT, "
                       "SCH1 INTEGER, SCH2 INTEGER, SCH3 INTEGER, "
                       "SCH_C1 INTEGER, SCH_C2 INTEGER, SCH_C3 INTEGER, "
                       "Farbe INTEGER, "
                       "aktiv INTEGER, "
                       "BinaerDatei BLOB, "
                       "Binaerpdf BLOB)"),
        QStringLiteral("CREATE TABLE Fertigungsauftraege ("
                       "fertigungsauftragNr TEXT NOT NULL COLLATE NOCASE, "
                       "Sec_Stueck INTEGER, "
                       "sensibel INTEGER, "
                       "Menge_Ist REAL, "
                       "Mat_Nr TEXT)"),
        QStringLiteral("CREATE TABLE WIFI_CHECK ("
                       "sql_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "Datum TEXT, "
                       "Maschine TEXT COLLATE NOCASE, "
                       "Status TEXT, "
                       "Aufruf TEXT)"),
        QStringLiteral("CREATE TABLE Stoergruende_Protokoll ("
                       "sql_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "FA_NR TEXT COLLATE NOCASE, "
                       "Maschine INTEGER, "
                       "Start TEXT, "
                       "Ende TEXT)"),
        QStringLiteral("CREATE TABLE Maschinenzustand ("
                       "SQL_Id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "Maschine INTEGER, "
                       "KDatum TEXT)"),
        QStringLiteral("CREATE TABLE Archiv ("
                       "Auftrag_Nr TEXT COLLATE NOCASE, "
                       "Zaehler_Prod INTEGER, "
                       "Zaehler_Ruest INTEGER, "
                       "Schrott INTEGER, "
                       "Zeit_Prod INTEGER, "
                       "Ablieferung TEXT, "
                       "Datum_Ende TEXT)"),
        // The order row looks a machine up by its number, then joins the order.
        QStringLiteral("CREATE INDEX IX_INFO_Maschinen_Nr ON INFO (rtrim(Maschinen_Nr, ' ') COLLATE NOCASE)"),
        QStringLiteral("CREATE INDEX IX_Fertigungsauftraege_Nr ON Fertigungsauftraege "
                       "(rtrim(fertigungsauftragNr, ' ') COLLATE NOCASE)"),
        // The fleet report: machine numbers one after the other, then each one's newest
        // heartbeat and its last hour. The columns themselves close the index, so that no
        // statement of the report reads a table row (SQLite takes an index on expressions as
        // covering only when it holds the columns too).
        QStringLiteral("CREATE INDEX IX_WIFI_CHECK_Maschine_Datum ON WIFI_CHECK "
                       "(rtrim(Maschine, ' ') COLLATE NOCASE, julianday(Datum), Maschine, Datum)"),
        // Newest log entry of an order on a machine, and of the machine alone: both read
        // backwards along (Start, sql_id) without sorting.
        QStringLiteral("CREATE INDEX IX_Stoergruende_Maschine_FA ON Stoergruende_Protokoll "
                       "(Maschine, rtrim(FA_NR, ' ') COLLATE NOCASE, julianday(Start), sql_id)"),
        QStringLiteral("CREATE INDEX IX_Stoergruende_Maschine ON Stoergruende_Protokoll "
                       "(Maschine, julianday(Start), sql_id)"),
        QStringLiteral("CREATE INDEX IX_Maschinenzustand_Maschine ON Maschinenzustand (Maschine, SQL_Id)"),
        QStringLiteral("CREATE INDEX IX_Archiv_Auftrag ON Archiv "
                       "(rtrim(Auftrag_Nr, ' ') COLLATE NOCASE, julianday(Ablieferung))"),
    };
}

QStringList sqliteSchemaKorvanex()
{
    return {
        QStringLiteral("CREATE TABLE Verschrottung ("
                       "FertigungsauftragNr TEXT COLLATE NOCASE, "
                       "Menge INTEGER)"),
        QStringLiteral("CREATE TABLE Wartungen ("
                       "Nummer TEXT COLLATE NOCASE, "
                       "Wartungstyp TEXT COLLATE NOCASE, "
                       "abgeschlossen INTEGER, "
                       "Starttermin TEXT)"),
        QStringLiteral("CREATE TABLE Mitarbeiter ("
                       "PIN TEXT COLLATE NOCASE, "
                       "Vorname TEXT, "
                       "Nachname TEXT)"),
        // AUTOINCREMENT: a queue row inserted when row 123 is missing must never take the
        // number of a row the mail service has already deleted.
        QStringLiteral("CREATE TABLE email_server ("
                       "sql_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                       "Empfaenger TEXT, "
                       "Absender TEXT, "
                       "V_User TEXT, "
                       "V_Computer TEXT, "
                       "Betreff TEXT, "
                       "V_Message TEXT)"),
        QStringLiteral("CREATE INDEX IX_Verschrottung_FA ON Verschrottung "
                       "(rtrim(FertigungsauftragNr, ' ') COLLATE NOCASE)"),
        // Equality on the first three columns leaves the rows in Starttermin order.
        QStringLiteral("CREATE INDEX IX_Wartungen_Faellig ON Wartungen (rtrim(Nummer, ' ') COLLATE NOCASE, "
                       "rtrim(Wartungstyp, ' ') COLLATE NOCASE, abgeschlossen, julianday(Starttermin))"),
        QStringLiteral("CREATE INDEX IX_Mitarbeiter_PIN ON Mitarbeiter (rtrim(PIN, ' ') COLLATE NOCASE)"),
    };
}

namespace {

void removeExisting(const QString &path)
{
    // A journal left by a crashed writer would be replayed into the new file.
    for (const QString &suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile f(path + suffix);
        if (f.exists() && !f.remove())
            throw DbError(QStringLiteral("Datei %1 kann nicht ersetzt werden: %2").arg(f.fileName(), f.errorString()));
    }
}

void createFile(const QString &path, const QStringList &statements)
{
    removeExisting(path);
    const QString name = QStringLiteral("quenlo-schema-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            failure = QStringLiteral("Datenbank %1 kann nicht angelegt werden: %2").arg(path, db.lastError().text());
        } else {
            // One transaction: either the whole schema or no table at all.
            db.transaction();
            QSqlQuery q(db);
            for (const QString &sql : statements) {
                if (!q.exec(sql)) {
                    failure = QStringLiteral("Tabellen in %1 können nicht angelegt werden: %2 (%3)")
                                  .arg(path, q.lastError().text(), sql);
                    break;
                }
            }
            q.finish();
            if (failure.isEmpty() && !db.commit())
                failure = QStringLiteral("Tabellen in %1 können nicht angelegt werden: %2").arg(path, db.lastError().text());
            if (!failure.isEmpty())
                db.rollback();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (!failure.isEmpty()) {
        QFile::remove(path);
        throw DbError(failure);
    }
}

} // namespace

QString machineNumberProblem(const QString &machine)
{
    if (machine.size() <= kMachineNumberLength)
        return {};
    return QStringLiteral("Die Maschinennummer \"%1\" ist länger als %2 Zeichen und kann keine Maschine der "
                          "Datenbank bezeichnen. Bitte die Maschine neu wählen.")
        .arg(machine)
        .arg(kMachineNumberLength);
}

void createSqliteDatabases(const QString &folder)
{
    if (folder.isEmpty())
        throw DbError(QStringLiteral("Kein Ordner für die Datenbanken angegeben"));
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        throw DbError(QStringLiteral("Ordner %1 kann nicht angelegt werden").arg(QDir::toNativeSeparators(folder)));
    createFile(dir.absoluteFilePath(QStringLiteral("MDE.sqlite")), sqliteSchemaMde());
    createFile(dir.absoluteFilePath(QStringLiteral("KORVANEX.sqlite")), sqliteSchemaKorvanex());
}

} // namespace quenlo::db
