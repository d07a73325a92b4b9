#include "simulator.h"

#include "processwatch.h"

#include "app/machinefile.h"
#include "database/connection.h"
#include "database/dberror.h"
#include "database/query.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace quenlo::demo {

namespace {

using db::Connection;
using db::DbError;
using db::Query;

constexpr qint64 kSecond = 1000;
constexpr qint64 kMinute = 60 * kSecond;
constexpr qint64 kHour = 60 * kMinute;
constexpr qint64 kNever = std::numeric_limits<qint64>::max();

enum class Kind { Production, Fault, Setup, Waiting, Maintenance };

// What a state writes into INFO: Kuerzel, Zustand, Farbe (0x00BBGGRR) and Status.
struct Look {
    QString kuerzel, zustand;
    int farbe = 0;
    int status = 0;
};

const Look kProductionLook{u"P"_s, u"Produktion"_s, 65280, 1};
const Look kSetupLook{u"R"_s, u"Rüsten"_s, 65535, 2};
const Look kWaitingLook{u"Wa"_s, u"Warten auf Freigabe"_s, 16744448, 5};
const Look kMaintenanceLook{u"W"_s, u"Wartung"_s, 33023, 16};
const Look kFaultLooks[] = {{u"St"_s, u"Störung Werkzeug"_s, 255, 3},
                            {u"St"_s, u"Störung Material"_s, 255, 3},
                            {u"St"_s, u"Störung Spannmittel"_s, 255, 3}};

bool isProductionStatus(int status)
{
    return status == 1 || status == 111 || status == 101;
}

// mt19937's output is fixed by the standard, unlike the library's distributions, so a seed
// gives the same plant everywhere.
class Random
{
public:
    explicit Random(quint32 seed) : m_engine(seed) {}
    qint64 between(qint64 low, qint64 high) { return low + qint64(m_engine() % quint64(high - low + 1)); }

private:
    std::mt19937 m_engine;
};

struct Machine {
    int key = 0;
    QString number;
    QString order, matNr;
    int secPerPiece = 0;
    int sensitive = 0;
    double quantity = 0;
    qint64 cycle = 0; // plant ms per piece

    // The running counting period, as INFO holds it.
    QString ablieferung;
    int prod = 0, ruest = 0, schrott = 0;
    qint64 zeitProdWall = 0; // production before the current state, ms of the caller's clock

    // The order as a whole, for its good count.
    qint64 archived = 0; // produced and set-up pieces in Archiv
    qint64 scrapBooked = 0;

    Kind kind = Kind::Production;
    Look look;
    Look productionLook = kProductionLook;
    int aktiv = 1;
    bool aktivFixed = false; // an aktiv above 2 says the panels are not ours: kept
    qint64 stateEnd = kNever;
    qint64 kdatumWall = 0; // newest Maschinenzustand row

    qint64 progress = 0;   // plant ms of production towards the next piece
    qint64 progressAt = 0;
    qint64 nextScrap = kNever;
    qint64 nextSetupPiece = kNever;

    qint64 jobAnnounce = kNever;
    qint64 jobDue = kNever;
    QString jobStamp; // Starttermin of the open job, empty while none

    Random rng{0};
    bool dirty = false;

    qint64 good() const { return archived + prod + ruest - scrapBooked; }
};

struct Write {
    QString sql;
    QVariantList params;
};

// A terminal at a machine, as far as the plant sees it: its heartbeat.
struct Terminal {
    QString machine;
    qint64 next = 0; // ms of the caller's clock
};

} // namespace

struct PlantSimulator::Impl {
    Connection mde{u"quenlo-sim-mde"_s};
    Connection korvanex{u"quenlo-sim-korvanex"_s};
    int speed = 1;
    qint64 origin = 0;   // the start, on both time lines
    qint64 plantNow = 0; // plant ms
    qint64 nextShift = kNever;
    QList<Machine> machines;
    QString orderPrefix;
    qint64 orderCounter = 0;
    int orderDigits = 0;
    std::function<void(const QString &)> log;
    QList<Write> mdeWrites, korvanexWrites;

