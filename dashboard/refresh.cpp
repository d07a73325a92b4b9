#include "dashboard/refresh.h"

#include "app/clock.h"
#include "app/machinefile.h"
#include "dashboard/durations.h"
#include "dashboard/elementnames.h"
#include "database/dberror.h"
#include "database/query.h"
#include "database/schema.h"

#include <QTime>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>

namespace quenlo {

using db::Query;
using db::Stmt;

namespace {

constexpr quint32 kRed = 0xFFFF0000;
constexpr quint32 kWhite = 0xFFFFFFFF;
constexpr quint32 kOrderShown = 0x000000FF; // alpha 0: FA_Back paints nothing while an order is shown
constexpr quint32 kTimeEqual = 0xFFFFFACD;
constexpr quint32 kTimeFaster = 0xFF90EE90;
constexpr quint32 kTimeSlower = 0xFFFFB6C1;

const QString kCrLf = QStringLiteral("\r\n");
const QString kNoOrder = QStringLiteral("kein Auftrag !");
const QString kZeroCount = QStringLiteral("0 Stk.");
const QString kZeroSeconds = QStringLiteral("0 sec.");

constexpr int kArithmeticOverflow = 8115;

// The counters are 32-bit in the program. Saturated spans (a missing period start reads as
// day 0) are added to them, so sums are made in 64 bits and clamped instead of overflowing.
qint32 clamp32(qint64 v)
{
    return qint32(std::clamp<qint64>(v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

QDateTime cutToSecond(const QDateTime &dt)
{
    const QTime t = dt.time();
    return QDateTime(dt.date(), QTime(t.hour(), t.minute(), t.second()), dt.timeSpec());
}

QDateTime cutToMinute(const QDateTime &dt)
{
    const QTime t = dt.time();
    return QDateTime(dt.date(), QTime(t.hour(), t.minute()), dt.timeSpec());
}

// A colour column taken as ARGB: the low 32 bits of the whole number, so that both a signed
// (SQL Server int) and an unsigned (0xFF...... stored as a larger integer) form read alike.
quint32 readArgb(const Query &q, const QString &column)
{
    const QVariant v = q.value(column);
    if (!v.isNull()) {
        switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return quint32(v.toLongLong());
        case QMetaType::QString: {
            bool ok = false;
            const qlonglong n = v.toString().trimmed().toLongLong(&ok);
            if (ok && n >= std::numeric_limits<qint32>::min() && n <= qlonglong(std::numeric_limits<quint32>::max()))
                return quint32(n);
            break;
        }
        default:
            break;
        }
    }
    return quint32(q.asInteger(column));
}

// Collects the writes of one run; the order button's text is remembered for the maintenance test.
class Writer
{
public:
    explicit Writer(ElementWrites &out, const QString &orderButtonText) : m_out(out), m_button(orderButtonText) {}

    void text(const QString &element, const QString &t)
    {
        m_out.append(writeText(element, t));
        if (element == el::TMSFNCButton1)
            m_button = t;
    }
    void fill(const QString &element, quint32 argb) { m_out.append(writeFill(element, argb)); }
    void visible(const QString &element, bool v) { m_out.append(writeVisible(element, v)); }
    void valign(const QString &element, int a) { m_out.append(writeVAlign(element, a)); }
    void fontSize(const QString &element, int s) { m_out.append(writeFontSize(element, s)); }
    void toFront(const QString &element) { m_out.append(writeToFront(element)); }
    // A count, then raised above its background.
    void countToFront(const QString &element, qint64 value)
    {
        text(element, formatCount(double(value)));
        toFront(element);
    }

    const QString &orderButton() const { return m_button; }

private:
    ElementWrites &m_out;
    QString m_button;
};

// One run of the refresh: its input, the writes so far, and what the steps hand on to the
// ones after them.
struct Run {
    Run(db::Databases &d, const RefreshInput &in, ElementWrites &out)
        : dbs(d), input(in), w(out, in.orderButtonText)
    {
        // Only SQL Server's key columns have a width; the embedded files take any length.
        if (d.mde.dialect() == db::Dialect::MsSql)
            machineProblem = db::machineNumberProblem(in.machine);
    }

    db::Databases &dbs;
    const RefreshInput &input;
    Writer w;
    std::optional<Query> order; // the machine's INFO row with its order
    QString orderNo;            // Auftrag_Nr as read; "1" stands for no order
    qint32 maschine = 0;        // INFO.Maschine, the key of the logs
    // Order totals; without an order the archive is not read and the sums stay 0.
    std::optional<Query> sums;
    qint32 vgMenge = 0;
    qint32 vgRuest = 0;
    qint32 vgSchrott = 0;
    qint32 vgZeit = 0;
    qint32 good = 0; // good pieces of the order
    // A machine number no key column can hold: no row can be found for it, and SQL Server
    // refuses a heartbeat that carries it.
    QString machineProblem;
    // A fault of the database that only its administrators can mend (for the log).
    QString dbaNote;
};

// A step returns false when the run ends after it without an error.
using Step = bool (*)(Run &);

bool machineButton(Run &r)
{
    r.w.fontSize(el::TMSFNCButton2, 28);
    r.w.text(el::TMSFNCButton2, r.input.machine);
    return true;
}

// Whatever the connection state says: the heartbeat is the terminal's sign of life.
bool heartbeat(Run &r)
{
    if (!r.machineProblem.isEmpty())
        return true;
    const QDateTime stamp = cutToSecond(now());
    const QString datum = r.dbs.mde.dialect() == db::Dialect::MsSql
                              ? stamp.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) // session runs DATEFORMAT dmy
                              : stamp.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    try {
        Query::exec(r.dbs.mde, Stmt::HeartbeatInsert,
                    {datum, r.input.machine, QStringLiteral("Start"), QStringLiteral("DoUpdateMaschine")});
    } catch (const db::DbError &e) {
        // A full identity column refuses every heartbeat of every terminal from then on. The
        // dashboards must not all go blank for it: the refresh goes on without the row, and the
        // database administrators hear what to do.
        if (e.serverError() != kArithmeticOverflow)
            throw;
        r.dbaNote = QStringLiteral(
            "Herzschlag nicht geschrieben: die fortlaufende Nummer (Identitätsspalte sql_id) von WIFI_CHECK hat "
            "ihren größten Wert erreicht (SQL-Server-Fehler 8115, arithmetischer Überlauf). Die Anzeige wird "
            "weiter aktualisiert. Für die Datenbankverwaltung: sql_id auf bigint umstellen, oder die alten Zeilen "
            "löschen und die Nummerierung neu beginnen (TRUNCATE TABLE dbo.WIFI_CHECK, oder DBCC CHECKIDENT "
            "('dbo.WIFI_CHECK', RESEED, n) unterhalb der kleinsten verbliebenen Nummer); siehe README, "
            "\"For the database administrator\".");
    }
    return true;
}

bool connected(Run &r)
{
    return r.input.isConnected == 1;
}

bool orderRow(Run &r)
{
    r.order.emplace(r.dbs.mde);
    if (r.machineProblem.isEmpty())
        r.order->open(Stmt::OrderRow, {r.input.machine});
    if (r.order->recordCount() == 0) {
        r.w.text(el::TMSFNCButton1, QString());
        r.w.text(el::Text6, QString());
        return false;
    }
    r.orderNo = r.order->asString(QStringLiteral("Auftrag_Nr"));
    if (r.order->recordCount() == 1) {
        r.w.fontSize(el::TMSFNCButton1, 28);
        // Untrimmed, as the program tests it here: a "1" padded with blanks shows as itself.
        r.w.text(el::TMSFNCButton1, r.orderNo == QLatin1String("1") ? kNoOrder : r.orderNo);
        r.w.text(el::Text6, r.order->asString(QStringLiteral("Mat_Nr")));
    }
    return true;
}

bool shiftMarkers(Run &r)
{
    static constexpr QLatin1String panels[3] = {el::R1, el::R2, el::R3};
    static constexpr QLatin1String digits[3] = {el::S1, el::S2, el::S3};
    for (int i = 0; i < 3; ++i) {
        const QString n = QString::number(i + 1);
        if (r.order->asInteger(QStringLiteral("SCH") + n) != 0) {
            r.w.visible(panels[i], true);
            r.w.visible(digits[i], true);
            const QString colour = QStringLiteral("SCH_C") + n;
            if (!r.order->asString(colour).isEmpty())
                r.w.fill(panels[i], readArgb(*r.order, colour));
        } else {
            r.w.visible(panels[i], false);
            r.w.visible(digits[i], false);
        }
    }
    return true;
}

bool stateText(Run &r)
{
    const Query &order = *r.order;
    r.maschine = order.asInteger(QStringLiteral("Maschine"));
    QString text = order.asString(QStringLiteral("Kuerzel")) + kCrLf + order.asString(QStringLiteral("Zustand"));

    Query log(r.dbs.mde);
    log.open(Stmt::OrderLog, {r.orderNo, r.maschine});
    if (log.recordCount() == 0)
        log.open(Stmt::MachineLog, {r.maschine});

    QString since;
    if (log.recordCount() > 0) {
        const QDateTime current = now();
        const QString end = QStringLiteral("Ende");
        const QString column = trimControl(log.asString(end)).isEmpty() ? QStringLiteral("Start") : end;
        // The entry's time was always taken through its text form, which has whole seconds.
        const QDateTime stamp = cutToSecond(log.asDateTime(column));
        since = DateTimeDiff(stamp, current);
    }
    text += kCrLf + QStringLiteral("Zustand seit: ") + kCrLf + trimControl(since);
    r.w.text(el::Text1, text);
    return true;
}

bool sensitiveMark(Run &r)
{
    r.w.visible(el::TMSFMXImage1, r.order->asInteger(QStringLiteral("sensibel")) == 1);
    return true;
}

void noOrderTotals(Run &r)
{
    r.w.fontSize(el::TMSFNCButton1, 28);
    r.w.text(el::TMSFNCButton1, kNoOrder);
    r.w.fill(el::FA_Back, kRed);
    r.w.text(el::Text6, QString());
    r.w.text(el::Text1, QString());
    r.w.text(el::SollZeit, kZeroSeconds);
    r.w.text(el::IstZeit, kZeroSeconds);
    r.w.text(el::EffZeit, kZeroSeconds);
}

bool orderTotals(Run &r)
{
    // Trimmed, as the program tests it here: a "1" padded with blanks counts as no order for
    // the totals, though the order button shows it as it is.
    if (trimControl(r.orderNo) == QLatin1String("1")) {
        noOrderTotals(r);
        return true;
    }
    const Query &order = *r.order;
    Query scrap(r.dbs.korvanex);
    scrap.open(Stmt::ScrapSum, {r.orderNo});
    r.vgSchrott = scrap.asInteger(QStringLiteral("S_Menge"));

    qint32 running = 0;
    Query state(r.dbs.mde);
    state.open(Stmt::MachineState, {r.maschine});
    if (state.recordCount() > 0) {
        const qint32 status = order.asInteger(QStringLiteral("Status"));
        if (status == 1 || status == 111 || status == 101)
            running = DateSecDiff(state.asDateTime(QStringLiteral("KDatum")), now());
    }

    r.sums.emplace(r.dbs.mde);
    r.sums->open(Stmt::ArchiveSums, {r.orderNo});
    r.vgMenge = clamp32(qint64(r.sums->asInteger(QStringLiteral("Z_Sum"))) + order.asInteger(QStringLiteral("Zaehler_Prod")));
    r.vgRuest = clamp32(qint64(r.sums->asInteger(QStringLiteral("Z_Ruest")))
                        + order.asInteger(QStringLiteral("Zaehler_Ruest")));

    r.w.text(el::SollZeit, formatSeconds(order.asInteger(QStringLiteral("sec_Stueck"))));

    r.vgZeit = clamp32(qint64(running) + order.asInteger(QStringLiteral("Zeit_Prod"))
                       + r.sums->asInteger(QStringLiteral("Z_Prod")));
    return true;
}

bool pieceTimes(Run &r)
{
    if (r.vgMenge == 0) {
        r.w.text(el::IstZeit, kZeroSeconds);
        r.w.text(el::EffZeit, kZeroSeconds);
        return true;
    }
    r.w.text(el::EffZeit, formatSeconds(double(r.vgZeit) / r.vgMenge));
    // Elapsed time of the order: all archived periods plus the running one.
    r.vgZeit = clamp32(qint64(r.sums ? r.sums->asInteger(QStringLiteral("Dauer")) : 0)
                       + DateSecDiff(r.order->asDateTime(QStringLiteral("IAblieferung")), now()));
    const double perPiece = double(r.vgZeit) / r.vgMenge;
    r.w.text(el::IstZeit, formatSeconds(perPiece));
    const double target = r.order->asInteger(QStringLiteral("sec_Stueck"));
    if (perPiece == target)
        r.w.fill(el::IstZeitB, kTimeEqual);
    if (perPiece < target)
        r.w.fill(el::IstZeitB, kTimeFaster);
    if (perPiece > target)
        r.w.fill(el::IstZeitB, kTimeSlower);
    return true;
}

// Counts of the order and of the running shift, each raised as soon as it is set.
bool counts(Run &r)
{
    r.good = clamp32(qint64(r.vgMenge) + r.vgRuest - r.vgSchrott);
    r.w.countToFront(el::Gteile, r.good);
    r.w.countToFront(el::GZustand, r.vgRuest);
    r.w.countToFront(el::GSchrott, r.vgSchrott);
    const qint32 prod = r.order->asInteger(QStringLiteral("Zaehler_Prod"));
    const qint32 ruest = r.order->asInteger(QStringLiteral("Zaehler_Ruest"));
    const qint32 schrott = r.order->asInteger(QStringLiteral("Schrott"));
    r.w.countToFront(el::S0Teile, clamp32(qint64(prod) + ruest - schrott));
    r.w.countToFront(el::S0Zustand, ruest);
    r.w.countToFront(el::S0Schrott, schrott);
    return true;
}

// The two previous shifts: the newest archived periods of the order.
bool previousShifts(Run &r)
{
    r.sums.reset();
    Query last(r.dbs.mde);
    last.open(Stmt::ArchiveLastTwo, {r.orderNo});
    const int rows = last.recordCount();
    const auto shift = [&](QLatin1String schrott, QLatin1String zustand, QLatin1String teile, bool present) {
        const auto count = [&](const QString &column) {
            return present ? formatCount(last.asInteger(column)) : kZeroCount;
        };
        r.w.text(schrott, count(QStringLiteral("Schrott")));
        r.w.text(zustand, count(QStringLiteral("Zaehler_Ruest")));
        r.w.text(teile, count(QStringLiteral("Zaehler_Prod")));
    };
    shift(el::S1Schrott, el::S1Zustand, el::S1Teile, rows >= 1);
    if (rows >= 2)
        last.next();
    shift(el::S2Schrott, el::S2Zustand, el::S2Teile, rows >= 2);
    static constexpr QLatin1String raised[] = {el::S1Schrott, el::S1Zustand, el::S1Teile,   el::S2Schrott, el::S2Zustand,
                                               el::S2Teile,   el::Soll,      el::Ist,       el::Rest,      el::I_Prozent,
                                               el::R_Prozent, el::SollZeit,  el::IstZeit,   el::EffZeit};
    for (QLatin1String name : raised)
        r.w.toFront(name);
    return true;
}

bool targetActualRest(Run &r)
{
    const double target = r.order->asFloat(QStringLiteral("GMenge"));
    const qint32 actual = r.good;
    r.w.text(el::Soll, formatCount(target));
    r.w.text(el::Ist, formatCount(actual));
    r.w.text(el::Rest, formatCount(target - actual));
    if (target != 0 && actual != 0) {
        const double p = actual / target * 100.0;
        r.w.text(el::I_Prozent, formatPercent(p));
        r.w.text(el::R_Prozent, formatPercent(100.0 - p));
    } else {
        r.w.text(el::I_Prozent, QStringLiteral("0 %"));
        r.w.text(el::R_Prozent, QStringLiteral("100 %"));
    }
    return true;
}

bool articleAndOrder(Run &r)
{
    r.w.text(el::Text6, r.order->asString(QStringLiteral("Mat_Nr")));
    // Untrimmed, as the program tests it here: a padded "1" ends on the button as it is,
    // over a background made transparent again.
    if (r.orderNo != QLatin1String("1")) {
        r.w.fontSize(el::TMSFNCButton1, 28);
        r.w.text(el::TMSFNCButton1, r.orderNo);
        r.w.fill(el::FA_Back, kOrderShown);
    }
    return true;
}

// State colour on the four panels, unless the row says the panels are not ours to paint.
bool statePanels(Run &r)
{
    const QString farbe = QStringLiteral("Farbe");
    const bool empty = r.order->asString(farbe).isEmpty();
    const quint32 colour = stateColour(empty, empty ? 0 : r.order->asInteger(farbe));
    if (r.order->asInteger(QStringLiteral("aktiv")) <= 2) {
        for (QLatin1String panel : {el::Rectangle1, el::Rectangle2, el::Rectangle8, el::Rectangle10})
            r.w.fill(panel, colour);
    }
    return true;
}

bool maintenanceMark(Run &r)
{
    Query due(r.dbs.korvanex);
    due.open(Stmt::MaintenanceDue,
             {r.input.machine, db::dateTimeParam(r.dbs.korvanex.dialect(), cutToMinute(now()))});
    r.w.visible(el::TMSFMXImage2, false);
    bool show = due.recordCount() > 0;
    show = show || r.w.orderButton().toUpper().contains(QLatin1String("WARTUNG"));
    if (!show) {
        const qint32 status = r.order->asInteger(QStringLiteral("Status"));
        show = status == 16 || status == 17;
    }
    r.w.visible(el::TMSFMXImage2, show);
    r.w.valign(el::Text1, show ? int(Qt::AlignBottom) : int(Qt::AlignVCenter));
    return true;
}

// The refresh in the program's order.
constexpr struct {
    const char *name;
    Step run;
} kSteps[] = {
    {"machineButton", machineButton},   {"heartbeat", heartbeat},
    {"connected", connected},           {"orderRow", orderRow},
    {"shiftMarkers", shiftMarkers},     {"stateText", stateText},
    {"sensitiveMark", sensitiveMark},   {"orderTotals", orderTotals},
    {"pieceTimes", pieceTimes},         {"counts", counts},
    {"previousShifts", previousShifts}, {"targetActualRest", targetActualRest},
    {"articleAndOrder", articleAndOrder}, {"statePanels", statePanels},
    {"maintenanceMark", maintenanceMark},
};

} // namespace

quint32 stateColour(bool farbeEmpty, qint32 farbe)
{
    if (farbeEmpty || farbe == 0)
        return kWhite;
    switch (farbe) {
    case 255: return 0xFFFF0000;      // red
    case 16512: return 0xFF8B4513;    // saddle brown
    case 33023: return 0xFFFFA500;    // orange
    case 65280: return 0xFF98FB98;    // pale green
    case 65535: return 0xFFFFFF00;    // yellow
    case 8388863: return 0xFFEE82EE;  // violet
    case 8421504: return 0xFF808080;  // grey
    case 12583104: return 0xFFC71585; // medium violet red
    case 12640511: return 0xFFFFDEAD; // navajo white
    case 12648384: return 0xFF90EE90; // light green
    case 16711680: return 0xFF0000CD; // medium blue
    case 16744448: return 0xFF87CEFA; // light sky blue
    case 16744576: return 0xFF6495ED; // cornflower blue
    case 16744703: return 0xFFFF00FF; // magenta
    case 16776960: return 0xFF40E0D0; // turquoise
    case 16777088: return 0xFF48D1CC; // medium turquoise
    default: return kRed;
    }
}

RefreshResult computeRefresh(db::Databases &dbs, const RefreshInput &input)
{
    RefreshResult result;
    Run run(dbs, input, result.writes);
    result.notice = run.machineProblem;
    result.complete = true;
    for (const auto &step : kSteps) {
        try {
            const bool goOn = step.run(run);
            result.dbaNote = run.dbaNote;
            if (!goOn) {
                result.complete = false;
                break;
            }
            continue;
        } catch (const db::DbError &e) {
            result.error = e.message();
        } catch (const std::exception &e) {
            result.error = QString::fromUtf8(e.what());
        } catch (...) {
            result.error = QStringLiteral("Unbekannter Fehler bei der Aktualisierung");
        }
        result.failed = true;
        result.complete = false;
        result.failedStep = QLatin1String(step.name);
        break;
    }
    return result;
}

} // namespace quenlo
