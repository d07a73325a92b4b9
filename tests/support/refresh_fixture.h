/*
 * Sets up two SQLite databases in a folder, fills them with rows that belong together, and reads
 * them back for checks. Each add function lays the caller's values over a set of defaults and
 * passes the result to insert(), which builds the statement and runs it through exec() on the
 * fixture's own connection. databases() gives the code under test a separate access to the same
 * files. finalValues() serves the other end: it reduces a list of screen writes to the values that
 * remain.
 */
#pragma once
// A small plant in real SQLite files for the refresh tests and the refresh benchmark: both
// databases made by the shared table definitions, rows added with bound values only.
// Header-only, so that the benchmark can use it without linking the test support library.
#include "dashboard/elementwrite.h"
#include "database/executor.h"
#include "database/schema.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <stdexcept>

namespace quenlo::test {

// The fixed "now" of the refresh fixtures: the plant's times are set around it.
inline QDateTime plantNow()
{
    // No time zone is given, so this is local time. The default rows start before it: the open log
    // entry at 08:00, the machine state at 10:00.
    return QDateTime(QDate(2026, 3, 12), QTime(10, 23, 34, 500));
}

// Unlike a key left out of the map, this keeps the column in the INSERT and stores NULL there,
// also over a default.
inline QVariant nullValue() { return QVariant(); }

// Owns two named Qt connections, which live as long as the object and, by Qt's rule, belong to the
// thread that made it. The files stay in the folder after destruction. Failing SQL throws
// std::runtime_error, so a test cannot go on with half its rows.
class RefreshPlant
{
public:
    enum class Db { Mde, Korvanex };