    // Heartbeats of the terminals beside the demo's own: every ten seconds of the caller's
    // clock at any speed, as the terminals' timers run on that clock. From time to time one
    // of them loses its network for a few minutes.
    QList<Terminal> terminals;
    Random beatRng{0};
    qint64 outageFrom = 0, outageUntil = 0; // caller's ms; [from, until)
    int outageOf = -1;
    bool outageTold = false;

    qint64 wall(qint64 plant) const { return origin + (plant - origin) / speed; }
    QString stamp(qint64 plant) const
    {
        return QDateTime::fromMSecsSinceEpoch(wall(plant)).toString(u"yyyy-MM-dd hh:mm:ss"_s);
    }
    // The wall time a stamp of `plant` reads back as (whole seconds).
    qint64 stampedWall(qint64 plant) const { return wall(plant) / kSecond * kSecond; }

    void tell(const Machine *m, qint64 t, const QString &what)
    {
        if (log)
            log(stamp(t) + u"  "_s + (m ? m->number : u"---"_s) + u"  "_s + what);
    }

    void load(quint32 seed);
    bool readOrder(Machine &m);
    void readBookings(Machine &m);
    void startState(Machine &m, const Look &look, quint32 seed);
    void noteOrderNumber(const QString &order);
    void skipTakenOrderNumbers();
    qint64 nextShiftAfter(qint64 plant) const;
    qint64 completion(const Machine &m) const;
    qint64 nextEvent(const Machine &m) const;
    void runPieces(Machine &m, qint64 t);
    void handle(Machine &m, qint64 t);
    void enter(Machine &m, Kind kind, const Look &look, qint64 t);
    void closePeriod(Machine &m, qint64 t, bool newStateRow);
    void shiftChange(qint64 t);
    void completeOrder(Machine &m, qint64 t);
    void endState(Machine &m, qint64 t);
    void flush();
    void loadTerminals(const QString &folder, quint32 seed);
    void nextOutage();
    void heartbeats(qint64 wallUntil);
};

namespace {

// A date-time column copied as the text it is stored as.
QString rawText(Query &q, const QString &column)
{
    return q.value(column).toString();
}

void runInTransaction(Connection &c, const QList<Write> &writes)
{
    if (writes.isEmpty())
        return;
    // IMMEDIATE takes the write lock up front (waiting out the terminal's heartbeat), so the
    // transaction never has to give way half-done.
    Query::execSql(c, u"BEGIN IMMEDIATE"_s);
    try {
        for (const Write &w : writes)
            Query::execSql(c, w.sql, w.params);
        Query::execSql(c, u"COMMIT"_s);
    } catch (...) {
        try {
            Query::execSql(c, u"ROLLBACK"_s);
        } catch (...) {
        }
        throw;
    }
}

} // namespace

void PlantSimulator::Impl::load(quint32 seed)
{
    Query info(mde);
    info.openSql(u"SELECT Maschine, Maschinen_Nr, Auftrag_Nr, Ablieferung, Zaehler_Prod, Zaehler_Ruest, Schrott, "
                 "Zeit_Prod, Status, Kuerzel, Zustand, Farbe, aktiv FROM INFO ORDER BY Maschine"_s);
    for (; !info.eof(); info.next()) {
        Machine m;
        m.key = info.asInteger(u"Maschine"_s);
        m.number = info.asString(u"Maschinen_Nr"_s);
        m.order = info.asString(u"Auftrag_Nr"_s);
        if (m.order.trimmed() == u"1"_s)
            continue; // no order: nothing runs
        if (!readOrder(m))
            continue; // no piece work (a maintenance order, say)

        m.ablieferung = rawText(info, u"Ablieferung"_s);
        m.prod = info.asInteger(u"Zaehler_Prod"_s);
        m.ruest = info.asInteger(u"Zaehler_Ruest"_s);
        m.schrott = info.asInteger(u"Schrott"_s);
        m.zeitProdWall = qint64(info.asInteger(u"Zeit_Prod"_s)) * kSecond;
        m.aktiv = info.asInteger(u"aktiv"_s);
        m.aktivFixed = m.aktiv > 2;
        readBookings(m);
        startState(m,
                   {info.asString(u"Kuerzel"_s), info.asString(u"Zustand"_s), info.asInteger(u"Farbe"_s),
                    info.asInteger(u"Status"_s)},
                   seed);
        noteOrderNumber(m.order);
        machines << m;
    }
    skipTakenOrderNumbers();
}

