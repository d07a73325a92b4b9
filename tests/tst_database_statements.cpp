// The statement catalogue on real SQLite files made with the shared table definitions: each
// statement runs, and the SQLite texts give what the SQL Server texts give (len, DATEDIFF,
// TOP, the due-maintenance minute, the e-mail row).
#include "database/dberror.h"
#include "database/query.h"
#include "database/schema.h"
#include "support/db_sqlite_file.h"
#include "support/test_main.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quenlo;
using db::Dialect;
using db::Query;
using db::Stmt;

// Lets the two enums travel as test-data columns, stored in a QVariant by addColumn and read back
// by QFETCH. The macro specialises a Qt template, so it has to stand outside any namespace and
// needs the fully qualified names.
Q_DECLARE_METATYPE(quenlo::db::Stmt)
Q_DECLARE_METATYPE(quenlo::db::Dialect)

namespace {

// A null QVariant that still has the type QString. It stands for SQL NULL and is not the same as
// an empty string; the machine-list cases test the two apart.
QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

// The period strings of archiveSums write a missing end as nothing after the bar: "2026-03-12
// 09:00:00|" splits into the start and an empty text, which becomes NULL here.
QVariant dateOrNull(const QString &text)
{
    return text.isEmpty() ? nullText() : QVariant(text);
}

// Index names come from the file itself; they cannot be bound.
void dropIndexes(const test::SqliteFile &file, const QString &table)
{
    // The outer SELECT gives one row even when no index is left; its value is then NULL, and that
    // ends the loop below. Indexes SQLite makes itself for UNIQUE or PRIMARY KEY have no sql text
    // and cannot be dropped, so they are left out; otherwise the loop would keep finding the same
    // one.
    const QString next = QStringLiteral("SELECT (SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
                                        "AND sql IS NOT NULL LIMIT 1)");
    // The name is asked for again after each drop instead of walking through one result, so no
    // open SELECT on the schema table is in the way of DROP INDEX. Each pass removes one index, so
    // the loop ends.
    for (QVariant name = file.scalar(next, {table}); !name.isNull(); name = file.scalar(next, {table}))
        file.exec(QStringLiteral("DROP INDEX \"") + name.toString() + u'"');
}

// A refresh's "now", and that time cut to the minute as the maintenance test binds it.
const QDateTime kNow(QDate(2026, 3, 12), QTime(10, 23, 34, 500));
const QDateTime kMinute(QDate(2026, 3, 12), QTime(10, 23));

} // namespace

// QtTest calls init() before and cleanup() after each data row, so a row starts on two freshly
// made database files and sees nothing that another row wrote. The tests put their rows in through
// the SqliteFile helpers and then run the catalogue statement through Query on the matching
// Connection, so the statement under test reads data it did not write. A slot ending in _data
// fills the table for the slot of the same name without that ending.
class StatementsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyStatementRunsOnTheSharedTables_data();
    void everyStatementRunsOnTheSharedTables();
    void orderRowJoinsTheOrderWithoutDocuments();
    void newestLogEntry_data();
    void newestLogEntry();
    void machineStateTakesLargestId();
    void archiveSums_data();
    void archiveSums();
    void archiveLastTwoNewestFirst();
    void scrapSumOverBookings();
    void machineListLeavesOutMachinesWithoutAddress_data();
    void machineListLeavesOutMachinesWithoutAddress();
    void maintenanceDueBeforeTheMinute_data();
    void maintenanceDueBeforeTheMinute();
    void dateTimeParamPerDialect_data();
    void dateTimeParamPerDialect();
    void workerByPinMatchesOnlyThatPin_data();
    void workerByPinMatchesOnlyThatPin();
    void emailRowIsUpdatedOrInserted();

private:
    // Declared first and so destroyed last: the directory outlives the connections and file
    // helpers that use files in it, even when the members are destroyed without cleanup().
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<db::Connection> m_mde, m_korvanex;
    std::unique_ptr<test::SqliteFile> m_mdeFile, m_korvanexFile;
};

// The order matters: the directory must exist before the databases are made in it, and the files
// before the helpers and connections are pointed at them. If the directory check fails, QVERIFY
// returns from init() at once and QtTest does not run the test for that row.
void StatementsTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    db::createSqliteDatabases(m_dir->path());
    m_mdeFile = std::make_unique<test::SqliteFile>(m_dir->filePath(QStringLiteral("MDE.sqlite")));
    m_korvanexFile = std::make_unique<test::SqliteFile>(m_dir->filePath(QStringLiteral("KORVANEX.sqlite")));
    m_mde = std::make_unique<db::Connection>(QStringLiteral("statements-MDE"));
    m_korvanex = std::make_unique<db::Connection>(QStringLiteral("statements-KORVANEX"));
    test::pointAtSqlite(*m_mde, m_dir->path(), QStringLiteral("MDE"));
    test::pointAtSqlite(*m_korvanex, m_dir->path(), QStringLiteral("KORVANEX"));
}

