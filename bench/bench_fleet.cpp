// The fleet report (quenlo --fleet) on a heartbeat table of 10 thousand rows and on one of
// 10 million (25 terminals, one row each every ten seconds: an hour and six minutes of a plant
// against 46 days of it). Both hold a full last hour per terminal, so the report counts the
// same rows in both and only the table's size differs. The report seeks per terminal, so it
// must cost about the same on both: the ratio of the two medians is the figure that matters
// (target at most 1.5). Each report opens its own connection, as the program does.
//
// bench_fleet [--runs N] [--folder DIR] [--large ROWS] [--terminals N]
//   --runs       reports per table (15), taken in turns on the two tables
//   --folder     where the tables are built (default: a temporary folder)
//   --large      rows of the large table (10,000,000)
//   --terminals  terminals writing (25; with 50 the small table holds only 33 minutes each)
// For comparison it also times one GROUP BY over the whole table, the plain way to ask the
// same question, and the whole program (quenlo --fleet) once per table.
#include "app/settings.h"
#include "database/executor.h"
#include "database/schema.h"
#include "jobs/fleet.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

using namespace quenlo;

namespace {

int g_terminals = 25;

const QDateTime kNow(QDate(2026, 3, 12), QTime(10, 0, 0));

void run(QSqlQuery &q, const QString &sql, const QVariantList &params = {})
{
    if (!q.prepare(sql))
        throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
    for (const QVariant &p : params)
        q.addBindValue(p);
    if (!q.exec())
        throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
}

// The embedded schema, then `rows` heartbeats generated inside SQLite in one transaction,
// the newest at kNow, oldest first as terminals append them. The heartbeat index is dropped
// for the fill and made again from the schema's own statement afterwards (one sort instead
// of ten million insertions).
double build(const QString &folder, qint64 rows)
{
    QElapsedTimer timer;
    timer.start();
    db::createSqliteDatabases(folder);
    QString index;
    for (const QString &sql : db::sqliteSchemaMde()) {
        if (sql.contains(QStringLiteral("ON WIFI_CHECK")))
            index = sql;
    }
    const QString name = QStringLiteral("bench-fleet-fill");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(folder + QStringLiteral("/MDE.sqlite"));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QSqlQuery q(db);
        run(q, QStringLiteral("PRAGMA journal_mode = OFF"));
        run(q, QStringLiteral("PRAGMA synchronous = OFF"));
        run(q, QStringLiteral("PRAGMA cache_size = -262144"));
        run(q, QStringLiteral("BEGIN"));
        run(q, QStringLiteral("DROP INDEX IX_WIFI_CHECK_Maschine_Datum"));
        run(q, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                              "INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) "
                              "SELECT datetime(?, '-' || (((? - 1 - i) / ?) * 10 + (i % ?) % 10) || ' seconds'), "
                              "printf('T%02d', i % ? + 1), 'Start', 'DoUpdateMaschine' FROM n"),
            {rows, kNow.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")), rows, g_terminals, g_terminals, g_terminals});
        run(q, index);
        run(q, QStringLiteral("COMMIT"));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return timer.nsecsElapsed() / 1e9;
}

struct Table {
    QString folder;
    qint64 rows = 0;
    std::vector<double> ms, programMs;
    int terminals = 0, lastHour = 0;
};

// What --fleet does between reading the settings and printing: open MDE, walk the index,
// make the report.
double fleetOnce(Table &t, int n)
{
    Settings settings;
    settings.server = t.folder;
    QElapsedTimer timer;
    timer.start();
    QByteArray text;
    {
        db::Databases dbs(QStringLiteral("bench-fleet-%1").arg(n));

        const FleetResult result = readFleet(dbs, fleetInput(settings, kNow));
        text = fleetText(fleetLines(result.terminals, kNow)).toUtf8();
        t.terminals = int(result.terminals.size());
        t.lastHour = result.terminals.isEmpty() ? 0 : result.terminals.first().lastHour;
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    if (text.isEmpty())
        throw std::runtime_error("no report");
    return ms;
}

double groupByScan(const Table &t)
{
    const QString name = QStringLiteral("bench-fleet-scan");
    double ms = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(t.folder + QStringLiteral("/MDE.sqlite"));
        db.open();
        QSqlQuery q(db);
        QElapsedTimer timer;
        timer.start();
        run(q, QStringLiteral("SELECT Maschine, max(julianday(Datum)), "
                              "sum(julianday(Datum) >= julianday(?)) FROM WIFI_CHECK NOT INDEXED GROUP BY Maschine"),
            {kNow.addSecs(-3600).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))});
        while (q.next()) {
        }
        ms = timer.nsecsElapsed() / 1e6;
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ms;
}

// The whole program, start-up included.
double programOnce(const Table &t, const QString &folder)
{
    const QString ini = folder + QStringLiteral("/fleet.ini");
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the settings");
    f.write("[database]\ndriver=sqlite\nserver=" + QFile::encodeName(t.folder) + "\n");
    f.close();
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(QStringLiteral(QUENLO_PROGRAM), {QStringLiteral("--config"), ini, QStringLiteral("--fleet")});
    p.waitForFinished(120000);
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Reports per table."),
                                        QStringLiteral("N"), QStringLiteral("15"));
    const QCommandLineOption folderOption(QStringLiteral("folder"), QStringLiteral("Where the tables are built."),
                                          QStringLiteral("DIR"));
    const QCommandLineOption largeOption(QStringLiteral("large"), QStringLiteral("Rows of the large table."),
                                         QStringLiteral("ROWS"), QStringLiteral("10000000"));
    const QCommandLineOption terminalsOption(QStringLiteral("terminals"), QStringLiteral("Terminals writing."),
                                             QStringLiteral("N"), QStringLiteral("25"));
    parser.addOptions({runsOption, folderOption, largeOption, terminalsOption});
    parser.process(app);
    g_terminals = std::max(1, parser.value(terminalsOption).toInt());
    const int runs = std::max(1, parser.value(runsOption).toInt());