bool PlantSimulator::Impl::readOrder(Machine &m)
{
    Query order(mde);
    order.openSql(u"SELECT Sec_Stueck, Menge_Ist, Mat_Nr, sensibel FROM Fertigungsauftraege "
                  "WHERE fertigungsauftragNr = ?"_s,
                  {m.order});
    if (order.recordCount() == 0 || order.asInteger(u"Sec_Stueck"_s) <= 0)
        return false;
    m.secPerPiece = order.asInteger(u"Sec_Stueck"_s);
    m.quantity = order.asFloat(u"Menge_Ist"_s);
    m.matNr = order.asString(u"Mat_Nr"_s);
    m.sensitive = order.asInteger(u"sensibel"_s);
    return true;
}

// The order's pieces in Archiv, its booked scrap and the machine's newest change of state.
void PlantSimulator::Impl::readBookings(Machine &m)
{
    // Order numbers compare as the terminal compares them (as SQL Server does): without
    // regard to case and trailing blanks, so a booking typed in lower case counts.
    Query sums(mde);
    sums.openSql(u"SELECT SUM(Zaehler_Prod) AS P, SUM(Zaehler_Ruest) AS R FROM Archiv "
                 "WHERE rtrim(Auftrag_Nr, ' ') = rtrim(?, ' ') COLLATE NOCASE"_s,
                 {m.order});
    m.archived = qint64(sums.asInteger(u"P"_s)) + sums.asInteger(u"R"_s);
    Query scrap(korvanex);
    scrap.openSql(u"SELECT SUM(Menge) AS S FROM Verschrottung "
                  "WHERE rtrim(FertigungsauftragNr, ' ') = rtrim(?, ' ') COLLATE NOCASE"_s,
                  {m.order});
    m.scrapBooked = scrap.asInteger(u"S"_s);

    Query state(mde);
    state.openSql(u"SELECT KDatum FROM Maschinenzustand WHERE Maschine = ? ORDER BY SQL_Id DESC LIMIT 1"_s,
                  {m.key});
    m.kdatumWall = state.recordCount() > 0 ? state.asDateTime(u"KDatum"_s).toMSecsSinceEpoch() : origin;
}

// The state the machine reports now, and when its first events come.
void PlantSimulator::Impl::startState(Machine &m, const Look &look, quint32 seed)
{
    m.rng = Random(seed * 1000003u + quint32(m.key));
    m.cycle = qint64(m.secPerPiece) * m.rng.between(88, 108) * kSecond / 100;

    const int status = look.status;
    m.look = look;
    m.progressAt = plantNow;
    if (isProductionStatus(status)) {
        m.kind = Kind::Production;
        m.productionLook = m.look; // a machine may report production with a code and colour of its own
        m.stateEnd = plantNow + m.rng.between(5 * kMinute, 60 * kMinute);
        m.nextScrap = plantNow + m.rng.between(10 * kMinute, 60 * kMinute);
    } else {
        m.kind = status == 2 ? Kind::Setup
                 : status == 5 ? Kind::Waiting
                 : (status == 16 || status == 17) ? Kind::Maintenance
                                                 : Kind::Fault;
        m.stateEnd = plantNow + m.rng.between(3 * kMinute, 20 * kMinute);
        if (m.kind == Kind::Setup)
            m.nextSetupPiece = plantNow + m.rng.between(2 * kMinute, 6 * kMinute);
    }
    m.jobAnnounce = plantNow + m.rng.between(0, 40 * kMinute);
}

