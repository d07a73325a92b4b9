// The embedded databases' tables, and the demo plant built on them.
#include "database/dberror.h"
#include "database/schema.h"
#include "database/statements.h"
#include "support/programs.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace Qt::StringLiterals;

// Checks the SQLite files that createSqliteDatabases writes and the demo data that the separate
// quenlo-demo-db program builds on them, reading both back with plain SQL. The schema tests each
// create a fresh temporary folder, open the result through SqliteFile and inspect tables, types,
// keys or query plans, so none depends on another. The demo tests share two builds that demoReady
// makes on first use, and are skipped when the builder program does not exist. Stmt is declared as
// a metatype here because lookupsUseTheirIndexes passes it through a QTest data column.
Q_DECLARE_METATYPE(quenlo::db::Stmt)

namespace {

// One SQLite file opened through Qt SQL under a connection name of its own.
class SqliteFile
{
public:
    // The UUID keeps connection names apart, since addDatabase with a name already in use would
    // replace that connection and several tests hold two files open at once. The constructor
    // reports nothing when opening fails; callers notice through isOpen() or their first
    // statement.
    explicit SqliteFile(const QString &path) : m_name(u"tst-schema-"_s + QUuid::createUuid().toString())
    {
        m_db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_name);
        m_db.setDatabaseName(path);
        m_db.open();
    }
    ~SqliteFile()
    {
        m_db.close();
        // removeDatabase expects that no QSqlDatabase or QSqlQuery still refers to the connection,
        // so the member handle is emptied first. Callers follow the same rule by declaring their
        // QSqlQuery after the SqliteFile, so that it is destroyed earlier.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Says only that the connection is open. SQLite creates a missing file on opening, so proof
    // that the schema was written has to come from reading its tables.
    bool isOpen() const { return m_db.isOpen(); }

    // Runs a statement with bound values; false with the reason in q.lastError().
    bool exec(QSqlQuery &q, const QString &sql, const QVariantList &params = {})
    {
        // Callers pass a default-constructed query, which belongs to no connection of this object.
        // Assigning a new one ties it to m_db and drops the result of the previous statement, so
        // values needed later must be copied out before the next call.
        q = QSqlQuery(m_db);
        if (!q.prepare(sql))
            return false;
        // Values bind by position: the first entry of params fills the first question mark. An
        // empty list binds nothing, which suits statements without placeholders.
        for (const QVariant &v : params)
            q.addBindValue(v);
        return q.exec();
    }

    QStringList tables()
    {
        QSqlQuery q(m_db);
        QStringList names;
        // The filter hides SQLite's internal tables, such as sqlite_sequence, which appears once a
        // table uses AUTOINCREMENT. Names sort by byte value, so capitals come before small
        // letters, and the expected lists in the tests must follow that order.
        q.exec(u"SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' ORDER BY name"_s);
        while (q.next())
            names << q.value(0).toString();
        return names;
    }

    // Every row of a table in storage order, each value with its SQLite storage class.
    QList<QVariantList> rows(const QString &table)
    {
        // A select that fails gives an empty list just like an empty table, so callers that need
        // content check for that themselves. Sorting by rowid gives two separately built files a
        // comparable order.
        QSqlQuery q(m_db);
        QList<QVariantList> result;
        // Table names come from sqlite_master, not from outside; identifiers cannot be bound.
        q.exec(u"SELECT * FROM \"%1\" ORDER BY rowid"_s.arg(table));
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            result << row;
        }
        return result;
    }

private:
    QString m_name;
    QSqlDatabase m_db;
};

// The demo tests use this path twice: to skip when no such file exists and to start the program.
QString demoBuilder()
{
    return quenlo::test::buildProgram(u"quenlo-demo-db"_s);
}