    QTemporaryDir temp(parser.isSet(folderOption) ? parser.value(folderOption) + QStringLiteral("/bench-fleet-XXXXXX")
                                                  : QDir::tempPath() + QStringLiteral("/bench-fleet-XXXXXX"));
    if (!temp.isValid()) {
        std::fprintf(stderr, "bench_fleet: no folder for the tables\n");
        return 1;
    }
    try {
        std::vector<Table> tables(2);
        tables[0].folder = temp.filePath(QStringLiteral("small"));
        tables[0].rows = 10'000;
        tables[1].folder = temp.filePath(QStringLiteral("large"));
        tables[1].rows = parser.value(largeOption).toLongLong();
        for (Table &t : tables) {
            const double s = build(t.folder, t.rows);
            std::printf("built %10lld heartbeat rows in %7.1f s (one transaction, index made afterwards)\n",
                        static_cast<long long>(t.rows), s);
            std::fflush(stdout);
        }
        int n = 0;
        for (Table &t : tables)
            fleetOnce(t, n++); // the first touches the file
        for (int r = 0; r < runs; ++r) {
            for (Table &t : tables)
                t.ms.push_back(fleetOnce(t, n++));
        }
        for (int r = 0; r < 5; ++r) {
            for (Table &t : tables)
                t.programMs.push_back(programOnce(t, temp.path()));
        }
        std::printf("\n%12s  %10s  %12s  %12s  %14s  %14s\n", "rows", "terminals", "--fleet ms", "(min)",
                    "GROUP BY scan", "program ms");
        for (const Table &t : tables) {
            std::printf("%12lld  %10d  %12.2f  %12.2f  %11.1f ms  %11.1f\n", static_cast<long long>(t.rows),
                        t.terminals, median(t.ms), *std::min_element(t.ms.begin(), t.ms.end()), groupByScan(t),
                        median(t.programMs));
        }
        const double ratio = median(tables[1].ms) / median(tables[0].ms);
        std::printf("\nheartbeats of the first terminal in the last hour: %d and %d (360 expected for a full hour)\n",
                    tables[0].lastHour, tables[1].lastHour);
        std::printf("ratio --fleet %lld / %lld rows (median of %d): %.2f  (target <= 1.5)\n",
                    static_cast<long long>(tables[1].rows), static_cast<long long>(tables[0].rows), runs, ratio);
        std::printf("ratio of the whole program (median of 5, start-up included): %.2f\n",
                    median(tables[1].programMs) / median(tables[0].programMs));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_fleet: %s\n", e.what());
        return 1;
    }
    return 0;
}
