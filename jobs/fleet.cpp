#include "jobs/fleet.h"

#include "app/clock.h"
#include "app/settings.h"
#include "database/query.h"
#include "database/statements.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

#include <algorithm>
#include <optional>

namespace quenlo {

namespace {

QString withoutTrailingBlanks(QString text)
{
    qsizetype n = text.size();
    while (n > 0 && text.at(n - 1) == u' ')
        --n;
    text.truncate(n);
    return text;
}

} // namespace

FleetInput fleetInput(const Settings &settings, const QDateTime &now)
{
    return {connectInput(settings), now.addMSecs(-now.time().msec())};
}

FleetResult readFleet(db::Databases &dbs, const FleetInput &input)
{
    if (!input.connect.driverKnown)
        throw db::DbError(QStringLiteral("Unbekannter Datenbanktreiber in den Einstellungen"));
    dbs.settings = input.connect.connection;
    dbs.applySettings();
    // A few pages per terminal, spread over a file that may hold millions of heartbeats: each
    // mapped page would cost this short-lived reader a page fault (measured in bench_fleet).
    dbs.mde.setSqliteMapped(false);
    dbs.mde.open();
    const QVariant hourAgo = db::dateTimeParam(dbs.mde.dialect(), input.now.addSecs(-3600));

    FleetResult result;
    db::Query machine(dbs.mde);
    machine.open(db::Stmt::FleetLastMachine);
    while (!machine.eof()) {
        // Bound back as found: the next seek starts below every spelling of this number.
        const QString key = machine.asString(QStringLiteral("Maschine"));
        FleetTerminal terminal;
        terminal.machine = withoutTrailingBlanks(key);
        if (!machine.isNull(QStringLiteral("Datum")))
            terminal.last = machine.asDateTime(QStringLiteral("Datum"));
        {
            db::Query count(dbs.mde);
            count.open(db::Stmt::FleetCountSince, {key, hourAgo});
            terminal.lastHour = count.asInteger(QStringLiteral("N"));
        }
        result.terminals.append(terminal);
        machine.open(db::Stmt::FleetMachineBefore, {key});
    }
    return result;
}

QList<FleetLine> fleetLines(const QList<FleetTerminal> &terminals, const QDateTime &now)
{
    QList<FleetLine> lines;
    lines.reserve(terminals.size());
    for (const FleetTerminal &t : terminals) {
        FleetLine line;
        line.machine = t.machine;
        line.last = t.last;
        line.lastHour = t.lastHour;
        if (t.last.isValid())
            line.secondsSince = t.last.secsTo(now);
        line.missing = !t.last.isValid() || line.secondsSince > kSilentAfterSeconds;
        lines.append(line);
    }
    std::stable_sort(lines.begin(), lines.end(), [](const FleetLine &a, const FleetLine &b) {
        if (a.missing != b.missing)
            return a.missing;
        const int byName = a.machine.compare(b.machine, Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : a.machine < b.machine;
    });
    return lines;
}

QString fleetText(const QList<FleetLine> &lines)
{
    if (lines.isEmpty())
        return QStringLiteral("Keine Heartbeats in WIFI_CHECK.\n");

    const QString dash = QStringLiteral("–");
    struct Row {
        QString machine, last, seconds, hour, state;
    };
    QList<Row> rows{{QStringLiteral("Maschine"), QStringLiteral("Letzter Heartbeat"), QStringLiteral("Sekunden"),
                     QStringLiteral("Letzte Stunde"), QStringLiteral("Status")}};
    int missing = 0;
    for (const FleetLine &l : lines) {
        missing += l.missing ? 1 : 0;
        rows.append({l.machine.isEmpty() ? QStringLiteral("(leer)") : l.machine,
                     l.last.isValid() ? l.last.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) : dash,
                     l.last.isValid() ? QString::number(l.secondsSince) : dash,
                     QString::number(l.lastHour) + u'/' + QString::number(kHeartbeatsPerHour),
                     l.missing ? QStringLiteral("fehlt") : QStringLiteral("ok")});
    }
    qsizetype w[4] = {0, 0, 0, 0};
    for (const Row &r : rows) {
        w[0] = std::max(w[0], r.machine.size());
        w[1] = std::max(w[1], r.last.size());
        w[2] = std::max(w[2], r.seconds.size());
        w[3] = std::max(w[3], r.hour.size());
    }
    const QString gap = QStringLiteral("  ");
    QString out;
    for (const Row &r : rows) {
        out += r.machine.leftJustified(w[0]) + gap + r.last.leftJustified(w[1]) + gap + r.seconds.rightJustified(w[2])
               + gap + r.hour.rightJustified(w[3]) + gap + r.state + u'\n';
    }
    out += QStringLiteral("\n%1 Terminals, davon fehlen %2 (kein Heartbeat seit mehr als %3 s).\n")
               .arg(lines.size())
               .arg(missing)
               .arg(kSilentAfterSeconds);
    return out;
}

QByteArray fleetJson(const QList<FleetLine> &lines, const QDateTime &now)
{
    const QString iso = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    QJsonArray terminals;
    int missing = 0;
    for (const FleetLine &l : lines) {
        missing += l.missing ? 1 : 0;
        QJsonObject t;
        t.insert(QStringLiteral("machine"), l.machine);
        t.insert(QStringLiteral("lastHeartbeat"), l.last.isValid() ? QJsonValue(l.last.toString(iso)) : QJsonValue());
        t.insert(QStringLiteral("secondsSince"), l.last.isValid() ? QJsonValue(l.secondsSince) : QJsonValue());
        t.insert(QStringLiteral("lastHour"), l.lastHour);
        t.insert(QStringLiteral("missing"), l.missing);
        terminals.append(t);
    }
    QJsonObject root;
    root.insert(QStringLiteral("now"), now.toString(iso));
    root.insert(QStringLiteral("expectedPerHour"), kHeartbeatsPerHour);
    root.insert(QStringLiteral("missingAfterSeconds"), kSilentAfterSeconds);
    root.insert(QStringLiteral("missing"), missing);
    root.insert(QStringLiteral("terminals"), terminals);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

int fleetExitCode(const QList<FleetLine> &lines)
{
    return std::any_of(lines.begin(), lines.end(), [](const FleetLine &l) { return l.missing; }) ? 1 : 0;
}

FleetRun runFleet(const Settings &settings, bool json)
{
    const FleetInput input = fleetInput(settings, now());
    std::optional<FleetResult> result;
    QString error;
    {
        db::Executor executor(db::Executor::Mode::Thread);
        QObject receiver;
        QEventLoop loop;
        bool done = false;
        executor.submit<FleetResult>(
            [input](db::Databases &dbs) { return readFleet(dbs, input); }, &receiver,
            [&](FleetResult r) {
                result = std::move(r);
                done = true;
                loop.quit();
            },
            [&](const QString &message) {
                error = message;
                done = true;
                loop.quit();
            });
        if (!done)
            loop.exec();
    }
    FleetRun run;
    if (!result) {
        run.exitCode = kFleetUnreadable;
        run.error = QStringLiteral("Die Heartbeats (Tabelle WIFI_CHECK der Datenbank MDE) können nicht gelesen "
                                   "werden: ")
                    + error;
        return run;
    }
    const QList<FleetLine> lines = fleetLines(result->terminals, input.now);
    run.out = json ? fleetJson(lines, input.now) : fleetText(lines).toUtf8();
    run.exitCode = fleetExitCode(lines);
    return run;
}

} // namespace quenlo