// New orders are numbered on from the highest number of the orders on the machines.
void PlantSimulator::Impl::noteOrderNumber(const QString &order)
{
    static const QRegularExpression numbered(u"^(.*?)(\\d+)$"_s);
    const QRegularExpressionMatch match = numbered.match(order);
    if (!match.hasMatch())
        return;
    const qint64 n = match.captured(2).toLongLong();
    if (orderPrefix.isEmpty() || n > orderCounter) {
        orderPrefix = match.captured(1);
        orderCounter = n;
        orderDigits = int(match.captured(2).size());
    }
}

// Numbers taken by orders that are not on a machine any more.
void PlantSimulator::Impl::skipTakenOrderNumbers()
{
    if (orderPrefix.isEmpty())
        orderPrefix = u"FA-"_s;
    Query all(mde);
    all.openSql(u"SELECT fertigungsauftragNr FROM Fertigungsauftraege"_s);
    for (; !all.eof(); all.next()) {
        const QString n = all.asString(u"fertigungsauftragNr"_s);
        if (n.startsWith(orderPrefix)) {
            bool ok = false;
            const qint64 v = n.mid(orderPrefix.size()).toLongLong(&ok);
            if (ok)
                orderCounter = std::max(orderCounter, v);
        }
    }
}

qint64 PlantSimulator::Impl::nextShiftAfter(qint64 plant) const
{
    const QDate day = QDateTime::fromMSecsSinceEpoch(plant).date();
    for (int offset = 0; offset < 2; ++offset) {
        for (int hour : {6, 14, 22}) {
            const qint64 t = QDateTime(day.addDays(offset), QTime(hour, 0)).toMSecsSinceEpoch();
            if (t > plant)
                return t;
        }
    }
    return QDateTime(day.addDays(2), QTime(6, 0)).toMSecsSinceEpoch();
}

// When the good count reaches the order's quantity, at the current cycle and scrap.
qint64 PlantSimulator::Impl::completion(const Machine &m) const
{
    if (m.kind != Kind::Production || m.quantity <= 0)
        return kNever;
    const qint64 missing = qint64(std::ceil(m.quantity)) - m.good();
    if (missing <= 0)
        return m.progressAt;
    return m.progressAt + missing * m.cycle - m.progress;
}

qint64 PlantSimulator::Impl::nextEvent(const Machine &m) const
{
    qint64 e = std::min(m.stateEnd, m.jobAnnounce);
    if (m.kind == Kind::Production)
        e = std::min({e, m.nextScrap, completion(m)});
    if (m.kind == Kind::Setup)
        e = std::min(e, m.nextSetupPiece);
    return e;
}

// Pieces follow from production time alone, so the count at a time is the same however the
// run was cut into steps.
void PlantSimulator::Impl::runPieces(Machine &m, qint64 t)
{
    if (m.kind == Kind::Production && t > m.progressAt) {
        const qint64 total = m.progress + (t - m.progressAt);
        const qint64 pieces = total / m.cycle;
        m.progress = total % m.cycle;
        if (pieces > 0) {
            m.prod = int(std::min<qint64>(m.prod + pieces, std::numeric_limits<int>::max()));
            m.dirty = true;
        }
    }
    m.progressAt = std::max(m.progressAt, t);
}