    // Creates MDE.sqlite and KORVANEX.sqlite in folder with empty tables.
    explicit RefreshPlant(const QString &folder) : m_folder(folder)
    {
        // This must come before the connections open: SQLite would create a missing file by
        // itself, but without tables.
        db::createSqliteDatabases(folder);
        static QAtomicInt counter;
        // Connection names are global to the process, and adding one twice replaces the first. The
        // counter keeps plants that exist side by side apart: "refresh-plant-0-MDE", then
        // "refresh-plant-1-MDE".
        const QString prefix = QStringLiteral("refresh-plant-%1").arg(counter.fetchAndAddRelaxed(1));
        m_names = {prefix + QStringLiteral("-MDE"), prefix + QStringLiteral("-KORVANEX")};
        const QStringList files = {QStringLiteral("/MDE.sqlite"), QStringLiteral("/KORVANEX.sqlite")};
        for (int i = 0; i < 2; ++i) {
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_names[i]);
            d.setDatabaseName(folder + files[i]);
            if (!d.open())
                throw std::runtime_error(d.lastError().text().toStdString());
        }
    }
    ~RefreshPlant()
    {
        for (const QString &name : m_names) {
            // The temporary handle is gone at the end of this statement, as removeDatabase() wants
            // no handle left in use. Copies obtained from handle() must be gone by then too.
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
    // A copy would remove the same two connections a second time.
    RefreshPlant(const RefreshPlant &) = delete;
    RefreshPlant &operator=(const RefreshPlant &) = delete;

    QString folder() const { return m_folder; }
    // With false, Qt does not reopen a closed connection. After removeFile(), exec() therefore
    // throws instead of silently creating an empty database file again.
    QSqlDatabase handle(Db which) const { return QSqlDatabase::database(m_names[which == Db::Mde ? 0 : 1], false); }

    // Deletes a database file as someone at the plant might. The fixture's own connection to
    // it closes first: Windows deletes no file that is open.
    bool removeFile(Db which)
    {
        handle(which).close();
        return QFile::remove(m_folder + (which == Db::Mde ? QStringLiteral("/MDE.sqlite") : QStringLiteral("/KORVANEX.sqlite")));
    }

    // Databases of the terminal configured for this plant (embedded dialect, server = folder).
    std::unique_ptr<db::Databases> databases() const
    {
        static QAtomicInt counter;
        auto dbs = std::make_unique<db::Databases>(
            QStringLiteral("refresh-terminal-%1").arg(counter.fetchAndAddRelaxed(1)));
        configure(*dbs);
        return dbs;
    }
    void configure(db::Databases &dbs) const
    {
        dbs.settings.dialect = db::Dialect::Sqlite;
        dbs.settings.server = m_folder;
        // Comes last, once both settings are in place.
        dbs.applySettings();
    }

    // Rows of the reference order FA-4711 on machine C05 (INFO.Maschine 5); every value can be
    // overridden, a QVariant() stores NULL.
    static QVariantMap infoDefaults()
    {
        // FA-4711, 5 and C05 recur in the other defaults and tie the rows together, so a change
        // here must be made there as well. 0xFF00FF00 is 4278255360, too large for an int, hence
        // the qint64.
        return {{QStringLiteral("Maschinen_Nr"), QStringLiteral("C05")},
                {QStringLiteral("Maschinengruppe"), QStringLiteral("Drehen")},
                {QStringLiteral("IP_Adresse"), QStringLiteral("10.0.0.5")},
                {QStringLiteral("Auftrag_Nr"), QStringLiteral("FA-4711")},
                {QStringLiteral("Maschine"), 5},
                {QStringLiteral("Ablieferung"), QStringLiteral("2026-03-12 06:00:00")},
                {QStringLiteral("Zaehler_Prod"), 400},
                {QStringLiteral("Zaehler_Ruest"), 10},
                {QStringLiteral("Schrott"), 5},
                {QStringLiteral("Zeit_Prod"), 7200},
                {QStringLiteral("Status"), 1},
                {QStringLiteral("Kuerzel"), QStringLiteral("P")},
                {QStringLiteral("Zustand"), QStringLiteral("Produktion")},
                {QStringLiteral("SCH1"), 1},
                {QStringLiteral("SCH2"), 0},
                {QStringLiteral("SCH3"), 1},
                {QStringLiteral("SCH_C1"), qint64(0xFF00FF00)},
                {QStringLiteral("SCH_C2"), nullValue()},
                {QStringLiteral("SCH_C3"), nullValue()},
                {QStringLiteral("Farbe"), 65280},
                {QStringLiteral("aktiv"), 1}};
    }
    static QVariantMap orderDefaults()
    {
        // The key starts with a small f here but with a capital F in scrapDefaults(). Map keys are
        // case-sensitive, so an override must use the spelling of its table's defaults.
        return {{QStringLiteral("fertigungsauftragNr"), QStringLiteral("FA-4711")},
                {QStringLiteral("Sec_Stueck"), 30},
                {QStringLiteral("sensibel"), 1},
                {QStringLiteral("Menge_Ist"), 5000.0},
                {QStringLiteral("Mat_Nr"), QStringLiteral("ART-0815")}};
    }
    static QVariantMap logDefaults()
    {
        return {{QStringLiteral("FA_NR"), QStringLiteral("FA-4711")},
                {QStringLiteral("Maschine"), 5},
                {QStringLiteral("Start"), QStringLiteral("2026-03-12 08:00:00")},
                {QStringLiteral("Ende"), nullValue()}};
    }
    static QVariantMap machineStateDefaults()
    {
        return {{QStringLiteral("Maschine"), 5}, {QStringLiteral("KDatum"), QStringLiteral("2026-03-12 10:00:00")}};
    }
    static QVariantMap archiveDefaults()
    {
        // Ends at 06:00, the Ablieferung of infoDefaults(), so the archived shift and the running
        // one meet without a gap.
        return {{QStringLiteral("Auftrag_Nr"), QStringLiteral("FA-4711")},
                {QStringLiteral("Ablieferung"), QStringLiteral("2026-03-11 22:00:00")},
                {QStringLiteral("Datum_Ende"), QStringLiteral("2026-03-12 06:00:00")},
                {QStringLiteral("Zaehler_Prod"), 900},
                {QStringLiteral("Zaehler_Ruest"), 0},
                {QStringLiteral("Schrott"), 12},
                {QStringLiteral("Zeit_Prod"), 27000}};
    }
    static QVariantMap scrapDefaults()
    {
        return {{QStringLiteral("FertigungsauftragNr"), QStringLiteral("FA-4711")}, {QStringLiteral("Menge"), 15}};
    }
    static QVariantMap maintenanceDefaults()
    {
        return {{QStringLiteral("Nummer"), QStringLiteral("C05")},
                {QStringLiteral("Wartungstyp"), QStringLiteral("M")},
                {QStringLiteral("abgeschlossen"), 0},
                {QStringLiteral("Starttermin"), QStringLiteral("2026-03-12 09:00:00")}};
    }

    void addInfo(const QVariantMap &values = {}) { insert(Db::Mde, QStringLiteral("INFO"), merged(infoDefaults(), values)); }
    void addOrder(const QVariantMap &values = {})
    {
        insert(Db::Mde, QStringLiteral("Fertigungsauftraege"), merged(orderDefaults(), values));
    }
    void addLog(const QVariantMap &values = {})
    {
        insert(Db::Mde, QStringLiteral("Stoergruende_Protokoll"), merged(logDefaults(), values));
    }
    void addMachineState(const QVariantMap &values = {})
    {
        insert(Db::Mde, QStringLiteral("Maschinenzustand"), merged(machineStateDefaults(), values));
    }
    void addArchive(const QVariantMap &values = {}) { insert(Db::Mde, QStringLiteral("Archiv"), merged(archiveDefaults(), values)); }
    void addScrap(const QVariantMap &values = {})
    {
        insert(Db::Korvanex, QStringLiteral("Verschrottung"), merged(scrapDefaults(), values));
    }
    void addMaintenance(const QVariantMap &values = {})
    {
        insert(Db::Korvanex, QStringLiteral("Wartungen"), merged(maintenanceDefaults(), values));
    }

    // The reference machine C05 with its order FA-4711 running for a day: two archived
    // shifts, two scrap bookings, an open state-log entry and a current machine state; and a
    // neighbour C06 whose rows must never show on C05.
    void addReferencePlant()
    {
        addInfo();
        addOrder();
        addLog({{QStringLiteral("Start"), QStringLiteral("2026-03-12 06:30:00")},
                {QStringLiteral("Ende"), QStringLiteral("2026-03-12 07:10:00")}});
        addLog();
        // The older state goes in first, so machine 5 has two rows and the one from 10:00 is the
        // current one.
        addMachineState({{QStringLiteral("KDatum"), QStringLiteral("2026-03-12 09:00:00")}});
        addMachineState();
        // This shift ends at 22:00, where the default one begins. Together the two hold 1700 for
        // Zaehler_Prod and 20 for Schrott; the scrap bookings below add up to 25.
        addArchive({{QStringLiteral("Ablieferung"), QStringLiteral("2026-03-11 14:00:00")},
                    {QStringLiteral("Datum_Ende"), QStringLiteral("2026-03-11 22:00:00")},
                    {QStringLiteral("Zaehler_Prod"), 800},
                    {QStringLiteral("Zaehler_Ruest"), 20},
                    {QStringLiteral("Schrott"), 8},
                    {QStringLiteral("Zeit_Prod"), 25000}});
        addArchive();
        addScrap();
        addScrap({{QStringLiteral("Menge"), 10}});

        // Values not overridden are the same as on C05, so a mix-up shows only in those given
        // here. The neighbour's log, state and archive rows start later than C05's: a query for
        // the latest row that forgets to filter picks C06.
        addInfo({{QStringLiteral("Maschinen_Nr"), QStringLiteral("C06")},
                 {QStringLiteral("Maschine"), 6},
                 {QStringLiteral("Auftrag_Nr"), QStringLiteral("FA-4712")},
                 {QStringLiteral("Farbe"), 255}});
        addOrder({{QStringLiteral("fertigungsauftragNr"), QStringLiteral("FA-4712")},
                  {QStringLiteral("Mat_Nr"), QStringLiteral("ART-9999")}});
        addLog({{QStringLiteral("FA_NR"), QStringLiteral("FA-4712")},
                {QStringLiteral("Maschine"), 6},
                {QStringLiteral("Start"), QStringLiteral("2026-03-12 10:20:00")}});
        addMachineState({{QStringLiteral("Maschine"), 6}, {QStringLiteral("KDatum"), QStringLiteral("2026-03-12 10:23:00")}});
        addArchive({{QStringLiteral("Auftrag_Nr"), QStringLiteral("FA-4712")},
                    {QStringLiteral("Ablieferung"), QStringLiteral("2026-03-12 02:00:00")}});
        // With this row let in by mistake, the scrap total would be 124 instead of 25.
        addScrap({{QStringLiteral("FertigungsauftragNr"), QStringLiteral("FA-4712")}, {QStringLiteral("Menge"), 99}});
        // The only maintenance row of the reference plant, so any maintenance shown on C05 is
        // wrong.
        addMaintenance({{QStringLiteral("Nummer"), QStringLiteral("C06")}});
    }

    void insert(Db which, const QString &table, const QVariantMap &row)
    {
        QStringList marks;
        for (qsizetype i = 0; i < row.size(); ++i)
            marks << QStringLiteral("?");
        // Names cannot be bound, so table and columns go in as text and must be the test's own
        // constants. keys() and values() run in the same sorted order, which pairs each mark with
        // its column: "INSERT INTO Verschrottung (FertigungsauftragNr, Menge) VALUES (?, ?)". An
        // empty row is not valid SQL and makes exec() throw.
        exec(which,
             QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                 .arg(table, row.keys().join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
             row.values());
    }

    // Runs SQL on the plant's own connection; values only as bound parameters.
    QList<QVariantList> exec(Db which, const QString &sql, const QVariantList &params = {}) const
    {
        QSqlQuery q(handle(which));
        if (!q.prepare(sql))
            throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
        // Values are bound by position, so params must follow the order of the question marks.
        for (const QVariant &v : params)
            q.addBindValue(v);
        if (!q.exec())
            throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
        // Stays empty for statements that return no rows, such as an INSERT.
        QList<QVariantList> rows;
        while (q.next()) {
            QVariantList r;
            for (int i = 0; i < q.record().count(); ++i)
                r << q.value(i);
            rows << r;
        }
        return rows;
    }
    QVariant scalar(Db which, const QString &sql, const QVariantList &params = {}) const
    {
        const auto rows = exec(which, sql, params);
        // No row gives an invalid QVariant. A stored NULL is null as well, so isNull() does not
        // tell the two apart.
        return rows.isEmpty() || rows.first().isEmpty() ? QVariant() : rows.first().first();
    }

private:
    static QVariantMap merged(QVariantMap base, const QVariantMap &values)
    {
        // insert() replaces the value of a key that exists and adds one that does not: {Menge: 10}
        // over scrapDefaults() keeps FA-4711 and changes 15 to 10. A misspelt key becomes an extra
        // column.
        for (auto it = values.begin(); it != values.end(); ++it)
            base.insert(it.key(), it.value());
        return base;
    }

    QString m_folder;
    // Index 0 is MDE and 1 is KORVANEX; handle() relies on this order.
    QStringList m_names;
};

// What the screen holds after the writes are applied in order, keyed "Element.text",
// "Element.fill", "Element.visible", "Element.valign", "Element.font".
inline QMap<QString, QVariant> finalValues(const ElementWrites &writes)
{
    // insert() overwrites, so the last write to the same property of an element wins. A property
    // that was not written has no key, which differs from one written with an empty value.
    QMap<QString, QVariant> out;
    for (const ElementWrite &w : writes) {
        switch (w.kind) {
        case ElementWrite::Kind::Text: out.insert(w.element + QStringLiteral(".text"), w.value); break;
        case ElementWrite::Kind::Fill: out.insert(w.element + QStringLiteral(".fill"), w.value); break;
        case ElementWrite::Kind::Visible: out.insert(w.element + QStringLiteral(".visible"), w.value); break;
        case ElementWrite::Kind::VAlign: out.insert(w.element + QStringLiteral(".valign"), w.value); break;
        case ElementWrite::Kind::FontSize: out.insert(w.element + QStringLiteral(".font"), w.value); break;
        // Changes the stacking and not a value, so it leaves no entry.
        case ElementWrite::Kind::BringToFront: break;
        }
    }
    return out;
}

} // namespace quenlo::test
