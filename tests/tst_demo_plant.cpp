// The live demo plant over simulated time: what it writes must read on the dashboard as a
// plant does (counts, states with their log, shifts, orders, maintenance), the same for the
// same seed, and never in the way of the terminal's reads.
#include "demo_db/plant.h"
#include "demo_db/processwatch.h"
#include "demo_db/simulator.h"
#include "support/test_main.h"

#include "app/clock.h"
#include "app/settings.h"
#include "dashboard/durations.h"
#include "dashboard/refresh.h"
#include "database/executor.h"
#include "database/query.h"
#include "jobs/fleet.h"
#include "support/programs.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using quenlo::demo::PlantSimulator;

namespace {

// The demo's running shift began at 06:00; the next change is at 14:00.
const QDateTime kStart(QDate(2026, 3, 10), QTime(9, 0));

QString stamp(const QDateTime &t)
{
    return t.toString(u"yyyy-MM-dd hh:mm:ss"_s);
}

// A private connection to one of a folder's files, for looking at what the simulator wrote.
class Peek
{
public:
    Peek(const QString &folder, const QString &file)
        : m_name(u"peek-%1"_s.arg(counter++))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_name);
        db.setDatabaseName(QDir(folder).filePath(file));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
    }
    ~Peek()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    QList<QVariantList> rows(const QString &sql, const QVariantList &params = {}) const
    {
        QSqlQuery q(db());
        if (!q.prepare(sql))
            throw std::runtime_error(QString(sql + u": "_s + q.lastError().text()).toStdString());
        for (const QVariant &p : params)
            q.addBindValue(p);
        if (!q.exec())
            throw std::runtime_error(QString(sql + u": "_s + q.lastError().text()).toStdString());
        QList<QVariantList> out;
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            out << row;
        }
        return out;
    }
    QVariant one(const QString &sql, const QVariantList &params = {}) const
    {
        const auto r = rows(sql, params);
        return r.isEmpty() ? QVariant() : r.first().value(0);
    }
    void exec(const QString &sql, const QVariantList &params = {}) const { rows(sql, params); }

private:
    static inline int counter = 0;
    QString m_name;
};

// Every table of both files as text, for comparing two runs.
QString dump(const QString &folder)
{
    QString out;
    const QList<QPair<QString, QStringList>> files = {
        {u"MDE.sqlite"_s, {u"INFO"_s, u"Fertigungsauftraege"_s, u"Stoergruende_Protokoll"_s, u"Maschinenzustand"_s,
                           u"Archiv"_s, u"WIFI_CHECK"_s}},
        {u"KORVANEX.sqlite"_s, {u"Verschrottung"_s, u"Wartungen"_s}}};
    for (const auto &[file, tables] : files) {
        Peek p(folder, file);
        for (const QString &table : tables) {
            out += u"== "_s + table + u'\n';
            for (const QVariantList &row : p.rows(u"SELECT * FROM "_s + table + u" ORDER BY rowid"_s)) {
                QStringList cells;
                for (const QVariant &v : row)
                    cells << (v.typeId() == QMetaType::QByteArray ? QString::number(qHash(v.toByteArray()))
                                                                  : v.toString());
                out += cells.join(u'|') + u'\n';
            }
        }
    }
    return out;
}

// The dashboard as the terminal computes it at `at`: element -> last text written.
QMap<QString, QString> dashboard(const QString &folder, const QString &machine, const QDateTime &at)
{
    static int counter = 0;
    quenlo::pinClock(at);
    quenlo::db::Databases dbs(u"demo-dashboard-%1"_s.arg(counter++));
    dbs.settings.dialect = quenlo::db::Dialect::Sqlite;
    dbs.settings.server = folder;
    dbs.applySettings();
    dbs.mde.open();
    dbs.korvanex.open();
    const quenlo::RefreshResult r = quenlo::computeRefresh(dbs, {machine, 1, QString()});
    quenlo::unpinClock();
    if (r.failed)
        throw std::runtime_error(r.error.toStdString());
    QMap<QString, QString> texts;
    for (const auto &w : r.writes) {
        if (w.kind == quenlo::ElementWrite::Kind::Text)
            texts[w.element] = w.value.toString();
        if (w.kind == quenlo::ElementWrite::Kind::Visible)
            texts[w.element + u".visible"_s] = w.value.toBool() ? u"true"_s : u"false"_s;
    }
    return texts;
}

