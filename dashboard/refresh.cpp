#include "dashboard/refresh.h"

#include "app/clock.h"
#include "app/machinefile.h"
#include "dashboard/durations.h"
#include "database/dberror.h"
#include "database/query.h"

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
        if (element == QLatin1String("TMSFNCButton1"))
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

void shiftMarkers(Writer &w, const Query &order)
{
    for (int i = 1; i <= 3; ++i) {
        const QString n = QString::number(i);
        const QString panel = QStringLiteral("R") + n;
        const QString digit = QStringLiteral("S") + n;
        if (order.asInteger(QStringLiteral("SCH") + n) != 0) {
            w.visible(panel, true);
            w.visible(digit, true);
            const QString colour = QStringLiteral("SCH_C") + n;
            if (!order.asString(colour).isEmpty())
                w.fill(panel, readArgb(order, colour));
        } else {
            w.visible(panel, false);
            w.visible(digit, false);
        }
    }
}

void stateText(Writer &w, db::Databases &dbs, const Query &order, const QString &orderNo, qint32 maschine)
{
    QString text = order.asString(QStringLiteral("Kuerzel")) + kCrLf + order.asString(QStringLiteral("Zustand"));

    Query log(dbs.mde);
    log.open(Stmt::OrderLog, {orderNo, maschine});
    if (log.recordCount() == 0)
        log.open(Stmt::MachineLog, {maschine});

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
    w.text(QStringLiteral("Text1"), text);
}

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
    Writer w(result.writes, input.orderButtonText);
    try {
        w.fontSize(QStringLiteral("TMSFNCButton2"), 28);
        w.text(QStringLiteral("TMSFNCButton2"), input.machine);

        // Heartbeat, whatever the connection state says: it is the terminal's sign of life.
        {
            const QDateTime stamp = cutToSecond(now());
            const QString datum = dbs.mde.dialect() == db::Dialect::MsSql
                                      ? stamp.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) // session runs DATEFORMAT dmy
                                      : stamp.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            Query::exec(dbs.mde, Stmt::HeartbeatInsert,
                        {datum, input.machine, QStringLiteral("Start"), QStringLiteral("DoUpdateMaschine")});
        }

        if (input.isConnected != 1)
            return result;

        Query order(dbs.mde);
        order.open(Stmt::OrderRow, {input.machine});
        if (order.recordCount() == 0) {
            w.text(QStringLiteral("TMSFNCButton1"), QString());
            w.text(QStringLiteral("Text6"), QString());
            return result;
        }

        const QString orderNo = order.asString(QStringLiteral("Auftrag_Nr"));
        if (order.recordCount() == 1) {
            w.fontSize(QStringLiteral("TMSFNCButton1"), 28);
            w.text(QStringLiteral("TMSFNCButton1"), orderNo == QLatin1String("1") ? kNoOrder : orderNo);
            w.text(QStringLiteral("Text6"), order.asString(QStringLiteral("Mat_Nr")));
        }

        shiftMarkers(w, order);

        const qint32 maschine = order.asInteger(QStringLiteral("Maschine"));
        stateText(w, dbs, order, orderNo, maschine);

        w.visible(QStringLiteral("TMSFMXImage1"), order.asInteger(QStringLiteral("sensibel")) == 1);

        // Order totals and times. Without an order the archive is not read and its sums stay 0.
        qint32 vgMenge = 0;
        qint32 vgRuest = 0;
        qint32 vgSchrott = 0;
        qint32 vgZeit = 0;
        std::optional<Query> sums;
        if (trimControl(orderNo) != QLatin1String("1")) {
            Query scrap(dbs.korvanex);
            scrap.open(Stmt::ScrapSum, {orderNo});
            vgSchrott = scrap.asInteger(QStringLiteral("S_Menge"));

            qint32 running = 0;
            Query state(dbs.mde);
            state.open(Stmt::MachineState, {maschine});
            if (state.recordCount() > 0) {
                const qint32 status = order.asInteger(QStringLiteral("Status"));
                if (status == 1 || status == 111 || status == 101)
                    running = DateSecDiff(state.asDateTime(QStringLiteral("KDatum")), now());
            }

            sums.emplace(dbs.mde);
            sums->open(Stmt::ArchiveSums, {orderNo});
            vgMenge = clamp32(qint64(sums->asInteger(QStringLiteral("Z_Sum")))
                              + order.asInteger(QStringLiteral("Zaehler_Prod")));
            vgRuest = clamp32(qint64(sums->asInteger(QStringLiteral("Z_Ruest")))
                              + order.asInteger(QStringLiteral("Zaehler_Ruest")));

            w.text(QStringLiteral("SollZeit"), formatSeconds(order.asInteger(QStringLiteral("sec_Stueck"))));

            vgZeit = clamp32(qint64(running) + order.asInteger(QStringLiteral("Zeit_Prod"))
                             + sums->asInteger(QStringLiteral("Z_Prod")));
        } else {
            w.fontSize(QStringLiteral("TMSFNCButton1"), 28);
            w.text(QStringLiteral("TMSFNCButton1"), kNoOrder);
            w.fill(QStringLiteral("FA_Back"), kRed);
            w.text(QStringLiteral("Text6"), QString());
            w.text(QStringLiteral("Text1"), QString());
            w.text(QStringLiteral("SollZeit"), kZeroSeconds);
            w.text(QStringLiteral("IstZeit"), kZeroSeconds);
            w.text(QStringLiteral("EffZeit"), kZeroSeconds);
        }

        // Piece times.
        if (vgMenge == 0) {
            w.text(QStringLiteral("IstZeit"), kZeroSeconds);
            w.text(QStringLiteral("EffZeit"), kZeroSeconds);
        } else {
            w.text(QStringLiteral("EffZeit"), formatSeconds(double(vgZeit) / vgMenge));
            // Elapsed time of the order: all archived periods plus the running one.
            vgZeit = clamp32(qint64(sums ? sums->asInteger(QStringLiteral("Dauer")) : 0)
                             + DateSecDiff(order.asDateTime(QStringLiteral("IAblieferung")), now()));
            const double perPiece = double(vgZeit) / vgMenge;
            w.text(QStringLiteral("IstZeit"), formatSeconds(perPiece));
            const double target = order.asInteger(QStringLiteral("sec_Stueck"));
            if (perPiece == target)
                w.fill(QStringLiteral("IstZeitB"), kTimeEqual);
            if (perPiece < target)
                w.fill(QStringLiteral("IstZeitB"), kTimeFaster);
            if (perPiece > target)
                w.fill(QStringLiteral("IstZeitB"), kTimeSlower);
        }

        // Counts of the order and of the running shift, each raised as soon as it is set.
        const qint32 good = clamp32(qint64(vgMenge) + vgRuest - vgSchrott);
        w.countToFront(QStringLiteral("Gteile"), good);
        w.countToFront(QStringLiteral("GZustand"), vgRuest);
        w.countToFront(QStringLiteral("GSchrott"), vgSchrott);
        const qint32 prod = order.asInteger(QStringLiteral("Zaehler_Prod"));
        const qint32 ruest = order.asInteger(QStringLiteral("Zaehler_Ruest"));
        const qint32 schrott = order.asInteger(QStringLiteral("Schrott"));
        w.countToFront(QStringLiteral("S0Teile"), clamp32(qint64(prod) + ruest - schrott));
        w.countToFront(QStringLiteral("S0Zustand"), ruest);
        w.countToFront(QStringLiteral("S0Schrott"), schrott);

        // The two previous shifts: the newest archived periods of the order.
        sums.reset();
        {
            Query last(dbs.mde);
            last.open(Stmt::ArchiveLastTwo, {orderNo});
            const int rows = last.recordCount();
            const auto shift = [&](const QString &prefix, bool present) {
                const auto count = [&](const char *column) {
                    return present ? formatCount(last.asInteger(QString::fromLatin1(column))) : kZeroCount;
                };
                w.text(prefix + QStringLiteral("Schrott"), count("Schrott"));
                w.text(prefix + QStringLiteral("Zustand"), count("Zaehler_Ruest"));
                w.text(prefix + QStringLiteral("Teile"), count("Zaehler_Prod"));
            };
            shift(QStringLiteral("S1"), rows >= 1);
            if (rows >= 2)
                last.next();
            shift(QStringLiteral("S2"), rows >= 2);
            static const std::array<const char *, 14> raised = {
                "S1Schrott", "S1Zustand", "S1Teile", "S2Schrott", "S2Zustand", "S2Teile", "Soll",
                "Ist",       "Rest",      "I_Prozent", "R_Prozent", "SollZeit", "IstZeit", "EffZeit"};
            for (const char *name : raised)
                w.toFront(QString::fromLatin1(name));
        }

        // Target, actual, rest.
        {
            const double target = order.asFloat(QStringLiteral("GMenge"));
            const qint32 actual = good;
            w.text(QStringLiteral("Soll"), formatCount(target));
            w.text(QStringLiteral("Ist"), formatCount(actual));
            w.text(QStringLiteral("Rest"), formatCount(target - actual));
            if (target != 0 && actual != 0) {
                const double p = actual / target * 100.0;
                w.text(QStringLiteral("I_Prozent"), formatPercent(p));
                w.text(QStringLiteral("R_Prozent"), formatPercent(100.0 - p));
            } else {
                w.text(QStringLiteral("I_Prozent"), QStringLiteral("0 %"));
                w.text(QStringLiteral("R_Prozent"), QStringLiteral("100 %"));
            }
        }

        w.text(QStringLiteral("Text6"), order.asString(QStringLiteral("Mat_Nr")));

        if (orderNo != QLatin1String("1")) {
            w.fontSize(QStringLiteral("TMSFNCButton1"), 28);
            w.text(QStringLiteral("TMSFNCButton1"), orderNo);
            w.fill(QStringLiteral("FA_Back"), kOrderShown);
        }

        // State colour on the four panels, unless the row says the panels are not ours to paint.
        {
            const QString farbe = QStringLiteral("Farbe");
            const bool empty = order.asString(farbe).isEmpty();
            const quint32 colour = stateColour(empty, empty ? 0 : order.asInteger(farbe));
            if (order.asInteger(QStringLiteral("aktiv")) <= 2) {
                for (const char *panel : {"Rectangle1", "Rectangle2", "Rectangle8", "Rectangle10"})
                    w.fill(QString::fromLatin1(panel), colour);
            }
        }

        // Maintenance marker.
        {
            Query due(dbs.korvanex);
            due.open(Stmt::MaintenanceDue,
                     {input.machine, db::dateTimeParam(dbs.korvanex.dialect(), cutToMinute(now()))});
            w.visible(QStringLiteral("TMSFMXImage2"), false);
            bool show = due.recordCount() > 0;
            show = show || w.orderButton().toUpper().contains(QLatin1String("WARTUNG"));
            if (!show) {
                const qint32 status = order.asInteger(QStringLiteral("Status"));
                show = status == 16 || status == 17;
            }
            w.visible(QStringLiteral("TMSFMXImage2"), show);
            w.valign(QStringLiteral("Text1"), show ? int(Qt::AlignBottom) : int(Qt::AlignVCenter));
        }
    } catch (const db::DbError &e) {
        result.failed = true;
        result.error = e.message();
    } catch (const std::exception &e) {
        result.failed = true;
        result.error = QString::fromUtf8(e.what());
    } catch (...) {
        result.failed = true;
        result.error = QStringLiteral("Unbekannter Fehler bei der Aktualisierung");
    }
    return result;
}

} // namespace quenlo
