// One dashboard refresh (computed, then applied to the dashboard) on a small plant and on the
// same plant after years of heartbeat and state-log rows. The refresh must not get slower as
// those tables grow: the ratio of the two medians is the figure that matters.
//
// bench_refresh [--runs N] [--folder DIR]
//   --runs    refreshes per plant (200)
//   --folder  where the plants are built (default: a temporary folder; put it on the disk the
//             terminal's files would live on, the heartbeat's commit waits for that disk)
// The terminal's connections open their files in WAL mode with synchronous=NORMAL, and so
// do the ones measured here.
#include "documents/renderprocess.h"
#include "app/clock.h"
#include "dashboard/refresh.h"
#include "database/query.h"
#include "main_window/applywrites.h"
#include "main_window/layout.h"
#include "tests/support/refresh_fixture.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace quenlo;
using quenlo::test::RefreshPlant;

namespace {

constexpr int kHeartbeatRows = 3'200'000;
constexpr int kLogRows = 500'000;

// Years of history: heartbeats of forty terminals every ten seconds, and state-log entries of
// forty machines, all older than the plant's current entries. Machine 5 ran order FA-4711
// before, so its order-log look-up has thousands of candidates.
void addHistory(RefreshPlant &plant)
{
    using Db = RefreshPlant::Db;
    plant.handle(Db::Mde).transaction();
    plant.exec(Db::Mde,
               QStringLiteral("INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) "
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                              "SELECT datetime('2025-01-01 00:00:00', '+' || (i / 40 * 10) || ' seconds'), "
                              "'C' || printf('%02d', i % 40 + 1), 'Start', 'DoUpdateMaschine' FROM n"),
               {kHeartbeatRows});
    plant.exec(Db::Mde,
               QStringLiteral("INSERT INTO Stoergruende_Protokoll (FA_NR, Maschine, Start, Ende) "
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                              "SELECT CASE WHEN i % 40 = 4 AND i % 3 = 0 THEN 'FA-4711' ELSE 'FA-' || (i % 5000) END, "
                              "i % 40 + 1, datetime('2024-01-01 00:00:00', '+' || (i * 60) || ' seconds'), "
                              "datetime('2024-01-01 00:05:00', '+' || (i * 60) || ' seconds') FROM n"),
               {kLogRows});
    plant.handle(Db::Mde).commit();
    plant.exec(Db::Mde, QStringLiteral("ANALYZE"));
}

struct Figures {
    double computeMs = 0;   // median of computeRefresh alone
    double totalMs = 0;     // median of computeRefresh + applyElementWrites
    double heartbeatMs = 0; // median of the heartbeat insert alone (one committed write)
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs alternate between the plants, so that both see the same machine state.
QList<Figures> measure(const QList<const RefreshPlant *> &plants, QWidget *dashboard, int runs)
{
    const RefreshInput input{QStringLiteral("C05"), 1, QString()};
    const QVariantList heartbeat{QStringLiteral("2026-03-12 10:23:34"), input.machine, QStringLiteral("Start"),
                                 QStringLiteral("DoUpdateMaschine")};
    std::vector<std::unique_ptr<db::Databases>> dbs;
    for (const RefreshPlant *plant : plants) {
        dbs.push_back(plant->databases());
        for (int i = 0; i < 5; ++i) { // connect and warm the page cache
            const RefreshResult r = computeRefresh(*dbs.back(), input);
            if (r.failed) {
                std::fprintf(stderr, "refresh failed: %s\n", qPrintable(r.error));
                std::exit(1);
            }
            applyElementWrites(dashboard, r.writes);
        }
    }
    std::vector<std::vector<double>> compute(plants.size()), total(plants.size()), beat(plants.size());
    QElapsedTimer timer;
    for (int i = 0; i < runs; ++i) {
        for (size_t p = 0; p < dbs.size(); ++p) {
            timer.start();
            const RefreshResult r = computeRefresh(*dbs[p], input);
            const qint64 computed = timer.nsecsElapsed();
            applyElementWrites(dashboard, r.writes);
            const qint64 applied = timer.nsecsElapsed();
            compute[p].push_back(computed / 1e6);
            total[p].push_back(applied / 1e6);
            QCoreApplication::processEvents(); // paint outside the measurement, as the UI thread would

            timer.start();
            db::Query::exec(dbs[p]->mde, db::Stmt::HeartbeatInsert, heartbeat);
            beat[p].push_back(timer.nsecsElapsed() / 1e6);
        }
    }
    QList<Figures> out;
    for (size_t p = 0; p < dbs.size(); ++p)
        out.append({median(compute[p]), median(total[p]), median(beat[p])});
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The render process is the terminal in its render mode, not this program.
    if (qEnvironmentVariableIsEmpty("QUENLO_DOCUMENT_WORKER"))
        render::setRenderProgram(QStringLiteral(QUENLO_PROGRAM));
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    pinClock(test::plantNow());

    QCommandLineParser cli;
    cli.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Refreshes per plant."), QStringLiteral("N"),
                                        QStringLiteral("200"));
    const QCommandLineOption folderOption(QStringLiteral("folder"), QStringLiteral("Folder for the plants."),
                                          QStringLiteral("DIR"));
    cli.addOptions({runsOption, folderOption});
    cli.process(app);
    const int runs = std::max(1, cli.value(runsOption).toInt());
    QTemporaryDir tmp;
    const QString base = cli.isSet(folderOption) ? cli.value(folderOption) : tmp.path();
    const QString smallDir = base + QStringLiteral("/small");
    const QString bigDir = base + QStringLiteral("/big");

    QWidget window;
    buildMainWindowLayout(&window, DeviceLayout::Tablet);
    window.resize(layoutClientSize(DeviceLayout::Tablet));
    window.show();
    QCoreApplication::processEvents();

    RefreshPlant small(smallDir);
    small.addReferencePlant();

    QElapsedTimer filling;
    filling.start();
    RefreshPlant big(bigDir);
    big.addReferencePlant();
    addHistory(big);
    std::printf("big plant: %d heartbeat rows, %d state-log rows, filled in %.1f s\n", kHeartbeatRows, kLogRows,
                filling.elapsed() / 1000.0);

    const QList<Figures> figures = measure({&small, &big}, &window, runs);
    const Figures &s = figures[0];
    const Figures &b = figures[1];

    std::printf("runs per plant: %d, folder %s\n", runs, qPrintable(QDir::toNativeSeparators(base)));
    std::printf("%-7s %14s %18s %16s\n", "plant", "compute (ms)", "compute+apply (ms)", "heartbeat (ms)");
    std::printf("%-7s %14.3f %18.3f %16.3f\n", "small", s.computeMs, s.totalMs, s.heartbeatMs);
    std::printf("%-7s %14.3f %18.3f %16.3f\n", "big", b.computeMs, b.totalMs, b.heartbeatMs);
    const double ratio = b.totalMs / s.totalMs;
    std::printf("ratio big/small (compute+apply): %.2f  [target <= 1.30: %s]\n", ratio, ratio <= 1.3 ? "met" : "MISSED");
    std::printf("median on the big plant: %.3f ms  [target < 5 ms: %s]\n", b.totalMs, b.totalMs < 5.0 ? "met" : "MISSED");
    return 0;
}