// Whatever may hold a database file open goes first, and the directory last, because its
// destructor deletes the files and Windows does not delete a file that is still open. reset() on a
// pointer that init() never filled does nothing.
void StatementsTest::cleanup()
{
    m_mde.reset();
    m_korvanex.reset();
    m_mdeFile.reset();
    m_korvanexFile.reset();
    m_dir.reset();
}

// One row for each statement, and its tag must be the name that statementName() gives, since the
// test compares the two. onMde picks the database that has the statement's tables. A statement new
// to the catalogue needs its own row here.
void StatementsTest::everyStatementRunsOnTheSharedTables_data()
{
    QTest::addColumn<Stmt>("statement");
    QTest::addColumn<bool>("onMde");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<int>("changedRows"); // -1: a statement with a result

    const QString s = QStringLiteral("C05");
    const QString order = QStringLiteral("4711");
    // One parameter list for the update, the insert and the check for a written row, which take
    // the same six values in the same order: recipient, sender, user, computer, subject, message.
    const QVariantList mail{QStringLiteral("a@b.de"), QStringLiteral("c@d.de"), QStringLiteral("Tablet"),
                            QStringLiteral("Tablet"), QStringLiteral("Hilfe C05"), QStringLiteral("Bitte kommen")};
    QTest::newRow("HeartbeatInsert") << Stmt::HeartbeatInsert << true
                                     << QVariantList{QStringLiteral("12.03.2026 10:23:34"), s, QStringLiteral("Start"),
                                                     QStringLiteral("DoUpdateMaschine")}
                                     << 1;
    QTest::newRow("OrderRow") << Stmt::OrderRow << true << QVariantList{s} << -1;
    QTest::newRow("OrderLog") << Stmt::OrderLog << true << QVariantList{order, 5} << -1;
    QTest::newRow("MachineLog") << Stmt::MachineLog << true << QVariantList{5} << -1;
    QTest::newRow("MachineState") << Stmt::MachineState << true << QVariantList{5} << -1;
    QTest::newRow("ArchiveSums") << Stmt::ArchiveSums << true << QVariantList{order} << -1;
    QTest::newRow("ArchiveLastTwo") << Stmt::ArchiveLastTwo << true << QVariantList{order} << -1;
    QTest::newRow("ArticleSheet") << Stmt::ArticleSheet << true << QVariantList{s} << -1;
    QTest::newRow("Drawing") << Stmt::Drawing << true << QVariantList{s} << -1;
    QTest::newRow("MachineList") << Stmt::MachineList << true << QVariantList{} << -1;
    QTest::newRow("FleetLastMachine") << Stmt::FleetLastMachine << true << QVariantList{} << -1;
    QTest::newRow("FleetMachineBefore") << Stmt::FleetMachineBefore << true << QVariantList{s} << -1;
    // The time is bound through dateTimeParam for SQLite, because dates are stored as text in
    // these files and the bound value has to be text of the same form.
    QTest::newRow("FleetCountSince") << Stmt::FleetCountSince << true
                                     << QVariantList{s, db::dateTimeParam(Dialect::Sqlite, kMinute)} << -1;
    QTest::newRow("ScrapSum") << Stmt::ScrapSum << false << QVariantList{order} << -1;
    QTest::newRow("MaintenanceDue") << Stmt::MaintenanceDue << false
                                    << QVariantList{s, db::dateTimeParam(Dialect::Sqlite, kMinute)} << -1;
    QTest::newRow("WorkerByPin") << Stmt::WorkerByPin << false << QVariantList{QStringLiteral("1234")} << -1;
    // A fresh file has no e-mail row yet, so the update runs but changes 0 rows, while the insert
    // adds 1. The insert is not seen by the two rows after it, as each gets new files.
    QTest::newRow("EmailRowUpdate") << Stmt::EmailRowUpdate << false << mail << 0;
    QTest::newRow("EmailRowInsert") << Stmt::EmailRowInsert << false << mail << 1;
    QTest::newRow("EmailRowExists") << Stmt::EmailRowExists << false << QVariantList{} << -1;
    QTest::newRow("EmailRowWritten") << Stmt::EmailRowWritten << false << mail << -1;
}