void PlantSimulator::Impl::enter(Machine &m, Kind kind, const Look &look, qint64 t)
{
    if (m.kind == Kind::Production)
        m.zeitProdWall += wall(t) - m.kdatumWall;
    else
        mdeWrites << Write{u"UPDATE Stoergruende_Protokoll SET Ende = ? WHERE Maschine = ? "
                           "AND (Ende IS NULL OR rtrim(Ende, ' ') = '')"_s,
                           {stamp(t), m.key}};
    m.kind = kind;
    m.look = look;
    if (!m.aktivFixed)
        m.aktiv = kind == Kind::Maintenance ? 2 : 1;
    mdeWrites << Write{u"INSERT INTO Maschinenzustand (Maschine, KDatum) VALUES (?, ?)"_s, {m.key, stamp(t)}};
    m.kdatumWall = stampedWall(t);
    if (kind != Kind::Production)
        mdeWrites << Write{u"INSERT INTO Stoergruende_Protokoll (FA_NR, Maschine, Start, Ende) VALUES (?, ?, ?, NULL)"_s,
                           {m.order, m.key, stamp(t)}};

    m.nextScrap = m.nextSetupPiece = kNever;
    switch (kind) {
    case Kind::Production:
        m.stateEnd = t + m.rng.between(20 * kMinute, 80 * kMinute);
        m.nextScrap = t + m.rng.between(20 * kMinute, 90 * kMinute);
        m.progressAt = t;
        break;
    case Kind::Fault: m.stateEnd = t + m.rng.between(5 * kMinute, 25 * kMinute); break;
    case Kind::Waiting: m.stateEnd = t + m.rng.between(5 * kMinute, 20 * kMinute); break;
    case Kind::Setup:
        m.stateEnd = t + m.rng.between(15 * kMinute, 40 * kMinute);
        m.nextSetupPiece = t + m.rng.between(3 * kMinute, 8 * kMinute);
        break;
    case Kind::Maintenance: m.stateEnd = t + m.rng.between(20 * kMinute, 45 * kMinute); break;
    }
    m.dirty = true;
    tell(&m, t, look.zustand);
}

// Closes the running counting period into Archiv and starts the next one at t.
void PlantSimulator::Impl::closePeriod(Machine &m, qint64 t, bool newStateRow)
{
    qint64 zeit = m.zeitProdWall;
    if (m.kind == Kind::Production)
        zeit += wall(t) - m.kdatumWall;
    mdeWrites << Write{u"INSERT INTO Archiv (Auftrag_Nr, Zaehler_Prod, Zaehler_Ruest, Schrott, Zeit_Prod, "
                       "Ablieferung, Datum_Ende) VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
                       {m.order, m.prod, m.ruest, m.schrott, zeit / kSecond, m.ablieferung, stamp(t)}};
    m.archived += qint64(m.prod) + m.ruest;
    m.prod = m.ruest = m.schrott = 0;
    m.zeitProdWall = 0;
    m.ablieferung = stamp(t);
    if (m.kind == Kind::Production) {
        // The running production time counts from the state row; the new period's starts now.
        if (newStateRow)
            mdeWrites << Write{u"INSERT INTO Maschinenzustand (Maschine, KDatum) VALUES (?, ?)"_s, {m.key, stamp(t)}};
        m.kdatumWall = stampedWall(t);
    }
    m.dirty = true;
}

void PlantSimulator::Impl::shiftChange(qint64 t)
{
    for (Machine &m : machines)
        closePeriod(m, t, true);
    nextShift = nextShiftAfter(t);
    tell(nullptr, t, u"Schichtwechsel"_s);
}

void PlantSimulator::Impl::completeOrder(Machine &m, qint64 t)
{
    const QString finished = m.order;
    closePeriod(m, t, false);
    ++orderCounter;
    m.order = orderPrefix + u"%1"_s.arg(orderCounter, orderDigits, 10, QLatin1Char('0'));
    m.quantity = double(m.rng.between(4, 24) * 50);
    m.archived = 0;
    m.scrapBooked = 0;
    mdeWrites << Write{u"INSERT INTO Fertigungsauftraege (fertigungsauftragNr, Sec_Stueck, sensibel, Menge_Ist, Mat_Nr) "
                       "VALUES (?, ?, ?, ?, ?)"_s,
                       {m.order, m.secPerPiece, m.sensitive, m.quantity, m.matNr}};
    tell(&m, t, u"Auftrag %1 fertig, nächster Auftrag %2"_s.arg(finished, m.order));
    enter(m, Kind::Setup, kSetupLook, t);
}