// A count as the dashboard shows it ("1.234 Stk.").
int count(const QString &shown)
{
    return QString(shown).remove(u" Stk."_s).remove(u'.').remove(u',').toInt();
}

QString demoBinary()
{
    return quenlo::test::buildProgram(u"quenlo-demo-db"_s);
}

} // namespace

class TestDemoPlant : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_template;
    int m_folders = 0;

    // A fresh copy of the demo plant built at kStart.
    QString freshPlant()
    {
        const QString dir = m_root.filePath(u"plant-%1"_s.arg(m_folders++));
        QDir().mkpath(dir);
        for (const QString &f : {u"MDE.sqlite"_s, u"KORVANEX.sqlite"_s, u"Maschine.ini"_s})
            if (!QFile::copy(QDir(m_template).filePath(f), QDir(dir).filePath(f)))
                throw std::runtime_error("copy failed");
        return dir;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_template = m_root.filePath(u"template"_s);
        quenlo::demo::buildDemo(m_template, kStart);
    }

    // The same plant at speed 60 for two minutes and at speed 1 for two hours: the same counts
    // and states, with every stamp inside the two minutes.
    void speedCompressesPlantTime()
    {
        const QString slow = freshPlant();
        const QString fast = freshPlant();
        {
            PlantSimulator a(slow, kStart, 1, 7);
            a.advanceTo(kStart.addSecs(2 * 3600));
            PlantSimulator b(fast, kStart, 60, 7);
            b.advanceTo(kStart.addSecs(120));
        }
        const QString info = u"SELECT Maschinen_Nr, Auftrag_Nr, Zaehler_Prod, Zaehler_Ruest, Schrott, Status, Zustand "
                             "FROM INFO ORDER BY Maschine"_s;
        const auto slowRows = Peek(slow, u"MDE.sqlite"_s).rows(info);
        QCOMPARE(Peek(fast, u"MDE.sqlite"_s).rows(info), slowRows);
        QVERIFY(Peek(slow, u"MDE.sqlite"_s).one(u"SELECT max(KDatum) FROM Maschinenzustand"_s).toString()
                > stamp(kStart.addSecs(120)));
        QVERIFY(Peek(fast, u"MDE.sqlite"_s).one(u"SELECT max(KDatum) FROM Maschinenzustand"_s).toString()
                <= stamp(kStart.addSecs(120)));
        // Pieces were made: the demo machine alone makes more than a hundred in two hours.
        const auto before = Peek(m_template, u"MDE.sqlite"_s).rows(info);
        int rose = 0;
        for (int i = 0; i < before.size(); ++i)
            rose += slowRows[i][2].toInt() - before[i][2].toInt();
        QVERIFY2(rose > 300, qPrintable(QString::number(rose)));
    }

    // One step or many: the same files. Another seed: another plant.
    void sameSeedGivesSamePlant()
    {
        const QString one = freshPlant();
        const QString many = freshPlant();
        const QString other = freshPlant();
        const QDateTime end = kStart.addSecs(10 * 3600);
        {
            PlantSimulator a(one, kStart, 1, 3);
            a.advanceTo(end);
            PlantSimulator b(many, kStart, 1, 3);
            for (QDateTime t = kStart; t < end; t = t.addSecs(37))
                b.advanceTo(t);
            b.advanceTo(end);
            PlantSimulator c(other, kStart, 1, 4);
            c.advanceTo(end);
        }
        const QString reference = dump(one);
        QCOMPARE(dump(many), reference);
        QVERIFY(dump(other) != reference);
    }

    // Every state change writes Maschinenzustand, the INFO columns of that state, and for a
    // stop an open log entry that the next state closes.
    void stateChangesKeepInfoAndLogInStep()
    {
        const QString dir = freshPlant();
        PlantSimulator sim(dir, kStart, 1, 11);
        Peek mde(dir, u"MDE.sqlite"_s);
        const QMap<QString, QVariantList> looks = {
            {u"Produktion"_s, {u"P"_s, 65280, 1}},          {u"Rüsten"_s, {u"R"_s, 65535, 2}},
            {u"Warten auf Freigabe"_s, {u"Wa"_s, 16744448, 5}}, {u"Wartung"_s, {u"W"_s, 33023, 16}},
            {u"Störung Werkzeug"_s, {u"St"_s, 255, 3}},      {u"Störung Material"_s, {u"St"_s, 255, 3}},
            {u"Störung Spannmittel"_s, {u"St"_s, 255, 3}}};
        QSet<QString> seen;
        for (int minute = 1; minute <= 16 * 60; minute += 3) {
            const QDateTime now = kStart.addSecs(60 * minute);
            sim.advanceTo(now);
            // C05 and C01 are the demo's plain producing machines.
            for (int key : {1, 5}) {
                const auto info = mde.rows(u"SELECT Zustand, Kuerzel, Farbe, Status, aktiv FROM INFO WHERE Maschine = ?"_s, {key});
                const QString zustand = info[0][0].toString();
                seen << zustand;
                QVERIFY2(looks.contains(zustand), qPrintable(zustand));
                QCOMPARE((QVariantList{info[0][1], info[0][2].toInt(), info[0][3].toInt()}), looks[zustand]);
                QCOMPARE(info[0][4].toInt(), zustand == u"Wartung"_s ? 2 : 1);
                const auto open = mde.rows(u"SELECT Start FROM Stoergruende_Protokoll WHERE Maschine = ? "
                                           "AND (Ende IS NULL OR Ende = '')"_s,
                                           {key});
                const QString kdatum = mde.one(u"SELECT KDatum FROM Maschinenzustand WHERE Maschine = ? "
                                               "ORDER BY SQL_Id DESC LIMIT 1"_s,
                                               {key}).toString();
                QVERIFY(kdatum <= stamp(now));
                if (zustand == u"Produktion"_s) {
                    QVERIFY(open.isEmpty());
                } else {
                    QCOMPARE(open.size(), 1);
                    QCOMPARE(open[0][0].toString(), kdatum);
                }
            }
        }
        QVERIFY(seen.contains(u"Produktion"_s));
        QVERIFY(seen.size() >= 3);
        QCOMPARE(mde.one(u"SELECT count(*) FROM Stoergruende_Protokoll WHERE Ende < Start"_s).toInt(), 0);
        // The dashboard says what INFO says, with the time since the stop began.
        const QMap<QString, QString> shown = dashboard(dir, u"C05"_s, kStart.addSecs(16 * 3600 + 5));
        QVERIFY(shown[u"Text1"_s].contains(mde.one(u"SELECT Zustand FROM INFO WHERE Maschine = 5"_s).toString()));
        QVERIFY(!shown[u"Text1"_s].contains(u"-"_s));
    }

    // At 14:00 each running machine closes its period into Archiv and starts the new shift's
    // counts; the order's good count carries on.
    void shiftChangeArchivesThePeriod()
    {
        const QString dir = freshPlant();
        PlantSimulator sim(dir, kStart, 1, 5);
        const QDateTime before = QDateTime(kStart.date(), QTime(13, 59, 59));
        const QDateTime change = QDateTime(kStart.date(), QTime(14, 0));
        sim.advanceTo(before);
        Peek mde(dir, u"MDE.sqlite"_s);
        const auto period = mde.rows(u"SELECT Auftrag_Nr, Zaehler_Prod, Zaehler_Ruest, Schrott, Ablieferung FROM INFO "
                                     "WHERE Maschine = 5"_s)[0];
        const QString orderNo = period[0].toString();
        const int archived = mde.one(u"SELECT count(*) FROM Archiv WHERE Auftrag_Nr = ?"_s, {orderNo}).toInt();
        const QMap<QString, QString> shownBefore = dashboard(dir, u"C05"_s, before);

        sim.advanceTo(change);
        const auto last = mde.rows(u"SELECT Zaehler_Prod, Zaehler_Ruest, Schrott, Ablieferung, Datum_Ende, Zeit_Prod "
                                   "FROM Archiv WHERE Auftrag_Nr = ? ORDER BY rowid DESC LIMIT 1"_s,
                                   {orderNo})[0];
        QCOMPARE(mde.one(u"SELECT count(*) FROM Archiv WHERE Auftrag_Nr = ?"_s, {orderNo}).toInt(), archived + 1);
        QVERIFY(last[0].toInt() - period[1].toInt() <= 1); // a piece may finish in the last second
        QVERIFY(last[0].toInt() >= period[1].toInt());
        QCOMPARE(last[1], period[2]);
        QCOMPARE(last[2], period[3]);
        QCOMPARE(last[3], period[4]);
        QCOMPARE(last[4].toString(), stamp(change));
        QVERIFY(last[5].toInt() > 0 && last[5].toInt() <= 8 * 3600);
        const auto now = mde.rows(u"SELECT Ablieferung, Zaehler_Prod, Zaehler_Ruest, Schrott, Zeit_Prod FROM INFO "
                                  "WHERE Maschine = 5"_s)[0];
        QCOMPARE(now, (QVariantList{stamp(change), 0, 0, 0, 0}));
        // Every machine with an order archived at the same moment.
        QCOMPARE(mde.one(u"SELECT count(*) FROM Archiv WHERE Datum_Ende = ?"_s, {stamp(change)}).toInt(), 6);

        const QMap<QString, QString> shownAfter = dashboard(dir, u"C05"_s, change);
        QCOMPARE(shownAfter[u"S0Teile"_s], u"0 Stk."_s);
        QCOMPARE(shownAfter[u"S2Teile"_s], shownBefore[u"S1Teile"_s]);
        QCOMPARE(shownAfter[u"Gteile"_s].isEmpty(), false);
        QVERIFY(count(shownAfter[u"Gteile"_s]) - count(shownBefore[u"Gteile"_s]) <= 1);
        QVERIFY(count(shownAfter[u"Gteile"_s]) >= count(shownBefore[u"Gteile"_s]));
        QCOMPARE(count(shownAfter[u"S1Teile"_s]), last[0].toInt());
    }

    // An order that reaches its quantity is archived, and the next order of the article is
    // set up on the machine.
    void orderReachesQuantityAndNextStarts()
    {
        const QString dir = freshPlant();
        QString oldOrder;
        {
            Peek mde(dir, u"MDE.sqlite"_s);
            oldOrder = mde.one(u"SELECT Auftrag_Nr FROM INFO WHERE Maschine = 5"_s).toString();
        }
        // Ten pieces short of the quantity.
        const int good = [&] {
            const QMap<QString, QString> shown = dashboard(dir, u"C05"_s, kStart);
            return count(shown[u"Gteile"_s]);
        }();
        QVERIFY(good > 0);
        Peek(dir, u"MDE.sqlite"_s).exec(u"UPDATE Fertigungsauftraege SET Menge_Ist = ? WHERE fertigungsauftragNr = ?"_s,
                                       {double(good + 10), oldOrder});

        PlantSimulator sim(dir, kStart, 1, 2);
        Peek mde(dir, u"MDE.sqlite"_s);
        QDateTime t = kStart;
        QString order = oldOrder;
        while (order == oldOrder && t < kStart.addSecs(4 * 3600)) {
            t = t.addSecs(60);
            sim.advanceTo(t);
            order = mde.one(u"SELECT Auftrag_Nr FROM INFO WHERE Maschine = 5"_s).toString();
        }
        QVERIFY2(order != oldOrder, "the order never completed");
        const auto next = mde.rows(u"SELECT Mat_Nr, Sec_Stueck, Menge_Ist FROM Fertigungsauftraege "
                                   "WHERE fertigungsauftragNr = ?"_s,
                                   {order});
        QCOMPARE(next.size(), 1);
        const auto old = mde.rows(u"SELECT Mat_Nr, Sec_Stueck FROM Fertigungsauftraege WHERE fertigungsauftragNr = ?"_s,
                                  {oldOrder})[0];
        QCOMPARE(next[0][0], old[0]);
        QCOMPARE(next[0][1], old[1]);
        QVERIFY(next[0][2].toDouble() > 0);

        const auto info = mde.rows(u"SELECT Zustand, Status, Ablieferung FROM INFO WHERE Maschine = 5"_s)[0];
        QCOMPARE(info[0].toString(), u"Rüsten"_s);
        QCOMPARE(info[1].toInt(), 2);
        QCOMPARE(mde.one(u"SELECT max(Datum_Ende) FROM Archiv WHERE Auftrag_Nr = ?"_s, {oldOrder}).toString(),
                 info[2].toString());
        // The set-up entry of the new order.
        QCOMPARE(mde.one(u"SELECT FA_NR FROM Stoergruende_Protokoll WHERE Maschine = 5 AND Start = ?"_s, {info[2]})
                     .toString(),
                 order);
        const QMap<QString, QString> shown = dashboard(dir, u"C05"_s, t);
        QCOMPARE(shown[u"TMSFNCButton1"_s], order);
        QCOMPARE(shown[u"Soll"_s], quenlo::formatCount(next[0][2].toDouble()));
        // The finished order's good count, as the dashboard counts it (a booking in lower case
        // included), reached its quantity.
        const QMap<QString, QString> finished = [&] {
            Peek(dir, u"MDE.sqlite"_s).exec(u"UPDATE INFO SET Auftrag_Nr = ?, Zaehler_Prod = 0, Zaehler_Ruest = 0 "
                                           "WHERE Maschine = 5"_s,
                                           {oldOrder});
            return dashboard(dir, u"C05"_s, t);
        }();
        QCOMPARE(count(finished[u"Gteile"_s]), good + 10);
    }

    // A job is planned ahead, falls due (the dashboard's marker), is done in a maintenance
    // stop and closed.
    void maintenanceJobFallsDueAndIsDone()
    {
        const QString dir = freshPlant();
        PlantSimulator sim(dir, kStart, 1, 9);
        Peek korvanex(dir, u"KORVANEX.sqlite"_s);
        Peek mde(dir, u"MDE.sqlite"_s);
        const QString newJobs = u"SELECT Starttermin, abgeschlossen FROM Wartungen WHERE Nummer = 'C01' "
                                "AND Wartungstyp = 'M' ORDER BY rowid"_s;
        QVERIFY(korvanex.rows(newJobs).isEmpty());
        bool plannedAhead = false, markerShown = false, maintained = false, closed = false;
        for (int minute = 1; minute <= 14 * 60 && !closed; ++minute) {
            const QDateTime now = kStart.addSecs(60 * minute);
            sim.advanceTo(now);
            const auto jobs = korvanex.rows(newJobs);
            if (jobs.isEmpty())
                continue;
            if (!plannedAhead) {
                plannedAhead = true;
                QVERIFY2(jobs[0][0].toString() > stamp(now), "a job is planned for later");
            }
            const bool due = jobs[0][0].toString() < stamp(now.addSecs(-60)) && jobs[0][1].toInt() == 0;
            if (due && minute % 10 == 0 && !markerShown)
                markerShown = dashboard(dir, u"C01"_s, now)[u"TMSFMXImage2.visible"_s] == u"true"_s;
            if (mde.one(u"SELECT Zustand FROM INFO WHERE Maschine = 1"_s).toString() == u"Wartung"_s) {
                maintained = true;
                QVERIFY2(jobs[0][0].toString() <= stamp(now), "maintenance only once the job is due");
            }
            closed = jobs[0][1].toInt() == 1;
            if (closed)
                QVERIFY(maintained);
        }
        QVERIFY(plannedAhead);
        QVERIFY(markerShown);
        QVERIFY(closed);
    }

    // The terminals beside the demo's own beat every ten seconds of the clock, at any speed;
    // now and then one of them drops out, and the fleet report then shows that one missing.
    void otherTerminalsWriteHeartbeats()
    {
        const QString dir = freshPlant();
        const QDateTime end = kStart.addSecs(2 * 3600);
        // The fleet report every 30 s as the plant runs: at most one terminal missing at a
        // time (the demo's own machine aside, whose terminal does not run here), and each
        // one back after its outage.
        quenlo::db::Databases dbs(u"demo-fleet"_s);
        quenlo::Settings settings;
        settings.server = dir;
        QStringList outages; // the machine of each outage, in order
        QString missingNow;
        {
            PlantSimulator sim(dir, kStart, 60, 5);
            for (QDateTime t = kStart.addSecs(30); t <= end; t = t.addSecs(30)) {
                sim.advanceTo(t);
                const quenlo::FleetResult fleet = quenlo::readFleet(dbs, quenlo::fleetInput(settings, t));
                QStringList missing;
                for (const quenlo::FleetLine &l : quenlo::fleetLines(fleet.terminals, t)) {
                    if (l.missing && l.machine != quenlo::demo::demoMachine())
                        missing << l.machine;
                }
                QVERIFY2(missing.size() <= 1, qPrintable(missing.join(u' ')));
                const QString now = missing.value(0);
                if (!now.isEmpty() && now != missingNow)
                    outages << now;
                missingNow = now;
            }
        }
        QVERIFY2(outages.size() >= 3, qPrintable(outages.join(u' ')));

        Peek mde(dir, u"MDE.sqlite"_s);
        const auto rows = mde.rows(u"SELECT Maschine, Datum FROM WIFI_CHECK WHERE Datum > ? ORDER BY sql_id"_s,
                                   {stamp(kStart)});
        QMap<QString, QList<QDateTime>> beats;
        for (const QVariantList &r : rows)
            beats[r[0].toString()] << QDateTime::fromString(r[1].toString(), u"yyyy-MM-dd hh:mm:ss"_s);
        // The demo's own machine (Maschine.ini) is left to its terminal.
        QCOMPARE(beats.keys(), (QStringList{u"C01"_s, u"C02"_s, u"C03"_s, u"C04"_s, u"F01"_s, u"F02"_s, u"S01"_s}));
        qint64 expectedBeats = 0;
        int gaps = 0;
        for (auto it = beats.cbegin(); it != beats.cend(); ++it) {
            const QList<QDateTime> &t = it.value();
            QVERIFY2(t.first() <= kStart.addSecs(10), qPrintable(it.key()));
            expectedBeats += t.first().secsTo(end) / 10 + 1;
            for (qsizetype i = 1; i < t.size(); ++i) {
                const qint64 step = t[i - 1].secsTo(t[i]);
                QVERIFY2(step % 10 == 0 && step > 0, qPrintable(it.key())); // on the ten-second beat
                gaps += step > 10 ? 1 : 0;
            }
        }
        // Two hours of the clock at speed 60: 720 beats each, but for the outages, which
        // cost the plant a few percent of them.
        QVERIFY2(expectedBeats >= 7 * 719 && expectedBeats <= 7 * 720, qPrintable(QString::number(expectedBeats)));
        QVERIFY(gaps >= outages.size() - 1); // the last one may still last
        QVERIFY2(rows.size() < expectedBeats && rows.size() > expectedBeats * 9 / 10,
                 qPrintable(QString::number(rows.size())));
    }

    // WAL: a reader in the middle of a read transaction neither blocks the simulator nor
    // sees a half-written step.
    void writesNeverBlockReads()
    {
        const QString dir = freshPlant();
        PlantSimulator sim(dir, kStart, 1, 1);
        Peek mde(dir, u"MDE.sqlite"_s);
        QCOMPARE(mde.one(u"PRAGMA journal_mode"_s).toString(), u"wal"_s);
        QVERIFY(mde.db().transaction());
        const QVariant before = mde.one(u"SELECT Zaehler_Prod FROM INFO WHERE Maschine = 5"_s);
        QElapsedTimer timer;
        timer.start();
        sim.advanceTo(kStart.addSecs(1800));
        QVERIFY2(timer.elapsed() < 4000, "the step waited for the reader");
        QCOMPARE(mde.one(u"SELECT Zaehler_Prod FROM INFO WHERE Maschine = 5"_s), before);
        QVERIFY(mde.db().commit());
        QVERIFY(mde.one(u"SELECT Zaehler_Prod FROM INFO WHERE Maschine = 5"_s).toInt() > before.toInt());
    }

    void refusesFolderWithoutDemo_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("missing folder") << u"missing"_s;
        QTest::newRow("empty folder") << u"empty"_s;
        QTest::newRow("only MDE") << u"mde"_s;
    }
    void refusesFolderWithoutDemo()
    {
        QFETCH(QString, layout);
        const QString dir = m_root.filePath(u"bad-"_s + layout);
        if (layout != u"missing"_s)
            QDir().mkpath(dir);
        if (layout == u"mde"_s)
            QVERIFY(QFile::copy(QDir(m_template).filePath(u"MDE.sqlite"_s), QDir(dir).filePath(u"MDE.sqlite"_s)));
        const QStringList before = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

        QVERIFY(!quenlo::demo::checkDemoFolder(dir).isEmpty());
        QVERIFY_THROWS_EXCEPTION(std::exception, PlantSimulator(dir, kStart, 1, 1));

        QProcess p;
        p.start(demoBinary(), {dir, u"--live"_s});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(p.readAllStandardError().contains("quenlo-demo-db "), "the message says how to build the plant");
        QCOMPARE(QDir(dir).exists(), layout != u"missing"_s);
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    }

    void secondSimulatorRefused()
    {
        const QString dir = freshPlant();
        {
            quenlo::demo::FolderLock first(dir);
            QVERIFY(first.acquired());
            quenlo::demo::FolderLock second(dir);
            QVERIFY(!second.acquired());
            QVERIFY(second.error().contains(u"already running"_s));
        }
        quenlo::demo::FolderLock again(dir);
        QVERIFY(again.acquired());
    }

    // --stop-with's watch: the process is seen running, and ended once it is gone.
    void processWatchSeesTheEnd()
    {
        QProcess other;
        other.start(demoBinary(), {freshPlant(), u"--live"_s});
        QVERIFY(other.waitForStarted());
        const quenlo::demo::ProcessWatch watch(other.processId());
        QVERIFY(!watch.ended());
        other.kill();
        QVERIFY(other.waitForFinished());
        QVERIFY(watch.ended());
        QVERIFY2(!quenlo::demo::ProcessWatch(0).ended(), "no process given: runs on");
    }

    // The program: a second one on the folder refuses; the first stops when the process it
    // was told to stop with ends, and (on Unix) on SIGTERM.
    void liveProgramLocksAndStops()
    {
        const QString dir = freshPlant();
        // Any process that runs until it is ended: a simulator on a plant of its own.
        QProcess guard;
        guard.start(demoBinary(), {freshPlant(), u"--live"_s});
        QVERIFY(guard.waitForStarted());

        QProcess first;
        first.start(demoBinary(), {dir, u"--live"_s, u"--speed"_s, u"60"_s, u"--stop-with"_s,
                                   QString::number(guard.processId())});
        QByteArray firstOut;
        QTRY_VERIFY_WITH_TIMEOUT((firstOut += first.readAllStandardOutput()).contains("Plant running"), 20000);

        QProcess second;
        second.start(demoBinary(), {dir, u"--live"_s});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 1);
        QVERIFY(second.readAllStandardError().contains("already running"));

        guard.kill();
        guard.waitForFinished();
        QVERIFY2(first.waitForFinished(10000), "stops with the process it was given");
        QCOMPARE(first.exitCode(), 0);

        QProcess third;
        third.start(demoBinary(), {dir, u"--live"_s});
        QByteArray thirdOut;
        QTRY_VERIFY_WITH_TIMEOUT((thirdOut += third.readAllStandardOutput()).contains("Plant running"), 20000);
#ifdef Q_OS_UNIX
        third.terminate(); // SIGTERM
        QVERIFY(third.waitForFinished(10000));
        QCOMPARE(third.exitStatus(), QProcess::NormalExit);
        QCOMPARE(third.exitCode(), 0);
#else
        // A console program on Windows gets no request to end from another process.
        third.kill();
        QVERIFY(third.waitForFinished(10000));
#endif
    }
};

QUENLO_TEST_MAIN(TestDemoPlant)
#include "tst_demo_plant.moc"