void StatementsTest::everyStatementRunsOnTheSharedTables()
{
    QFETCH(Stmt, statement);
    QFETCH(bool, onMde);
    QFETCH(QVariantList, params);
    QFETCH(int, changedRows);

    // Guards the table itself: a row whose tag and statement do not belong together, such as after
    // a copied line, fails here before any SQL runs.
    QCOMPARE(QString::fromUtf8(db::statementName(statement)), QString::fromUtf8(QTest::currentDataTag()));
    const QString tsql = db::statementText(statement, Dialect::MsSql);
    const QString sqlite = db::statementText(statement, Dialect::Sqlite);
    // Callers pass the same parameter list whichever dialect is in use, so both texts need the
    // same number of placeholders. Every question mark in the text is counted, so one inside a
    // string literal or an SQL comment would upset the count too.
    QCOMPARE(tsql.count(u'?'), params.size());
    QCOMPARE(sqlite.count(u'?'), params.size());
    // TOP belongs to SQL Server and LIMIT to SQLite, so neither may turn up in the other's text.
    // The word boundaries keep longer names from matching: "TOP 1" is found, "Stop" is not. Being
    // static, the patterns are built once for all rows.
    static const QRegularExpression top(QStringLiteral("\\bTOP\\b"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression limit(QStringLiteral("\\bLIMIT\\b"), QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!top.match(sqlite).hasMatch(), qPrintable(sqlite));
    QVERIFY2(!limit.match(tsql).hasMatch(), qPrintable(tsql));

    db::Connection &c = onMde ? *m_mde : *m_korvanex;
    if (changedRows >= 0) {
        QCOMPARE(Query::exec(c, statement, params), changedRows);
    } else {
        // The tables are empty, so being open is all that is asked of a statement with a result;
        // its contents are checked by the tests below.
        Query q(c);
        q.open(statement, params);
        QVERIFY(q.isOpen());
    }
}

void StatementsTest::orderRowJoinsTheOrderWithoutDocuments()
{
    const QString insertInfo = QStringLiteral(
        "INSERT INTO INFO (Maschine, Maschinen_Nr, Auftrag_Nr, Ablieferung, Zaehler_Prod, Status, Kuerzel, "
        "BinaerDatei, Binaerpdf) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Large enough to stand for a real document. The order row must not carry these columns, while
    // the Drawing statement must return the bytes unchanged.
    const QByteArray document(100000, 'x');
    // Machine 7 goes in before machine 3, so a result in insertion order would put the wrong row
    // first. Both rows hold different counters, dates, states and initials, which shows from which
    // one a value was read.
    m_mdeFile->exec(insertInfo, {7, QStringLiteral("C05"), QStringLiteral("4711"), QStringLiteral("2026-03-12 06:00:00"),
                                 70, 1, QStringLiteral("PR"), document, document});
    m_mdeFile->exec(insertInfo, {3, QStringLiteral("C05"), QStringLiteral("4711"), QStringLiteral("2026-03-12 05:30:00"),
                                 30, 111, QStringLiteral("RÜ"), document, document});
    // C06 points at order 9999, which gets no row in Fertigungsauftraege; the second query below
    // relies on that.
    m_mdeFile->exec(insertInfo, {9, QStringLiteral("C06"), QStringLiteral("9999"), QStringLiteral("2026-03-12 06:00:00"),
                                 1, 1, QStringLiteral("PR"), document, document});
    m_mdeFile->exec(QStringLiteral("INSERT INTO Fertigungsauftraege (fertigungsauftragNr, Sec_Stueck, sensibel, "
                                   "Menge_Ist, Mat_Nr) VALUES (?, ?, ?, ?, ?)"),
                    {QStringLiteral("4711"), 42, 1, 1500.5, QStringLiteral("M-100")});

    Query q(*m_mde);
    q.open(Stmt::OrderRow, {QStringLiteral("C05")});
    QCOMPARE(q.recordCount(), 2);
    // Two INFO rows of one machine: the lower Maschine comes first.
    QCOMPARE(q.asInteger(QStringLiteral("Maschine")), 3);
    // ZProd carries the INFO row's Zaehler_Prod and IAblieferung its Ablieferung: 30 and 05:30
    // belong to Maschine 3, where 70 and 06:00 would be those of Maschine 7.
    QCOMPARE(q.asInteger(QStringLiteral("ZProd")), 30);
    QCOMPARE(q.asDateTime(QStringLiteral("IAblieferung")), QDateTime(QDate(2026, 3, 12), QTime(5, 30)));
    // Asked for with a small s here and as Sec_Stueck in the list below; the field has to be found
    // under both spellings.
    QCOMPARE(q.asInteger(QStringLiteral("sec_Stueck")), 42);
    QCOMPARE(q.asFloat(QStringLiteral("GMenge")), 1500.5);
    QCOMPARE(q.asString(QStringLiteral("Mat_Nr")), QStringLiteral("M-100"));
    QCOMPARE(q.asString(QStringLiteral("Kuerzel")), QStringLiteral("RÜ"));
    // The field names the order row has to offer. The name is the failure message, so a dropped
    // column shows up by name.
    for (const char *name : {"Maschinen_Nr", "Maschine", "Auftrag_Nr", "Status", "Kuerzel", "Zustand", "SCH1", "SCH2",
                             "SCH3", "SCH_C1", "SCH_C2", "SCH_C3", "Farbe", "aktiv", "Zaehler_Prod", "Zaehler_Ruest",
                             "Schrott", "Zeit_Prod", "Ablieferung", "IAblieferung", "ZProd", "Sec_Stueck", "sensibel",
                             "GMenge", "Mat_Nr"})
        QVERIFY2(q.hasField(QString::fromUtf8(name)), name);
    QVERIFY(!q.hasField(QStringLiteral("BinaerDatei")));
    QVERIFY(!q.hasField(QStringLiteral("Binaerpdf")));

    // An order number without a production order gives no order row.
    q.open(Stmt::OrderRow, {QStringLiteral("C06")});
    // The INFO row of C06 exists, so the empty result comes from the join: a machine whose order
    // is missing gives no row rather than one with empty order fields.
    QCOMPARE(q.recordCount(), 0);

    // The documents are there for the document tabs.
    q.open(Stmt::Drawing, {QStringLiteral("C05")});
    QCOMPARE(q.asBytes(QStringLiteral("Binaerpdf")), document);
}

// The expected sql_id is worked out from the eight rows that newestLogEntry() inserts; a change
// there has to be followed up here. OrderLog takes the order and then the machine, MachineLog only
// the machine.
void StatementsTest::newestLogEntry_data()
{
    QTest::addColumn<Stmt>("statement");
    QTest::addColumn<QVariantList>("params");
    QTest::addColumn<int>("sqlId"); // 0: no row
    QTest::addColumn<bool>("indexed");

    // A file made by other tools may lack the indexes, whose order would hide a missing
    // tie-break; every case runs with and without them.
    for (const bool indexed : {true, false}) {
        const char *suffix = indexed ? "" : ", no indexes";
        const auto row = [suffix](const char *name) -> QTestData & { return QTest::addRow("%s%s", name, suffix); };
        // Order 4711 on machine 5 has ids 1 (08:00), 2 and 3 (both 09:00), so the tie goes to 3.
        // Ids 4 and 7 are later entries of the same order but belong to machine 6 and must not
        // win.
        row("equal Start: larger sql_id") << Stmt::OrderLog << QVariantList{QStringLiteral("4711"), 5} << 3 << indexed;
        row("order on another machine") << Stmt::OrderLog << QVariantList{QStringLiteral("0815"), 6} << 8 << indexed;
        // Id 6 is an entry for order "1" on machine 5, so the statement finds nothing although a
        // fitting row is there.
        row("order 1 never matches") << Stmt::OrderLog << QVariantList{QStringLiteral("1"), 5} << 0 << indexed;
        row("unknown order") << Stmt::OrderLog << QVariantList{QStringLiteral("9999"), 5} << 0 << indexed;
        // Machine 5 has its latest Start, 10:00, in id 5, which belongs to order 0815: the order
        // plays no part here. On machine 6, ids 7 and 8 share 12:00 and beat id 4 at 11:00, so 8
        // is expected.
        row("machine: newest of any order") << Stmt::MachineLog << QVariantList{5} << 5 << indexed;
        row("machine: equal Start, larger sql_id") << Stmt::MachineLog << QVariantList{6} << 8 << indexed;
        row("machine without entries") << Stmt::MachineLog << QVariantList{9} << 0 << indexed;
    }
}

void StatementsTest::newestLogEntry()
{
    QFETCH(Stmt, statement);
    QFETCH(QVariantList, params);
    QFETCH(int, sqlId);
    QFETCH(bool, indexed);
    // The indexes go before the rows are inserted and the statement runs. Only this data row's
    // file is changed; the next row gets one with its indexes again.
    if (!indexed)
        dropIndexes(*m_mdeFile, QStringLiteral("Stoergruende_Protokoll"));
    const QString insert = QStringLiteral(
        "INSERT INTO Stoergruende_Protokoll (sql_id, FA_NR, Maschine, Start, Ende) VALUES (?, ?, ?, ?, ?)");
    // Inserted out of order, so that neither rowid nor insertion order decides.
    m_mdeFile->exec(insert, {3, QStringLiteral("4711"), 5, QStringLiteral("2026-03-12 09:00:00"), nullText()});
    m_mdeFile->exec(insert, {1, QStringLiteral("4711"), 5, QStringLiteral("2026-03-12 08:00:00"),
                             QStringLiteral("2026-03-12 08:30:00")});
    m_mdeFile->exec(insert, {2, QStringLiteral("4711"), 5, QStringLiteral("2026-03-12 09:00:00"), nullText()});
    m_mdeFile->exec(insert, {4, QStringLiteral("4711"), 6, QStringLiteral("2026-03-12 11:00:00"), nullText()});
    m_mdeFile->exec(insert, {5, QStringLiteral("0815"), 5, QStringLiteral("2026-03-12 10:00:00"), nullText()});
    m_mdeFile->exec(insert, {6, QStringLiteral("1"), 5, QStringLiteral("2026-03-12 07:00:00"), nullText()});
    m_mdeFile->exec(insert, {8, QStringLiteral("0815"), 6, QStringLiteral("2026-03-12 12:00:00"), nullText()});
    m_mdeFile->exec(insert, {7, QStringLiteral("4711"), 6, QStringLiteral("2026-03-12 12:00:00"), nullText()});

    Query q(*m_mde);
    q.open(statement, params);
    // Zero stands for "no row" in the table, which works because no inserted entry has that id. In
    // the other cases exactly one row may come back, not the whole log of the machine.
    QCOMPARE(q.recordCount(), sqlId ? 1 : 0);
    if (sqlId)
        QCOMPARE(q.asInteger(QStringLiteral("SQL_ID")), sqlId);
}

// The id decides, not the date: for machine 5, id 3 has KDatum 07:45:10 and id 2 the later
// 08:00:00, yet id 3 is expected. Id 4 is larger still but belongs to machine 6. A machine without
// entries gives no row at all.
void StatementsTest::machineStateTakesLargestId()
{
    const QString insert = QStringLiteral("INSERT INTO Maschinenzustand (SQL_Id, Maschine, KDatum) VALUES (?, ?, ?)");
    m_mdeFile->exec(insert, {1, 5, QStringLiteral("2026-03-12 06:00:00")});
    m_mdeFile->exec(insert, {4, 6, QStringLiteral("2026-03-12 09:00:00")});
    m_mdeFile->exec(insert, {3, 5, QStringLiteral("2026-03-12 07:45:10")});
    m_mdeFile->exec(insert, {2, 5, QStringLiteral("2026-03-12 08:00:00")});

    Query q(*m_mde);
    q.open(Stmt::MachineState, {5});
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.asDateTime(QStringLiteral("KDatum")), QDateTime(QDate(2026, 3, 12), QTime(7, 45, 10)));
    q.open(Stmt::MachineState, {7});
    QCOMPARE(q.recordCount(), 0);
}

// DATEDIFF in seconds counts the second boundaries between two times, not the time that passed,
// and the SQLite text has to give the same numbers. The cases with fractions of a second tell the
// two apart.
void StatementsTest::archiveSums_data()
{
    QTest::addColumn<QStringList>("periods"); // "Ablieferung|Datum_Ende", empty end = NULL
    QTest::addColumn<int>("dauer");

    QTest::newRow("no periods") << QStringList() << 0;
    QTest::newRow("one hour") << QStringList{"2026-03-12 08:00:00|2026-03-12 09:00:00"} << 3600;
    QTest::newRow("across midnight") << QStringList{"2026-03-11 22:00:00|2026-03-12 06:00:00"} << 28800;
    // Only 0.2 s pass, but one boundary is crossed, so the result is 1. Cutting or rounding the
    // elapsed time would give 0.
    QTest::newRow("0.2 s across a second boundary at midnight")
        << QStringList{"2026-03-11 23:59:59.900|2026-03-12 00:00:00.100"} << 1;
    // 0.8 s pass within second 10:00:00 and no boundary is crossed, so the result is 0, where
    // rounding would give 1. In the next case 1.999 s cross only the boundary to 10:00:01, so it
    // is 1 and not 2.
    QTest::newRow("0.8 s inside one second") << QStringList{"2026-03-12 10:00:00.100|2026-03-12 10:00:00.900"} << 0;
    QTest::newRow("1.999 s over one boundary") << QStringList{"2026-03-12 10:00:00.000|2026-03-12 10:00:01.999"} << 1;
    QTest::newRow("T form") << QStringList{"2026-03-12T08:00:00|2026-03-12T08:00:30"} << 30;
    QTest::newRow("across a month end") << QStringList{"2026-02-28 23:00:00|2026-03-01 01:00:00"} << 7200;
    // The missing end makes this period's length NULL, which the sum skips. Its counters still
    // count: with two periods the test expects Z_Sum 20 and Z_Prod 200, but only the 3600 seconds
    // of the first.
    QTest::newRow("open period adds no time")
        << QStringList{"2026-03-12 08:00:00|2026-03-12 09:00:00", "2026-03-12 09:00:00|"} << 3600;
    // Three periods of 8 hours, 3 x 28800 = 86400 seconds; the last one ends on the next day.
    QTest::newRow("several periods") << QStringList{"2026-03-12 06:00:00|2026-03-12 14:00:00",
                                                    "2026-03-12 14:00:00|2026-03-12 22:00:00",
                                                    "2026-03-12 22:00:00|2026-03-13 06:00:00"}
                                     << 86400;
}

void StatementsTest::archiveSums()
{
    QFETCH(QStringList, periods);
    QFETCH(int, dauer);
    const QString insert = QStringLiteral("INSERT INTO Archiv (Auftrag_Nr, Zaehler_Prod, Zaehler_Ruest, Schrott, "
                                          "Zeit_Prod, Ablieferung, Datum_Ende) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const QString &period : periods) {
        const QStringList ends = period.split(u'|');
        // Each period carries the same counters, so the expected sums are simply multiples of the
        // number of periods.
        m_mdeFile->exec(insert, {QStringLiteral("4711"), 10, 2, 1, 100, ends[0], dateOrNull(ends[1])});
    }
    // Another order's period is never counted.
    m_mdeFile->exec(insert, {QStringLiteral("0815"), 1000, 1000, 1000, 1000, QStringLiteral("2026-03-12 00:00:00"),
                             QStringLiteral("2026-03-12 12:00:00")});

    Query q(*m_mde);
    q.open(Stmt::ArchiveSums, {QStringLiteral("4711")});
    QCOMPARE(q.recordCount(), 1);
    const int n = int(periods.size());
    // The names are easily mixed up: Z_Sum adds up Zaehler_Prod (10 for each period), while Z_Prod
    // adds up Zeit_Prod (100 for each period).
    QCOMPARE(q.asInteger(QStringLiteral("Z_Sum")), 10 * n);
    QCOMPARE(q.asInteger(QStringLiteral("Z_Ruest")), 2 * n);
    QCOMPARE(q.asInteger(QStringLiteral("Z_Prod")), 100 * n);
    QCOMPARE(q.asInteger(QStringLiteral("Dauer")), dauer);
    // A sum over no rows still gives one row, holding NULLs. asInteger reads them as 0 in the
    // comparisons above, so NULL itself has to be checked separately.
    if (n == 0) {
        for (const char *sum : {"Z_Sum", "Z_Ruest", "Z_Prod", "Dauer"})
            QVERIFY2(q.isNull(QString::fromUtf8(sum)), sum);
    }
}

// Scrap 1, 3 and 2 belong to 06:00, 22:00 and 14:00, so newest first gives 3 and 2, and the oldest
// drops out. Insertion order would give other pairs. The row of order 0815 is newer than all of
// them and must not appear.
void StatementsTest::archiveLastTwoNewestFirst()
{
    const QString insert = QStringLiteral("INSERT INTO Archiv (Auftrag_Nr, Schrott, Ablieferung) VALUES (?, ?, ?)");
    m_mdeFile->exec(insert, {QStringLiteral("4711"), 1, QStringLiteral("2026-03-11 06:00:00")});
    m_mdeFile->exec(insert, {QStringLiteral("4711"), 3, QStringLiteral("2026-03-11 22:00:00")});
    m_mdeFile->exec(insert, {QStringLiteral("4711"), 2, QStringLiteral("2026-03-11 14:00:00")});
    m_mdeFile->exec(insert, {QStringLiteral("0815"), 9, QStringLiteral("2026-03-12 06:00:00")});

    Query q(*m_mde);
    q.open(Stmt::ArchiveLastTwo, {QStringLiteral("4711")});
    QCOMPARE(q.recordCount(), 2);
    QCOMPARE(q.asInteger(QStringLiteral("Schrott")), 3);
    q.next();
    QCOMPARE(q.asInteger(QStringLiteral("Schrott")), 2);
}

// The bookings of 4711 add up to 3 + 4 = 7, without the 10 of the other order. An order with no
// bookings still gives one row, whose NULL sum reads as 0, so a caller gets a number without
// checking for an empty result.
void StatementsTest::scrapSumOverBookings()
{
    const QString insert = QStringLiteral("INSERT INTO Verschrottung (FertigungsauftragNr, Menge) VALUES (?, ?)");
    m_korvanexFile->exec(insert, {QStringLiteral("4711"), 3});
    m_korvanexFile->exec(insert, {QStringLiteral("4711"), 4});
    m_korvanexFile->exec(insert, {QStringLiteral("0815"), 10});

    Query q(*m_korvanex);
    q.open(Stmt::ScrapSum, {QStringLiteral("4711")});
    QCOMPARE(q.asInteger(QStringLiteral("S_Menge")), 7);
    q.open(Stmt::ScrapSum, {QStringLiteral("9999")});
    QCOMPARE(q.recordCount(), 1);
    QVERIFY(q.isNull(QStringLiteral("S_Menge")));
    QCOMPARE(q.asInteger(QStringLiteral("S_Menge")), 0);
}

// SQL Server's len ignores blanks at the end but counts those in front, and counts a tab like any
// other character. So "    " has length 0 and the machine is left out, while a lone tab has length
// 1 and the machine stays in.
void StatementsTest::machineListLeavesOutMachinesWithoutAddress_data()
{
    QTest::addColumn<QVariant>("address");
    QTest::addColumn<bool>("listed");
    QTest::newRow("address") << QVariant(QStringLiteral("10.0.0.5")) << true;
    QTest::newRow("trailing blanks") << QVariant(QStringLiteral("10.0.0.5   ")) << true;
    QTest::newRow("leading blank") << QVariant(QStringLiteral(" 10.0.0.5")) << true;
    QTest::newRow("tab counts as a character") << QVariant(QStringLiteral("\t")) << true;
    QTest::newRow("NULL") << nullText() << false;
    QTest::newRow("empty") << QVariant(QStringLiteral("")) << false;
    QTest::newRow("blanks only") << QVariant(QStringLiteral("    ")) << false;
}

void StatementsTest::machineListLeavesOutMachinesWithoutAddress()
{
    QFETCH(QVariant, address);
    QFETCH(bool, listed);
    const QString insert = QStringLiteral(
        "INSERT INTO INFO (Maschine, Maschinen_Nr, Maschinengruppe, IP_Adresse) VALUES (?, ?, ?, ?)");
    // Z99 is inserted first but expected last, so the order of the list has to come from the
    // statement. A01 always has an address and shows that only the machine in question is left
    // out.
    m_mdeFile->exec(insert, {2, QStringLiteral("Z99"), QStringLiteral("Gruppe Z"), address});
    m_mdeFile->exec(insert, {1, QStringLiteral("A01"), QStringLiteral("Gruppe A"), QStringLiteral("10.0.0.1")});

    Query q(*m_mde);
    q.open(Stmt::MachineList);
    QStringList machines;
    for (; !q.eof(); q.next())
        machines << q.asString(QStringLiteral("Maschinen_Nr")) + u'/' + q.asString(QStringLiteral("Maschinengruppe"));
    QStringList expected{QStringLiteral("A01/Gruppe A")};
    if (listed)
        expected << QStringLiteral("Z99/Gruppe Z");
    QCOMPARE(machines, expected);
}

// The limit is bound as 10:23:00, and a job is due only if it starts strictly before it. Each case
// on C05 with type M and not closed varies the date alone.
void StatementsTest::maintenanceDueBeforeTheMinute_data()
{
    QTest::addColumn<QString>("nummer");
    QTest::addColumn<QString>("typ");
    QTest::addColumn<int>("abgeschlossen");
    QTest::addColumn<QVariant>("starttermin");
    QTest::addColumn<bool>("due");

    const auto t = [](const char *s) { return QVariant(QString::fromUtf8(s)); };
    QTest::newRow("a minute before") << "C05" << "M" << 0 << t("2026-03-12 10:22:00") << true;
    QTest::newRow("last second before") << "C05" << "M" << 0 << t("2026-03-12 10:22:59") << true;
    // Rounding to whole seconds would turn 10:22:59.999 into 10:23:00 and lose a job that is due.
    QTest::newRow("last millisecond before") << "C05" << "M" << 0 << t("2026-03-12 10:22:59.999") << true;
    QTest::newRow("at the minute") << "C05" << "M" << 0 << t("2026-03-12 10:23:00") << false;
    QTest::newRow("inside the current minute") << "C05" << "M" << 0 << t("2026-03-12 10:23:30") << false;
    QTest::newRow("half a second after the minute") << "C05" << "M" << 0 << t("2026-03-12 10:23:00.500") << false;
    // As plain text, "T" sorts after a blank, so "2026-03-12T10:22:00" would come after
    // "2026-03-12 10:23:00" and the job would be missed. The statement has to bring both forms to
    // one before comparing.
    QTest::newRow("T form before") << "C05" << "M" << 0 << t("2026-03-12T10:22:00") << true;
    QTest::newRow("T form at the minute") << "C05" << "M" << 0 << t("2026-03-12T10:23:00") << false;
    QTest::newRow("date only, yesterday") << "C05" << "M" << 0 << t("2026-03-11") << true;
    // A date without a time counts as midnight, which lies before 10:23, so today's job is already
    // due.
    QTest::newRow("date only, today") << "C05" << "M" << 0 << t("2026-03-12") << true;
    QTest::newRow("tomorrow") << "C05" << "M" << 0 << t("2026-03-13 00:00:00") << false;
    // A comparison with NULL is never true, so a job without a start date does not count as due.
    // The three cases after it have a date long past, so that only the closed mark, the type or
    // the machine can keep them out.
    QTest::newRow("no date") << "C05" << "M" << 0 << nullText() << false;
    QTest::newRow("closed job") << "C05" << "M" << 1 << t("2026-03-11 10:00:00") << false;
    QTest::newRow("other kind of job") << "C05" << "X" << 0 << t("2026-03-11 10:00:00") << false;
    QTest::newRow("other machine") << "C06" << "M" << 0 << t("2026-03-11 10:00:00") << false;
}

void StatementsTest::maintenanceDueBeforeTheMinute()
{
    QFETCH(QString, nummer);
    QFETCH(QString, typ);
    QFETCH(int, abgeschlossen);
    QFETCH(QVariant, starttermin);
    QFETCH(bool, due);
    m_korvanexFile->exec(
        QStringLiteral("INSERT INTO Wartungen (Nummer, Wartungstyp, abgeschlossen, Starttermin) VALUES (?, ?, ?, ?)"),
        {nummer, typ, abgeschlossen, starttermin});

    Query q(*m_korvanex);
    // The machine is always C05, whatever the data row inserted; the "other machine" case depends
    // on this.
    q.open(Stmt::MaintenanceDue, {QStringLiteral("C05"), db::dateTimeParam(Dialect::Sqlite, kMinute)});
    QCOMPARE(q.recordCount(), due ? 1 : 0);
}

// SQLite gets text in the form the files store, with milliseconds only when there are some:
// 10:23:00 has no fraction, 10:23:34.500 does. SQL Server gets the QDateTime itself.
void StatementsTest::dateTimeParamPerDialect_data()
{
    QTest::addColumn<Dialect>("dialect");
    QTest::addColumn<QDateTime>("value");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("SQLite text") << Dialect::Sqlite << kMinute << QVariant(QStringLiteral("2026-03-12 10:23:00"));
    QTest::newRow("SQLite text with millis") << Dialect::Sqlite << kNow
                                             << QVariant(QStringLiteral("2026-03-12 10:23:34.500"));
    QTest::newRow("SQL Server timestamp") << Dialect::MsSql << kMinute << QVariant(kMinute);
}

void StatementsTest::dateTimeParamPerDialect()
{
    QFETCH(Dialect, dialect);
    QFETCH(QDateTime, value);
    QFETCH(QVariant, expected);
    const QVariant param = db::dateTimeParam(dialect, value);
    // The type is checked on its own because it decides how the driver binds the value: text for
    // SQLite, a date and time for SQL Server.
    QCOMPARE(param.typeId(), expected.typeId());
    QCOMPARE(param, expected);
}

void StatementsTest::workerByPinMatchesOnlyThatPin_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("vorname"); // empty: nobody
    QTest::newRow("known PIN") << "1234" << "Anna";
    // The PIN is compared as text: as a number, "0042" would become 42 and its leading zeros would
    // be lost. "12345" starts with a known PIN and must still find nobody.
    QTest::newRow("PIN with leading zero") << "0042" << "Bernd";
    QTest::newRow("longer PIN") << "12345" << "";
    // The whole text is bound as one value and equals no PIN. Pasted into the statement instead,
    // its OR part would be true for every worker.
    QTest::newRow("quote in the PIN stays a value") << "x' OR '1'='1" << "";
}

void StatementsTest::workerByPinMatchesOnlyThatPin()
{
    QFETCH(QString, pin);
    QFETCH(QString, vorname);
    const QString insert = QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES (?, ?, ?)");
    m_korvanexFile->exec(insert, {QStringLiteral("1234"), QStringLiteral("Anna"), QStringLiteral("Muster")});
    m_korvanexFile->exec(insert, {QStringLiteral("0042"), QStringLiteral("Bernd"), QStringLiteral("Beispiel")});

    Query q(*m_korvanex);
    q.open(Stmt::WorkerByPin, {pin});
    QCOMPARE(q.recordCount(), vorname.isEmpty() ? 0 : 1);
    // This also holds when nobody was found: reading a field of an empty result has to give an
    // empty text, which is what the table expects there.
    QCOMPARE(q.asString(QStringLiteral("Vorname")), vorname);
}

void StatementsTest::emailRowIsUpdatedOrInserted()
{
    // The values are in the order the statements bind them; the checks at the end show which
    // column each one lands in. Only the subject varies, so that the rows can be told apart.
    const auto mail = [](const QString &subject) {
        return QVariantList{QStringLiteral("meister@werk.de"), QStringLiteral("tablet@werk.de"), QStringLiteral("Tablet"),
                            QStringLiteral("Tablet"), subject, QStringLiteral("Bitte an die Maschine kommen")};
    };
    // Without row 123 the update changes nothing; each insert adds a row numbered by the database.
    QCOMPARE(Query::exec(*m_korvanex, Stmt::EmailRowUpdate, mail(QStringLiteral("eins"))), 0);
    QCOMPARE(Query::exec(*m_korvanex, Stmt::EmailRowInsert, mail(QStringLiteral("eins"))), 1);
    QCOMPARE(Query::exec(*m_korvanex, Stmt::EmailRowInsert, mail(QStringLiteral("zwei"))), 1);
    // DISTINCT leaves out NULL, so 2 means that both inserted rows got an id and that the ids
    // differ.
    QCOMPARE(m_korvanexFile->scalar(QStringLiteral("SELECT count(DISTINCT sql_id) FROM email_server")).toInt(), 2);

    // Now the row the update looks for exists, with an old subject and the other fields empty, so
    // each value read below must have come from the update.
    m_korvanexFile->exec(QStringLiteral("INSERT INTO email_server (sql_id, Betreff) VALUES (123, 'alt')"));
    QCOMPARE(Query::exec(*m_korvanex, Stmt::EmailRowUpdate, mail(QStringLiteral("Hilfe an C05"))), 1);

    Query q(*m_korvanex);
    // Read back with plain SQL and not with a catalogue statement, so the check does not depend on
    // the texts under test.
    q.openSql(QStringLiteral("SELECT * FROM email_server WHERE sql_id = ?"), {123});
    QCOMPARE(q.asString(QStringLiteral("Betreff")), QStringLiteral("Hilfe an C05"));
    QCOMPARE(q.asString(QStringLiteral("Empfaenger")), QStringLiteral("meister@werk.de"));
    QCOMPARE(q.asString(QStringLiteral("Absender")), QStringLiteral("tablet@werk.de"));
    QCOMPARE(q.asString(QStringLiteral("V_User")), QStringLiteral("Tablet"));
    QCOMPARE(q.asString(QStringLiteral("V_Computer")), QStringLiteral("Tablet"));
    QCOMPARE(q.asString(QStringLiteral("V_Message")), QStringLiteral("Bitte an die Maschine kommen"));
    // Only row 123 may have changed. The two rows inserted earlier keep the subjects "eins" and
    // "zwei", so the new subject occurs once.
    QCOMPARE(m_korvanexFile->scalar(QStringLiteral("SELECT count(*) FROM email_server WHERE Betreff = 'Hilfe an C05'"))
                 .toInt(),
             1);
}

// The .moc file is included below because a class with Q_OBJECT is defined in this .cpp file;
// without it the meta-object code that QtTest uses to find the slots would be missing and the
// program would not link.
QUENLO_TEST_GUILESS_MAIN(StatementsTest)
#include "tst_database_statements.moc"