void PlantSimulator::Impl::endState(Machine &m, qint64 t)
{
    if (m.kind == Kind::Maintenance) {
        if (!m.jobStamp.isEmpty()) {
            korvanexWrites << Write{u"UPDATE Wartungen SET abgeschlossen = 1 WHERE Nummer = ? AND Wartungstyp = 'M' "
                                    "AND abgeschlossen = 0 AND Starttermin = ?"_s,
                                    {m.number, m.jobStamp}};
            m.jobStamp.clear();
            m.jobDue = kNever;
            m.jobAnnounce = t + m.rng.between(4 * kHour, 10 * kHour);
        }
        enter(m, Kind::Production, m.productionLook, t);
        return;
    }
    if (m.kind != Kind::Production) {
        enter(m, Kind::Production, m.productionLook, t);
        return;
    }
    if (!m.jobStamp.isEmpty() && t >= m.jobDue) {
        enter(m, Kind::Maintenance, kMaintenanceLook, t);
        return;
    }
    const qint64 r = m.rng.between(0, 99);
    if (r < 60)
        enter(m, Kind::Fault, kFaultLooks[m.rng.between(0, 2)], t);
    else if (r < 85)
        enter(m, Kind::Waiting, kWaitingLook, t);
    else
        enter(m, Kind::Setup, kSetupLook, t);
}

void PlantSimulator::Impl::handle(Machine &m, qint64 t)
{
    if (m.jobAnnounce <= t) {
        m.jobAnnounce = kNever;
        m.jobDue = t + m.rng.between(60 * kMinute, 150 * kMinute);
        m.jobStamp = stamp(m.jobDue);
        korvanexWrites << Write{u"INSERT INTO Wartungen (Nummer, Wartungstyp, abgeschlossen, Starttermin) "
                                "VALUES (?, 'M', 0, ?)"_s,
                                {m.number, m.jobStamp}};
        tell(&m, t, u"Wartung geplant für "_s + m.jobStamp);
    } else if (completion(m) <= t) {
        completeOrder(m, t);
    } else if (m.stateEnd <= t) {
        endState(m, t);
    } else if (m.kind == Kind::Production && m.nextScrap <= t) {
        const int amount = int(m.rng.between(1, 3));
        if (m.prod >= amount) {
            korvanexWrites << Write{u"INSERT INTO Verschrottung (FertigungsauftragNr, Menge) VALUES (?, ?)"_s,
                                    {m.order, amount}};
            m.schrott += amount;
            m.scrapBooked += amount;
            m.dirty = true;
        }
        m.nextScrap = t + m.rng.between(20 * kMinute, 90 * kMinute);
    } else if (m.kind == Kind::Setup && m.nextSetupPiece <= t) {
        ++m.ruest;
        m.dirty = true;
        m.nextSetupPiece = t + m.rng.between(3 * kMinute, 8 * kMinute);
    }
}

void PlantSimulator::Impl::flush()
{
    for (Machine &m : machines) {
        if (!m.dirty)
            continue;
        mdeWrites << Write{u"UPDATE INFO SET Auftrag_Nr = ?, Ablieferung = ?, Zaehler_Prod = ?, Zaehler_Ruest = ?, "
                           "Schrott = ?, Zeit_Prod = ?, Status = ?, Kuerzel = ?, Zustand = ?, Farbe = ?, aktiv = ? "
                           "WHERE Maschine = ?"_s,
                           {m.order, m.ablieferung, m.prod, m.ruest, m.schrott, std::max<qint64>(0, m.zeitProdWall) / kSecond,
                            m.look.status, m.look.kuerzel, m.look.zustand, m.look.farbe, m.aktiv, m.key}};
        m.dirty = false;
    }
    // Scrap first: a reader between the two commits sees the booking with the old good count
    // rather than a good count the bookings do not explain.
    runInTransaction(korvanex, korvanexWrites);
    korvanexWrites.clear();
    runInTransaction(mde, mdeWrites);
    mdeWrites.clear();
}

