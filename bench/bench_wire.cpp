// One dashboard refresh of the demo plant over SQL Server's protocol (the TDS test server on
// loopback, reached through Qt's ODBC driver and FreeTDS) beside the same refresh on the
// embedded SQLite files, in one run: the median of each, their ratio, and the round trips of
// one refresh over the wire against the statements it runs.
//
// bench_wire [--runs N] [--machine NR]
//   --runs     refreshes per path (100)
//   --machine  the machine shown (default: the demo terminal's)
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
    parser.addOption(runsOption);
    parser.addOption(machineOption);
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());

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
    return 0;
}