// Signatures are given in hex because some contain bytes a C string cannot carry: "504b03041400"
// becomes six bytes, the last of them zero, where a plain literal would end. Data shorter than the
// signature does not match.
bool startsWith(const QByteArray &bytes, const char *hex)
{
    return bytes.startsWith(QByteArray::fromHex(hex));
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot ending in _data
// first to fill the rows for its namesake. The members under plain private are helpers and shared
// state, which the framework does not run as tests.
class TestDatabaseSchema : public QObject
{
    Q_OBJECT

private:
    // Runs the demo builder; the reason is in *error when it fails.
    bool buildDemo(const QString &folder, const QString &reference, QString *error)
    {
        QProcess p;
        // The reference time is passed in so that the tests can compare against fixed values. A
        // program that cannot be started is caught by the same check below, because
        // waitForFinished then returns false and errorString names the cause; after a failing exit
        // code the builder's own error output is what helps.
        p.start(demoBuilder(), {folder, u"--reference"_s, reference});
        // Only a guard against a hung builder, no speed requirement.
        if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            *error = QString::fromLocal8Bit(p.readAllStandardError()) + p.errorString();
            return false;
        }
        return true;
    }

    // Holds every demo build of this run and is deleted with the test object, so the paths kept
    // below stay valid for all tests.
    QTemporaryDir m_demoDir;
    QString m_demoA, m_demoB; // two runs with the same reference, made once

    bool demoReady(QString *error)
    {
        // A filled m_demoA means both builds succeeded, because the two members are set only after
        // the second one. After a failure they stay empty, and the next demo test tries again and
        // reports the reason itself.
        if (!m_demoA.isEmpty())
            return true;
        // The second target lies below a folder that does not exist yet, so the builder also has
        // to create missing parent folders.
        const QString a = m_demoDir.filePath(u"a"_s), b = m_demoDir.filePath(u"b/nested"_s);
        if (!buildDemo(a, u"2024-05-14 11:00"_s, error) || !buildDemo(b, u"2024-05-14 11:00"_s, error))
            return false;
        m_demoA = a;
        m_demoB = b;
        return true;
    }

private slots:
    // Each row names a file without its extension, a table and the complete column list. The
    // comparison is exact and case-sensitive, although SQLite ignores case in names, so a renamed,
    // moved, added or retyped column fails the row, and so does SQL_Id written as sql_id.
    void createsEveryTableWithItsColumns_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns"); // "name type", in table order

        QTest::newRow("INFO") << u"MDE"_s << u"INFO"_s
                              << QStringList{u"Maschine INTEGER"_s,     u"Maschinen_Nr TEXT"_s, u"Maschinengruppe TEXT"_s,
                                             u"IP_Adresse TEXT"_s,      u"Auftrag_Nr TEXT"_s,   u"Ablieferung TEXT"_s,
                                             u"Zaehler_Prod INTEGER"_s, u"Zaehler_Ruest INTEGER"_s,
                                             u"Schrott INTEGER"_s,      u"Zeit_Prod INTEGER"_s, u"Status INTEGER"_s,
                                             u"Kuerzel TEXT"_s,         u"Zustand TEXT"_s,      u"SCH1 INTEGER"_s,
                                             u"SCH2 INTEGER"_s,         u"SCH3 INTEGER"_s,      u"SCH_C1 INTEGER"_s,
                                             u"SCH_C2 INTEGER"_s,       u"SCH_C3 INTEGER"_s,    u"Farbe INTEGER"_s,
                                             u"aktiv INTEGER"_s,        u"BinaerDatei BLOB"_s,  u"Binaerpdf BLOB"_s};
        QTest::newRow("Fertigungsauftraege")
            << u"MDE"_s << u"Fertigungsauftraege"_s
            << QStringList{u"fertigungsauftragNr TEXT"_s, u"Sec_Stueck INTEGER"_s, u"sensibel INTEGER"_s,
                           u"Menge_Ist REAL"_s, u"Mat_Nr TEXT"_s};
        QTest::newRow("WIFI_CHECK") << u"MDE"_s << u"WIFI_CHECK"_s
                                    << QStringList{u"sql_id INTEGER"_s, u"Datum TEXT"_s, u"Maschine TEXT"_s,
                                                   u"Status TEXT"_s, u"Aufruf TEXT"_s};
        QTest::newRow("Stoergruende_Protokoll")
            << u"MDE"_s << u"Stoergruende_Protokoll"_s
            << QStringList{u"sql_id INTEGER"_s, u"FA_NR TEXT"_s, u"Maschine INTEGER"_s, u"Start TEXT"_s, u"Ende TEXT"_s};
        QTest::newRow("Maschinenzustand") << u"MDE"_s << u"Maschinenzustand"_s
                                          << QStringList{u"SQL_Id INTEGER"_s, u"Maschine INTEGER"_s, u"KDatum TEXT"_s};
        QTest::newRow("Archiv") << u"MDE"_s << u"Archiv"_s
                                << QStringList{u"Auftrag_Nr TEXT"_s,    u"Zaehler_Prod INTEGER"_s,
                                               u"Zaehler_Ruest INTEGER"_s, u"Schrott INTEGER"_s,
                                               u"Zeit_Prod INTEGER"_s,  u"Ablieferung TEXT"_s,
                                               u"Datum_Ende TEXT"_s};
        QTest::newRow("Verschrottung") << u"KORVANEX"_s << u"Verschrottung"_s
                                       << QStringList{u"FertigungsauftragNr TEXT"_s, u"Menge INTEGER"_s};
        QTest::newRow("Wartungen") << u"KORVANEX"_s << u"Wartungen"_s
                                   << QStringList{u"Nummer TEXT"_s, u"Wartungstyp TEXT"_s, u"abgeschlossen INTEGER"_s,
                                                  u"Starttermin TEXT"_s};
        QTest::newRow("Mitarbeiter") << u"KORVANEX"_s << u"Mitarbeiter"_s
                                     << QStringList{u"PIN TEXT"_s, u"Vorname TEXT"_s, u"Nachname TEXT"_s};
        QTest::newRow("email_server") << u"KORVANEX"_s << u"email_server"_s
                                      << QStringList{u"sql_id INTEGER"_s,   u"Empfaenger TEXT"_s, u"Absender TEXT"_s,
                                                     u"V_User TEXT"_s,      u"V_Computer TEXT"_s, u"Betreff TEXT"_s,
                                                     u"V_Message TEXT"_s};
    }

    void createsEveryTableWithItsColumns()
    {
        QFETCH(QString, file);
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        QTemporaryDir dir;
        quenlo::db::createSqliteDatabases(dir.path());

        SqliteFile db(dir.filePath(file + u".sqlite"_s));
        QVERIFY(db.isOpen());
        QSqlQuery q;
        QVERIFY2(db.exec(q, u"SELECT name, type FROM pragma_table_info(?) ORDER BY cid"_s, {table}),
                 qPrintable(q.lastError().text()));
        QStringList found;
        while (q.next())
            found << q.value(0).toString() + u' ' + q.value(1).toString();
        QCOMPARE(found, columns);
    }

    void eachFileHoldsItsTablesOnly()
    {
        QTemporaryDir dir;
        quenlo::db::createSqliteDatabases(dir.path());
        SqliteFile mde(dir.filePath(u"MDE.sqlite"_s));
        SqliteFile korvanex(dir.filePath(u"KORVANEX.sqlite"_s));
        // The whole list is compared, so an additional table fails the test as well as a missing
        // one.
        QCOMPARE(mde.tables(), (QStringList{u"Archiv"_s, u"Fertigungsauftraege"_s, u"INFO"_s, u"Maschinenzustand"_s,
                                            u"Stoergruende_Protokoll"_s, u"WIFI_CHECK"_s}));
        // email_server comes last because its small first letter sorts after all capitals.
        QCOMPARE(korvanex.tables(),
                 (QStringList{u"Mitarbeiter"_s, u"Verschrottung"_s, u"Wartungen"_s, u"email_server"_s}));
    }

    // Files written with the sqlite3 shell hand every value over as text; the column types
    // must turn numbers into numbers and leave order numbers and times as text.
    void valuesGivenAsTextAreStoredByColumnType()
    {
        QTemporaryDir dir;
        quenlo::db::createSqliteDatabases(dir.path());
        SqliteFile db(dir.filePath(u"MDE.sqlite"_s));
        QSqlQuery q;
        // All three values are bound as strings, so SQLite receives text and the declared column
        // type alone decides the conversion. In a numeric column 0815 would turn into 815 and no
        // longer match the order number.
        QVERIFY2(db.exec(q, u"INSERT INTO Fertigungsauftraege (fertigungsauftragNr, Sec_Stueck, Menge_Ist) "
                            "VALUES (?, ?, ?)"_s,
                         {u"0815"_s, u"42"_s, u"1500.5"_s}),
                 qPrintable(q.lastError().text()));
        QVERIFY2(db.exec(q, u"SELECT typeof(fertigungsauftragNr), fertigungsauftragNr, typeof(Sec_Stueck), "
                            "typeof(Menge_Ist), Menge_Ist FROM Fertigungsauftraege"_s),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), u"text"_s);
        QCOMPARE(q.value(1).toString(), u"0815"_s); // leading zero kept
        QCOMPARE(q.value(2).toString(), u"integer"_s);
        QCOMPARE(q.value(3).toString(), u"real"_s);
        QCOMPARE(q.value(4).toDouble(), 1500.5);
    }

    // The insert statements leave the key column out on purpose, and the key statement reads the
    // keys back in the order the rows were added.
    void keysAreFilledByTheDatabase_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("insert");
        QTest::addColumn<QString>("key");
        QTest::newRow("heartbeat") << u"MDE"_s
                                   << u"INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) VALUES "
                                      "('2024-05-14 11:00:00', 'C05', 'Start', 'DoUpdateMaschine')"_s
                                   << u"SELECT sql_id FROM WIFI_CHECK ORDER BY rowid"_s;
        QTest::newRow("e-mail queue") << u"KORVANEX"_s
                                      << u"INSERT INTO email_server (Empfaenger, Absender, V_User, V_Computer, "
                                         "Betreff, V_Message) VALUES ('a@example.com', 'b@example.com', 'Tablet', "
                                         "'Tablet', 'Betreff', 'Text')"_s
                                      << u"SELECT sql_id FROM email_server ORDER BY rowid"_s;
        QTest::newRow("state log") << u"MDE"_s
                                   << u"INSERT INTO Stoergruende_Protokoll (FA_NR, Maschine, Start) VALUES "
                                      "('FA-1', 5, '2024-05-14 10:00:00')"_s
                                   << u"SELECT sql_id FROM Stoergruende_Protokoll ORDER BY rowid"_s;
        QTest::newRow("machine state") << u"MDE"_s
                                       << u"INSERT INTO Maschinenzustand (Maschine, KDatum) VALUES "
                                          "(5, '2024-05-14 10:00:00')"_s
                                       << u"SELECT SQL_Id FROM Maschinenzustand ORDER BY rowid"_s;
    }

    void keysAreFilledByTheDatabase()
    {
        QFETCH(QString, file);
        QFETCH(QString, insert);
        QFETCH(QString, key);
        QTemporaryDir dir;
        quenlo::db::createSqliteDatabases(dir.path());
        SqliteFile db(dir.filePath(file + u".sqlite"_s));
        QSqlQuery q;
        QVERIFY2(db.exec(q, insert), qPrintable(q.lastError().text()));
        // The same row goes in twice, which also shows that repeated content is accepted; only the
        // generated key tells the two apart.
        QVERIFY2(db.exec(q, insert), qPrintable(q.lastError().text()));
        QVERIFY2(db.exec(q, key), qPrintable(q.lastError().text()));
        QVERIFY(q.next());
        // Checked before the conversion, because toLongLong turns NULL into 0 and a key that was
        // never filled would look like a number.
        QVERIFY(!q.value(0).isNull());
        const qint64 first = q.value(0).toLongLong();
        QVERIFY(q.next());
        // Only a rising order is required, so gaps between keys are fine.
        QVERIFY(q.value(0).toLongLong() > first);
    }

    // A help request inserts a queue row when row 123 is missing; the new row must never get
    // the number of a row the mail service has already taken and deleted.
    void queueRowNumbersAreNeverReused()
    {
        QTemporaryDir dir;
        quenlo::db::createSqliteDatabases(dir.path());
        SqliteFile db(dir.filePath(u"KORVANEX.sqlite"_s));
        QSqlQuery q;
        // Row 123 becomes the highest key and is then deleted, which leaves the table empty. A
        // plain integer key would start again at 1, whereas an AUTOINCREMENT key remembers the 123
        // and continues with 124.
        QVERIFY2(db.exec(q, u"INSERT INTO email_server (sql_id, Empfaenger) VALUES (?, ?)"_s, {123, u"x"_s}),
                 qPrintable(q.lastError().text()));
        QVERIFY2(db.exec(q, u"DELETE FROM email_server WHERE sql_id = ?"_s, {123}), qPrintable(q.lastError().text()));
        QVERIFY2(db.exec(q, u"INSERT INTO email_server (Empfaenger) VALUES (?)"_s, {u"y"_s}),
                 qPrintable(q.lastError().text()));
        QVERIFY2(db.exec(q, u"SELECT sql_id FROM email_server"_s), qPrintable(q.lastError().text()));
        QVERIFY(q.next());
        // Asks for a number above 123 and not exactly 124, since the rule is that numbers are not
        // reused, not that they follow without gaps.
        QVERIFY(q.value(0).toLongLong() > 123);
    }

    // The terminal's own statements must find their rows through an index and return them in
    // order without sorting the table, although they compare rtrim(key) COLLATE NOCASE and
    // order by julianday(time): the indexes hold exactly those expressions.
    void lookupsUseTheirIndexes_data()
    {
        using quenlo::db::Stmt;
        // The params stand in the order in which the statement binds them, and indexes lists every
        // index that must appear in the plan. sortAllowed is true only where a sort step is
        // acceptable.
        QTest::addColumn<Stmt>("statement");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QVariantList>("params");
        QTest::addColumn<QStringList>("indexes");
        QTest::addColumn<bool>("sortAllowed");

        const QString minute = u"2024-05-14 11:00:00"_s;
        QTest::newRow("order row") << Stmt::OrderRow << u"MDE"_s << QVariantList{u"C05"_s}
                                   << QStringList{u"IX_INFO_Maschinen_Nr"_s, u"IX_Fertigungsauftraege_Nr"_s}
                                   << true; // only the machine's own rows are sorted
        QTest::newRow("newest log entry of the order")
            << Stmt::OrderLog << u"MDE"_s << QVariantList{u"FA-1"_s, 5}
            << QStringList{u"IX_Stoergruende_Maschine_FA"_s} << false;
        QTest::newRow("newest log entry of the machine") << Stmt::MachineLog << u"MDE"_s << QVariantList{5}
                                                         << QStringList{u"IX_Stoergruende_Maschine"_s} << false;
        QTest::newRow("current machine state") << Stmt::MachineState << u"MDE"_s << QVariantList{5}
                                               << QStringList{u"IX_Maschinenzustand_Maschine"_s} << false;
        QTest::newRow("archive sums") << Stmt::ArchiveSums << u"MDE"_s << QVariantList{u"FA-1"_s}
                                      << QStringList{u"IX_Archiv_Auftrag"_s} << false;
        QTest::newRow("two newest shifts") << Stmt::ArchiveLastTwo << u"MDE"_s << QVariantList{u"FA-1"_s}
                                           << QStringList{u"IX_Archiv_Auftrag"_s} << false;
        QTest::newRow("article sheet") << Stmt::ArticleSheet << u"MDE"_s << QVariantList{u"C05"_s}
                                       << QStringList{u"IX_INFO_Maschinen_Nr"_s} << false;
        QTest::newRow("drawing") << Stmt::Drawing << u"MDE"_s << QVariantList{u"C05"_s}
                                 << QStringList{u"IX_INFO_Maschinen_Nr"_s} << false;
        // This statement has no search value, so it may walk the whole table, but through the
        // index, which delivers the rows already in order. The plan check therefore accepts a scan
        // that names an index.
        QTest::newRow("machine list in order") << Stmt::MachineList << u"MDE"_s << QVariantList{}
                                               << QStringList{u"IX_INFO_Maschinen_Nr"_s} << false;
        // The fleet report: a seek per machine number, never a scan of the heartbeats.
        QTest::newRow("fleet: last machine") << Stmt::FleetLastMachine << u"MDE"_s << QVariantList{}
                                             << QStringList{u"IX_WIFI_CHECK_Maschine_Datum"_s} << false;
        QTest::newRow("fleet: machine before") << Stmt::FleetMachineBefore << u"MDE"_s << QVariantList{u"C05"_s}
                                               << QStringList{u"IX_WIFI_CHECK_Maschine_Datum"_s} << false;
        QTest::newRow("fleet: last hour") << Stmt::FleetCountSince << u"MDE"_s << QVariantList{u"C05"_s, minute}
                                          << QStringList{u"IX_WIFI_CHECK_Maschine_Datum"_s} << false;
        QTest::newRow("order scrap") << Stmt::ScrapSum << u"KORVANEX"_s << QVariantList{u"FA-1"_s}
                                     << QStringList{u"IX_Verschrottung_FA"_s} << false;
        QTest::newRow("due maintenance") << Stmt::MaintenanceDue << u"KORVANEX"_s
                                         << QVariantList{u"C05"_s, minute} << QStringList{u"IX_Wartungen_Faellig"_s}
                                         << false;
        QTest::newRow("worker by PIN") << Stmt::WorkerByPin << u"KORVANEX"_s << QVariantList{u"1234"_s}
                                       << QStringList{u"IX_Mitarbeiter_PIN"_s} << false;
    }

    void lookupsUseTheirIndexes()
    {
        QFETCH(quenlo::db::Stmt, statement);
        QFETCH(QString, file);
        QFETCH(QVariantList, params);
        QFETCH(QStringList, indexes);
        QFETCH(bool, sortAllowed);
        QTemporaryDir dir;
        quenlo::db::createSqliteDatabases(dir.path());
        SqliteFile db(dir.filePath(file + u".sqlite"_s));
        const QString sql = quenlo::db::statementText(statement, quenlo::db::Dialect::Sqlite);

        QSqlQuery q;
        // The statement runs once for real before it is explained, so a wrong table, column or
        // parameter count shows up as its own error and not as an odd plan.
        QVERIFY2(db.exec(q, sql, params), qPrintable(q.lastError().text()));
        QVERIFY2(db.exec(q, u"EXPLAIN QUERY PLAN "_s + sql, params), qPrintable(q.lastError().text()));
        QStringList plan;
        // EXPLAIN QUERY PLAN returns id, parent, an unused column and the readable detail, which
        // is column 3. The steps are kept separately for the scan check and joined into one text
        // for the index check and the failure messages.
        while (q.next())
            plan << q.value(3).toString();
        const QString text = plan.join(u" | "_s);
        // SQLite writes either USING INDEX or USING COVERING INDEX before the name. Searching for
        // the word INDEX followed by the name accepts both.
        for (const QString &index : indexes)
            QVERIFY2(text.contains(u"INDEX "_s + index), qPrintable(text));
        for (const QString &step : plan) { // no table read row by row (a one-row subquery may be)
            // "SCAN INFO" alone would fail, while "SCAN INFO USING INDEX ..." passes because the
            // rows come through an index. Steps beginning with SEARCH are lookups and are not
            // affected.
            QVERIFY2(!step.startsWith(u"SCAN "_s) || step.contains(u" USING "_s) || step.startsWith(u"SCAN (subquery"_s),
                     qPrintable(text));
        }
        // SQLite reports a separate sort step as USE TEMP B-TREE, so its absence shows that the
        // index already supplies the order.
        if (!sortAllowed)
            QVERIFY2(!text.contains(u"TEMP B-TREE"_s), qPrintable(text));
    }

    void recreatingReplacesOldFilesAndMakesTheFolder()
    {
        QTemporaryDir dir;
        // Neither neu nor db exists yet, so the first call has to create both levels.
        const QString folder = dir.filePath(u"neu/db"_s);
        quenlo::db::createSqliteDatabases(folder);
        {
            // The inner block closes this connection before the files are created again. Some
            // platforms, Windows among them, refuse to delete a file that is still open.
            SqliteFile db(folder + u"/MDE.sqlite"_s);
            QSqlQuery q;
            QVERIFY2(db.exec(q, u"INSERT INTO INFO (Maschine, Maschinen_Nr) VALUES (?, ?)"_s, {1, u"C01"_s}),
                     qPrintable(q.lastError().text()));
        }
        quenlo::db::createSqliteDatabases(folder);
        SqliteFile db(folder + u"/MDE.sqlite"_s);
        // The row written above must be gone, so the old file was not simply kept. The table count
        // that follows shows that the new file holds the schema and is not merely an empty
        // database made by opening it.
        QCOMPARE(db.rows(u"INFO"_s).size(), 0);
        QCOMPARE(db.tables().size(), 6);
    }

    // The rows cover three obstacles: the target itself is a file, a parent of it is a file, or
    // the folder is usable but one database name is already taken by a directory.
    void unusableFolderThrows_data()
    {
        QTest::addColumn<QString>("blocker"); // made as a file, or as a folder when ending in '/'
        QTest::addColumn<QString>("folder");
        QTest::newRow("folder is a file") << u"plain"_s << u"plain"_s;
        QTest::newRow("parent is a file") << u"plain"_s << u"plain/db"_s;
        QTest::newRow("database name taken by a folder") << u"db/MDE.sqlite/"_s << u"db"_s;
    }

    void unusableFolderThrows()
    {
        QFETCH(QString, blocker);
        QFETCH(QString, folder);
        QTemporaryDir dir;
        // mkpath creates all levels, so "db/MDE.sqlite/" yields the folder db with a directory
        // where the database file should go.
        if (blocker.endsWith(u'/')) {
            QVERIFY(QDir(dir.path()).mkpath(blocker));
        } else {
            // The file stays empty, because its existence is enough to block the path. It is
            // closed at the end of this branch, before the databases are created.
            QFile f(dir.filePath(blocker));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Passes only for DbError or a class derived from it; a normal return or an exception of
        // another type fails the row.
        QVERIFY_THROWS_EXCEPTION(quenlo::db::DbError, quenlo::db::createSqliteDatabases(dir.filePath(folder)));
    }

    // ------------------------------------------------------------ the demo plant

    void demoIsTheSameForTheSameReference()
    {
        // A missing builder skips the test, while a builder that exists but fails makes it fail
        // with the program's own message. The other demo tests start the same way.
        if (!QFile::exists(demoBuilder()))
            QSKIP("quenlo-demo-db is not built");
        QString error;
        QVERIFY2(demoReady(&error), qPrintable(error));

        for (const QString &file : {u"MDE.sqlite"_s, u"KORVANEX.sqlite"_s}) {
            SqliteFile a(m_demoA + u'/' + file);
            SqliteFile b(m_demoB + u'/' + file);
            QVERIFY(a.isOpen() && b.isOpen());
            // The table names are taken from the first build, and comparing the second list with
            // them ensures that no table exists on one side only.
            const QStringList tables = a.tables();
            QCOMPARE(b.tables(), tables);
            for (const QString &table : tables) {
                const QList<QVariantList> rowsA = a.rows(table);
                // Two empty tables would count as equal, so every demo table must hold at least
                // one row for the comparison to mean something.
                QVERIFY2(!rowsA.isEmpty(), qPrintable(table + u" is empty"_s));
                const QList<QVariantList> rowsB = b.rows(table);
                // Equal sizes are settled first, so the index into rowsB below stays in range and
                // a missing row is reported as such.
                QCOMPARE(rowsB.size(), rowsA.size());
                for (qsizetype r = 0; r < rowsA.size(); ++r)
                    QVERIFY2(rowsA[r] == rowsB[r], qPrintable(u"%1 row %2 differs"_s.arg(table).arg(r + 1)));
            }
        }
    }

    void demoMachineShowsALiveOrder()
    {
        if (!QFile::exists(demoBuilder()))
            QSKIP("quenlo-demo-db is not built");
        QString error;
        QVERIFY2(demoReady(&error), qPrintable(error));

        SqliteFile db(m_demoA + u"/MDE.sqlite"_s);
        QSqlQuery q;
        // SQLite ignores case in table and column names, and so does looking up a value by name in
        // a QSqlQuery. The mixed spellings INfo, Info and INFO therefore mean one table, and
        // sec_Stueck can be read as Sec_Stueck below.
        QVERIFY2(db.exec(q,
                         u"SELECT INfo.*, Info.Ablieferung AS IAblieferung, INfo.Zaehler_Prod AS ZProd, "
                         "Fertigungsauftraege.sec_Stueck, Fertigungsauftraege.Menge_Ist AS GMenge, "
                         "Fertigungsauftraege.Mat_Nr FROM INFO, Fertigungsauftraege "
                         "WHERE Fertigungsauftraege.fertigungsauftragNr = Info.Auftrag_Nr AND Maschinen_Nr = ? "
                         "ORDER BY Info.Maschine"_s,
                         {u"C05"_s}),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.next());
        // Both values are copied out here because the later exec calls replace the result in q.
        const QString order = q.value(u"Auftrag_Nr"_s).toString();
        const int machine = q.value(u"Maschine"_s).toInt();
        QVERIFY(!order.isEmpty() && order != u"1"_s);
        QCOMPARE(q.value(u"Status"_s).toInt(), 1);
        QVERIFY(q.value(u"ZProd"_s).toInt() > 0);
        QVERIFY(q.value(u"GMenge"_s).toDouble() > q.value(u"ZProd"_s).toDouble());
        QVERIFY(q.value(u"Sec_Stueck"_s).toInt() > 0);
        QVERIFY(!q.value(u"Mat_Nr"_s).toString().isEmpty());
        // The running shift began a few hours before the reference time.
        const QDateTime since = QDateTime::fromString(q.value(u"IAblieferung"_s).toString(), u"yyyy-MM-dd hh:mm:ss"_s);
        const QDateTime reference(QDate(2024, 5, 14), QTime(11, 0));
        // For the reference 11:00 the start must lie between 03:00:00, exactly eight hours earlier
        // and still accepted, and a moment before 11:00:00. A value in any other format is invalid
        // and fails at the first condition.
        QVERIFY2(since.isValid() && since < reference && since.secsTo(reference) <= 8 * 3600,
                 qPrintable(q.value(u"IAblieferung"_s).toString()));
        // The machine must give exactly one row. A second INFO row for C05 or a repeated order
        // number would multiply the result of the join.
        QVERIFY(!q.next());

        QVERIFY2(db.exec(q, u"SELECT count(*) FROM Archiv WHERE Auftrag_Nr = ?"_s, {order}),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.next());
        QVERIFY(q.value(0).toInt() >= 2);
        QVERIFY2(db.exec(q, u"SELECT count(*) FROM Stoergruende_Protokoll WHERE FA_NR = ? AND Maschine = ?"_s,
                         {order, machine}),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.next());
        QVERIFY(q.value(0).toInt() >= 1);

        // Every machine, the one without an order too, has its order row.
        QVERIFY2(db.exec(q, u"SELECT Maschinen_Nr FROM INFO WHERE NOT EXISTS (SELECT 1 FROM Fertigungsauftraege "
                            "WHERE fertigungsauftragNr = INFO.Auftrag_Nr)"_s),
                 qPrintable(q.lastError().text()));
        // The query above joins INFO and Fertigungsauftraege, so a machine whose order number has
        // no match would silently drop out of it. Collecting the machine numbers puts the culprits
        // into the failure message.
        QStringList orphans;
        while (q.next())
            orphans << q.value(0).toString();
        QCOMPARE(orphans, QStringList());
    }

    // The viewer knows a document only by its leading bytes; the demo holds each kind it reads.
    void demoDocumentsAreOfKnownKinds()
    {
        if (!QFile::exists(demoBuilder()))
            QSKIP("quenlo-demo-db is not built");
        QString error;
        QVERIFY2(demoReady(&error), qPrintable(error));

        SqliteFile db(m_demoA + u"/MDE.sqlite"_s);
        QSqlQuery q;
        QVERIFY2(db.exec(q, u"SELECT Maschinen_Nr, BinaerDatei, Binaerpdf FROM INFO"_s),
                 qPrintable(q.lastError().text()));
        QSet<QString> kinds;
        while (q.next()) {
            // Columns 1 and 2 are BinaerDatei and Binaerpdf. Both must be filled in every row,
            // because NULL or empty data matches none of the signatures and leaves kind empty.
            for (int column : {1, 2}) {
                const QByteArray doc = q.value(column).toByteArray();
                // A docx file is a ZIP archive and begins like any other, so the entry name
                // word/document.xml decides; ZIP stores entry names uncompressed, which is why a
                // plain search finds it. For RTF the closing brace shows that the text was not cut
                // off.
                QString kind;
                if (startsWith(doc, "25504446"))
                    kind = u"pdf"_s;
                else if (startsWith(doc, "89504e470d0a1a0a"))
                    kind = u"png"_s;
                else if (startsWith(doc, "504b03041400") && doc.contains("word/document.xml"))
                    kind = u"docx"_s;
                else if (startsWith(doc, "7b5c72746631") && doc.trimmed().endsWith('}'))
                    kind = u"rtf"_s;
                QVERIFY2(!kind.isEmpty(), qPrintable(q.value(0).toString() + u" column "_s + QString::number(column)));
                kinds << kind;
            }
        }
        // Comparing sets ignores how often a kind occurs but requires each of the four at least
        // once.
        QCOMPARE(kinds, (QSet<QString>{u"pdf"_s, u"png"_s, u"docx"_s, u"rtf"_s}));
    }

    void demoSettingsPointAtTheDemo()
    {
        if (!QFile::exists(demoBuilder()))
            QSKIP("quenlo-demo-db is not built");
        QString error;
        QVERIFY2(demoReady(&error), qPrintable(error));

        // The nested second build is used, so a path that pointed to the first build or to a fixed
        // place would be noticed.
        const QSettings ini(m_demoB + u"/quenlo.ini"_s, QSettings::IniFormat);
        QCOMPARE(ini.value(u"database/driver"_s).toString(), u"sqlite"_s);
        const QString server = ini.value(u"database/server"_s).toString();
        // A relative path would depend on the folder from which the reading program is started.
        // The comparison below cleans both sides, so a trailing slash or a doubled separator does
        // not matter.
        QVERIFY(QDir::isAbsolutePath(server));
        QCOMPARE(QDir::cleanPath(server), QDir::cleanPath(QDir(m_demoB).absolutePath()));
        const QString machineFile = ini.value(u"machine/file"_s).toString();
        QVERIFY(QDir::isAbsolutePath(machineFile));
        QFile f(machineFile);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(machineFile));
        // The bytes are compared exactly, including the carriage return and line feed, because
        // QFile was opened without text mode and leaves line ends as they are.
        QCOMPARE(f.readAll(), QByteArray("C05\r\n"));
        // The umlaut makes this more than a check for presence: a label written in the wrong
        // encoding would come back changed.
        QCOMPARE(ini.value(u"help/contact3_label"_s).toString(), u"Qualitätssicherung"_s);
        // Builds the keys contact1_address to contact4_address; a missing key gives an empty
        // string and fails for want of the @ sign.
        for (int i = 1; i <= 4; ++i)
            QVERIFY(ini.value(u"help/contact%1_address"_s.arg(i)).toString().contains(u'@'));
        QVERIFY(ini.value(u"help/sender_address"_s).toString().contains(u'@'));
    }

    // The demo looks live: moving the reference moves every time stamp with it.
    void demoTimesFollowTheReference()
    {
        if (!QFile::exists(demoBuilder()))
            QSKIP("quenlo-demo-db is not built");
        QString error;
        QVERIFY2(demoReady(&error), qPrintable(error));
        const QString later = m_demoDir.filePath(u"later"_s);
        // Exactly one day later at the same time of day, so each time stamp is expected to differ
        // by one calendar day and nothing else.
        QVERIFY2(buildDemo(later, u"2024-05-15 11:00"_s, &error), qPrintable(error));

        // UNION ALL keeps repeated times, whereas UNION would merge equal ones and spoil the
        // pairing. The rows of both files are matched by position, which relies on both builds
        // writing their rows in the same order.
        const QString times = u"SELECT Ablieferung FROM INFO UNION ALL SELECT Start FROM Stoergruende_Protokoll "
                              "UNION ALL SELECT KDatum FROM Maschinenzustand UNION ALL SELECT Datum_Ende FROM Archiv "
                              "UNION ALL SELECT Datum FROM WIFI_CHECK"_s;
        SqliteFile a(m_demoA + u"/MDE.sqlite"_s);
        SqliteFile b(later + u"/MDE.sqlite"_s);
        QSqlQuery qa, qb;
        QVERIFY2(a.exec(qa, times), qPrintable(qa.lastError().text()));
        QVERIFY2(b.exec(qb, times), qPrintable(qb.lastError().text()));
        int compared = 0;
        while (qa.next()) {
            QVERIFY(qb.next());
            // Some entries carry 'T' between date and time, as other tools write them.
            const QDateTime ta =
                QDateTime::fromString(qa.value(0).toString().replace(u'T', u' '), u"yyyy-MM-dd hh:mm:ss"_s);
            const QDateTime tb =
                QDateTime::fromString(qb.value(0).toString().replace(u'T', u' '), u"yyyy-MM-dd hh:mm:ss"_s);
            QVERIFY2(ta.isValid(), qPrintable(qa.value(0).toString()));
            // A stamp of 2024-05-14 08:00:00 in the first build must read 2024-05-15 08:00:00 in
            // the later one. The validity check before it matters, since two unreadable stamps
            // could otherwise compare as equal.
            QCOMPARE(ta.addDays(1), tb);
            ++compared;
        }
        // The loop ends with the first file's rows, so this line catches additional rows in the
        // second. The count after it keeps the test from passing on two empty results.
        QVERIFY(!qb.next());
        QVERIFY(compared > 0);
    }
};

// Qt Test finds the slots through the meta-object that moc generates. As the class with Q_OBJECT
// stands in a .cpp file, that generated code has to be included here, after the class definition.
QUENLO_TEST_GUILESS_MAIN(TestDatabaseSchema)
#include "tst_database_schema.moc"