// Every machine of the plant has its terminal; the one in the folder's machine file is the
// demo's own, which writes its heartbeat itself.
void PlantSimulator::Impl::loadTerminals(const QString &folder, quint32 seed)
{
    QString own;
    try {
        own = readMachineFile(QDir(folder).filePath(u"Maschine.ini"_s)).value_or(QString());
    } catch (const std::runtime_error &) {
        // No machine file to be read: no terminal of the demo's own.
    }
    beatRng = Random(seed * 7919u + 17u);
    Query info(mde);
    info.openSql(u"SELECT Maschinen_Nr FROM INFO ORDER BY Maschine"_s);
    for (; !info.eof(); info.next()) {
        const QString machine = info.asString(u"Maschinen_Nr"_s);
        if (trimControl(machine).compare(own, Qt::CaseInsensitive) == 0)
            continue;
        terminals << Terminal{machine, origin + beatRng.between(0, 10 * kSecond - 1)};
    }
    outageUntil = origin - 2 * kMinute; // the first one a few minutes into the run
}

void PlantSimulator::Impl::nextOutage()
{
    outageFrom = outageUntil + beatRng.between(3 * kMinute, 12 * kMinute);
    outageUntil = outageFrom + beatRng.between(90 * kSecond, 5 * kMinute);
    outageOf = int(beatRng.between(0, terminals.size() - 1));
    outageTold = false;
}

void PlantSimulator::Impl::heartbeats(qint64 wallUntil)
{
    if (terminals.isEmpty())
        return;
    const auto wallStamp = [](qint64 t) { return QDateTime::fromMSecsSinceEpoch(t).toString(u"yyyy-MM-dd hh:mm:ss"_s); };
    for (;;) {
        // In the order they arrive; ties by the order of the machines.
        int who = 0;
        for (int i = 1; i < terminals.size(); ++i) {
            if (terminals[i].next < terminals[who].next)
                who = i;
        }
        Terminal &t = terminals[who];
        if (t.next > wallUntil)
            break;
        while (t.next >= outageUntil)
            nextOutage();
        if (who == outageOf && t.next >= outageFrom) {
            if (!outageTold && log)
                log(wallStamp(t.next) + u"  "_s + t.machine + u"  Terminal ohne Netz bis "_s
                    + QDateTime::fromMSecsSinceEpoch(outageUntil).toString(u"hh:mm:ss"_s));
            outageTold = true;
        } else {
            mdeWrites << Write{u"INSERT INTO WIFI_CHECK (Datum, Maschine, Status, Aufruf) VALUES (?, ?, ?, ?)"_s,
                               {wallStamp(t.next), t.machine, u"Start"_s, u"DoUpdateMaschine"_s}};
        }
        t.next += 10 * kSecond;
    }
}

QString checkDemoFolder(const QString &folder)
{
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return u"folder %1 does not exist; build the demo plant first: quenlo-demo-db %1"_s.arg(
            QDir::toNativeSeparators(folder));
    for (const QString &file : {u"MDE.sqlite"_s, u"KORVANEX.sqlite"_s}) {
        if (!QFileInfo(dir.filePath(file)).isFile())
            return u"%1 holds no demo plant (%2 is missing); build one first: quenlo-demo-db %1"_s.arg(
                QDir::toNativeSeparators(dir.absolutePath()), file);
    }
    return {};
}

