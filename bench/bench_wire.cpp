// One dashboard refresh of the demo plant over SQL Server's protocol (the TDS test server on
// loopback, reached through Qt's ODBC driver and FreeTDS) beside the same refresh on the
// embedded SQLite files, in one run: the median of each, their ratio, and the round trips of
// one refresh over the wire against the statements it runs (from the log and from the server's
// own count). Then the same refresh with a table held by another writer: the time it takes to
// give up against the session's lock time-out.
//
// bench_wire [--runs N] [--machine NR] [--lock-timeout MS]
//   --runs          refreshes per path (100)
//   --machine       the machine shown (default: the demo terminal's)
//   --lock-timeout  the terminal's database/lock_timeout_ms for the blocked runs (1000)
#include "dashboard/refresh.h"
#include "database/executor.h"
#include "demo_db/plant.h"
#include "tests/support/tds_server.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quenlo;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Statements and round trips in the part of the server's log a refresh wrote: every message
// is a round trip; a statement is a batch or an execution, not a release of a prepared one.
struct Traffic {
    int statements = 0;
    int roundTrips = 0;
    QStringList kinds;
};

Traffic trafficOf(const QString &logPart)
{
    Traffic t;
    static const QRegularExpression request(QStringLiteral("^(batch|rpc \\S+)"));
    for (const QString &line : logPart.split(u'\n', Qt::SkipEmptyParts)) {
        const auto m = request.match(line);
        if (!m.hasMatch() || line.contains(QStringLiteral(" error ")))
            continue;
        ++t.roundTrips;
        if (!m.captured(1).contains(QStringLiteral("sp_unprepare")))
            ++t.statements;
        if (!t.kinds.contains(m.captured(1)))
            t.kinds << m.captured(1);
    }
    return t;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QUENLO_SOURCE_DIR"))
        qputenv("QUENLO_SOURCE_DIR", QUENLO_SOURCE_DIR);
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Refreshes per path."),
                                        QStringLiteral("N"), QStringLiteral("100"));
    const QCommandLineOption machineOption(QStringLiteral("machine"), QStringLiteral("Machine shown."),
                                           QStringLiteral("NR"), demo::demoMachine());
    const QCommandLineOption lockOption(QStringLiteral("lock-timeout"), QStringLiteral("Lock time-out in ms."),
                                        QStringLiteral("MS"), QStringLiteral("1000"));
    parser.addOption(runsOption);
    parser.addOption(machineOption);
    parser.addOption(lockOption);
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int lockTimeoutMs = std::max(1, parser.value(lockOption).toInt());

    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTime();
    demo::buildDemo(dir.path(), QDateTime(now.date(), QTime(now.time().hour(), 0)));
    test::TdsServer server(dir.path());

    db::Databases embedded(QStringLiteral("bench-embedded"));
    embedded.settings.dialect = db::Dialect::Sqlite;
    embedded.settings.server = dir.path();
    embedded.applySettings();
    db::Databases wire(QStringLiteral("bench-wire"));
    wire.settings.dialect = db::Dialect::MsSql;
    wire.settings.server = server.serverSetting();
    wire.settings.login = QStringLiteral("bench");
    wire.settings.passwordSource = server.passwordSource();
    wire.settings.encrypt = QStringLiteral("off");
    wire.settings.lockTimeoutMs = lockTimeoutMs;
    wire.settings.queryTimeoutSeconds = std::max(30, lockTimeoutMs / 1000 + 10);
    wire.applySettings();
    for (db::Databases *d : {&embedded, &wire}) {
        d->mde.open();
        d->korvanex.open();
    }

    const RefreshInput input{parser.value(machineOption), 1, QString()};
    // Warm-up, and the traffic of one refresh.
    for (int i = 0; i < 3; ++i) {
        computeRefresh(embedded, input);
        computeRefresh(wire, input);
    }
    const qsizetype logBefore = server.log().size();
    const RefreshResult probe = computeRefresh(wire, input);
    const Traffic traffic = trafficOf(server.log().mid(logBefore));
    // The server's own count of the messages it received for one refresh.
    server.command(QStringLiteral("reset-stats"));
    computeRefresh(wire, input);
    const int counted = server.requests();
    if (probe.failed) {
        std::fprintf(stderr, "refresh over the wire failed at %s: %s\n", qPrintable(probe.failedStep),
                     qPrintable(probe.error));
        return 1;
    }

    std::vector<double> embeddedMs, wireMs;
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        timer.start();
        computeRefresh(embedded, input);
        embeddedMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.start();
        computeRefresh(wire, input);
        wireMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double e = median(embeddedMs), w = median(wireMs);
    std::printf("refresh of %s, %d runs each\n", qPrintable(input.machine), runs);
    std::printf("  embedded SQLite:        median %7.2f ms\n", e);
    std::printf("  SQL Server over TDS:    median %7.2f ms (test server on loopback)\n", w);
    std::printf("  ratio wire / embedded:  %.1f\n", w / e);
    std::printf("  statements per refresh: %d\n", traffic.statements);
    std::printf("  round trips per refresh: %d (%s)\n", traffic.roundTrips, qPrintable(traffic.kinds.join(u", ")));
    std::printf("  round trips per statement: %.2f  %s\n", double(traffic.roundTrips) / traffic.statements,
                traffic.roundTrips <= traffic.statements ? "ok" : "MORE ROUND TRIPS THAN STATEMENTS");
    std::printf("  requests counted by the server per statement: %d / %d = %.2f  %s\n", counted, traffic.statements,
                double(counted) / traffic.statements, counted == traffic.statements ? "ok (target 1.00)" : "NOT 1.00");

    // A writer holds a table: the refresh must give up after the lock time-out, not wait for it.
    const int blockedRuns = std::min(runs, 5);
    std::printf("blocked table, lock_timeout %d ms, %d runs each (target: lock_timeout + 1000 ms at most)\n",
                lockTimeoutMs, blockedRuns);
    for (const QString &table : {QStringLiteral("WIFI_CHECK"), QStringLiteral("INFO")}) {
        server.command(QStringLiteral("block %1 600").arg(table));
        std::vector<double> blockedMs;
        QString step;
        bool allFailed = true;
        for (int i = 0; i < blockedRuns; ++i) {
            timer.start();
            const RefreshResult r = computeRefresh(wire, input);
            blockedMs.push_back(timer.nsecsElapsed() / 1e6);
            allFailed = allFailed && r.failed && r.error.contains(QStringLiteral("gesperrt"));
            step = r.failedStep;
        }
        server.command(QStringLiteral("block %1 0").arg(table));
        const double b = median(blockedMs);
        const double worst = *std::max_element(blockedMs.begin(), blockedMs.end());
        std::printf("  %-10s median %7.1f ms, worst %7.1f ms; / lock_timeout %.2f; over it %6.1f ms  %s%s\n",
                    qPrintable(table), b, worst, b / lockTimeoutMs, worst - lockTimeoutMs,
                    worst <= lockTimeoutMs + 1000 ? "ok" : "OVER TARGET",
                    allFailed ? qPrintable(QStringLiteral(" (ended at %1 with 1222)").arg(step))
                              : " (NOT ENDED BY THE LOCK TIME-OUT)");
    }
    const RefreshResult after = computeRefresh(wire, input);
    std::printf("  after release: %s\n", after.complete ? "complete refresh" : "REFRESH DID NOT COMPLETE");
    return 0;
}