PlantSimulator::PlantSimulator(const QString &folder, const QDateTime &start, int speed, quint32 seed)
    : d(std::make_unique<Impl>())
{
    const QString problem = checkDemoFolder(folder);
    if (!problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    if (speed < 1)
        throw std::runtime_error("speed must be at least 1");
    d->speed = speed;
    d->origin = d->plantNow = start.toMSecsSinceEpoch();
    const QString dir = QDir(folder).absolutePath();
    d->mde.setServer(dir);
    d->mde.setDatabase(u"MDE"_s);
    d->korvanex.setServer(dir);
    d->korvanex.setDatabase(u"KORVANEX"_s);
    d->mde.open();
    d->korvanex.open();
    d->load(seed);
    d->loadTerminals(dir, seed);
    d->nextShift = d->nextShiftAfter(d->plantNow);
}

PlantSimulator::~PlantSimulator() = default;

void PlantSimulator::setEventLog(std::function<void(const QString &)> log)
{
    d->log = std::move(log);
}

void PlantSimulator::advanceTo(const QDateTime &until)
{
    const qint64 wallUntil = until.toMSecsSinceEpoch();
    if (wallUntil <= d->origin)
        return;
    const qint64 target = d->origin + (wallUntil - d->origin) * d->speed;
    if (target <= d->plantNow)
        return;
    for (;;) {
        // Ties: the shift change first, then machines by key.
        qint64 t = d->nextShift;
        Machine *who = nullptr;
        for (Machine &m : d->machines) {
            const qint64 e = std::max(d->plantNow, d->nextEvent(m));
            if (e < t) {
                t = e;
                who = &m;
            }
        }
        if (t > target)
            break;
        for (Machine &m : d->machines)
            d->runPieces(m, t);
        d->plantNow = t;
        if (who)
            d->handle(*who, t);
        else
            d->shiftChange(t);
    }
    for (Machine &m : d->machines)
        d->runPieces(m, target);
    d->plantNow = target;
    d->heartbeats(wallUntil);
    d->flush();
}

// ---------------------------------------------------------------- lock and live loop

FolderLock::FolderLock(const QString &folder)
{
    const QString path = QDir(folder).filePath(u".quenlo-demo-live.lock"_s);
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        m_error = u"%1 cannot be opened: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = errno == EWOULDBLOCK
                      ? u"another simulator is already running on %1"_s.arg(QDir::toNativeSeparators(folder))
                      : u"%1 cannot be locked: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(m_fd, 0) == 0 && ::write(m_fd, pid.constData(), size_t(pid.size())) < 0) {
        // The number is only a hint for people; the lock is what counts.
    }
#else
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        m_lockFile = std::move(lock);
    else
        m_error = u"another simulator is already running on %1"_s.arg(QDir::toNativeSeparators(folder));
#endif
}

FolderLock::~FolderLock()
{
#ifdef Q_OS_UNIX
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

namespace {

volatile std::sig_atomic_t g_stop = 0;

extern "C" void onStopSignal(int)
{
    g_stop = 1;
}

} // namespace

int runLive(const QString &folder, int speed, quint32 seed, qint64 stopWithPid)
{
    const QString problem = checkDemoFolder(folder);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "quenlo-demo-db: %s\n", qPrintable(problem));
        return 1;
    }
    FolderLock lock(folder);
    if (!lock.acquired()) {
        std::fprintf(stderr, "quenlo-demo-db: %s\n", qPrintable(lock.error()));
        return 1;
    }
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    const ProcessWatch stopWith(stopWithPid);

    PlantSimulator plant(folder, QDateTime::currentDateTime(), speed, seed);
    plant.setEventLog([](const QString &line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    });
    std::printf("Plant running in %s at %dx (seed %u); Ctrl+C stops it.\n",
                qPrintable(QDir::toNativeSeparators(QDir(folder).absolutePath())), speed, seed);
    std::fflush(stdout);
    while (!g_stop) {
        try {
            plant.advanceTo(QDateTime::currentDateTime());
        } catch (const DbError &e) {
            // The writes stay pending and go in with the next step (a long lock, say).
            std::fprintf(stderr, "quenlo-demo-db: %s\n", qPrintable(e.message()));
        }
        for (int i = 0; i < 10 && !g_stop; ++i)
            QThread::msleep(100);
        if (stopWith.ended())
            break;
    }
    return 0;
}

} // namespace quenlo::demo
