#include "plant.h"

#include "documents.h"

#include "database/dberror.h"
#include "database/schema.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace quenlo::demo {

namespace {

using db::DbError;

constexpr int kShiftSeconds = 8 * 3600;
// The running shift began this long before the reference time.
constexpr int kRunningShiftSeconds = 3 * 3600;

QString iso(const QDateTime &t)
{
    return t.toString(u"yyyy-MM-dd hh:mm:ss"_s);
}

QString isoT(const QDateTime &t)
{
    return t.toString(u"yyyy-MM-dd'T'hh:mm:ss"_s);
}

// ARGB colours go into the INTEGER column as the signed 32-bit number a SQL Server int holds.
QVariant argb(quint32 colour)
{
    return QVariant(qint32(colour));
}

// ---------------------------------------------------------------- the plant

struct State {
    QString kuerzel, zustand;
    int farbe = 0;   // Windows colour number 0x00BBGGRR
    int status = 0;
    bool production = false;
};

const State kProduction{u"P"_s, u"Produktion"_s, 65280, 1, true};
const State kSetup{u"R"_s, u"Rüsten"_s, 65535, 2, false};
const State kToolFault{u"St"_s, u"Störung Werkzeug"_s, 255, 3, false};
const State kMaterialFault{u"St"_s, u"Störung Material"_s, 255, 3, false};
const State kClampFault{u"St"_s, u"Störung Spannmittel"_s, 255, 3, false};
const State kMaintenance{u"W"_s, u"Wartung"_s, 33023, 16, false};
const State kIdle{u"S"_s, u"Stillstand kein Auftrag"_s, 8421504, 0, false};

// One state of the running shift; it lasts until the next one begins, the last until the
// reference time. Minutes count from the start of the running shift and may be negative.
struct Segment {
    int minute;
    State state;
};

struct Order {
    QString number;
    QString matNr;
    int secPerPiece = 0;
    double quantity = 0;
    int sensitive = 0;
    double pace = 1;       // actual cycle time as a share of the target time
    int archivedShifts = 0;
    bool scrapBooked = true;
    double scrapRate = 0;
    int setupPieces = 0;   // set-up pieces of the order's first shift
};

enum class Doc { Pdf, Png, Rtf, Docx };

struct Machine {
    int key;
    QString number;
    QString group;
    QVariant ip;
    Order order;
    int article;           // index into articles()
    Doc sheet, drawing;
    QList<Segment> shift;
    int aktiv = 1;
    int setupNow = 0;      // set-up pieces of the running shift
    int sch[3] = {0, 0, 0};
    QVariant schColour[3];
    QVariant farbe;        // overrides the state's colour
    int status = -1;       // overrides the state's code
    QString previousOrder; // the order that ran before (log entries only)
};

// A table, one block per article of the demo plant.
QList<Article> articles()
{
    QList<Article> list;
    Article a;

    a = {};
    a.number = u"4711-0231-00"_s;
    a.name = u"Antriebswelle"_s;
    a.material = u"42CrMo4 vergütet"_s;
    a.blank = u"Rundstahl Ø45 x 160"_s;
    a.weight = u"1,42 kg"_s;
    a.drawingNumber = u"Z-4711-0231"_s;
    a.customer = u"Agrartechnik Bauer KG"_s;
    a.secondsPerPiece = 38;
    a.packaging = u"Gitterbox, 120 Stück, geölt"_s;
    a.revision = u"C"_s;
    a.released = u"14.03.2024"_s;
    a.checks = {{u"Ø32 h7"_s, u"32,000 / 31,975"_s, u"Bügelmessschraube"_s, u"jedes 20. Teil"_s},
                {u"Gesamtlänge"_s, u"155 ±0,1"_s, u"Messschieber"_s, u"stündlich"_s},
                {u"Rundlauf"_s, u"0,02"_s, u"Messuhr"_s, u"je Schicht"_s},
                {u"Rauheit"_s, u"Ra 0,8"_s, u"Rauheitsmessgerät"_s, u"je Schicht"_s}};
    a.shape = Shape::Shaft;
    a.shaft = {{30, 24}, {45, 32}, {20, 40}, {60, 28}};
    list << a;

    a = {};
    a.number = u"5120-0045-02"_s;
    a.name = u"Lagerbolzen"_s;
    a.material = u"1.4305"_s;
    a.blank = u"Rundstahl Ø22 x 72"_s;
    a.weight = u"0,16 kg"_s;
    a.drawingNumber = u"Z-5120-0045"_s;
    a.customer = u"MediTec Systems GmbH"_s;
    a.secondsPerPiece = 55;
    a.packaging = u"Karton, 50 Stück, einzeln verpackt"_s;
    a.revision = u"B"_s;
    a.released = u"02.11.2023"_s;
    a.checks = {{u"Ø20 g6"_s, u"19,993 / 19,980"_s, u"Feinzeiger"_s, u"jedes Teil"_s},
                {u"Länge"_s, u"67 ±0,05"_s, u"Messschieber"_s, u"jedes 10. Teil"_s},
                {u"Oberfläche"_s, u"Ra 0,4, gratfrei"_s, u"Sichtprüfung"_s, u"jedes Teil"_s}};
    a.shape = Shape::Shaft;
    a.shaft = {{12, 16}, {40, 20}, {15, 12}};
    list << a;

    a = {};
    a.number = u"4711-0177-00"_s;
    a.name = u"Zwischenwelle"_s;
    a.material = u"16MnCr5"_s;
    a.blank = u"Rundstahl Ø30 x 115"_s;
    a.weight = u"0,49 kg"_s;
    a.drawingNumber = u"Z-4711-0177"_s;
    a.customer = u"Agrartechnik Bauer KG"_s;
    a.secondsPerPiece = 44;
    a.packaging = u"Gitterbox, 200 Stück"_s;
    a.revision = u"A"_s;
    a.released = u"21.06.2023"_s;
    a.checks = {{u"Ø26 k6"_s, u"26,015 / 26,002"_s, u"Bügelmessschraube"_s, u"jedes 20. Teil"_s},
                {u"Gesamtlänge"_s, u"110 ±0,1"_s, u"Messschieber"_s, u"stündlich"_s}};
    a.shape = Shape::Shaft;
    a.shaft = {{25, 20}, {60, 26}, {25, 20}};
    list << a;

    a = {};
    a.number = u"6230-0260-01"_s;
    a.name = u"Hydraulikkolben"_s;
    a.material = u"C45"_s;
    a.blank = u"Rundstahl Ø55 x 102"_s;
    a.weight = u"1,05 kg"_s;
    a.drawingNumber = u"Z-6230-0260"_s;
    a.customer = u"Hydraulik Maier GmbH"_s;
    a.secondsPerPiece = 72;
    a.packaging = u"Kunststoffbox, 24 Stück, Korrosionsschutz"_s;
    a.revision = u"D"_s;
    a.released = u"08.01.2024"_s;
    a.checks = {{u"Ø50 f7"_s, u"49,975 / 49,950"_s, u"Bügelmessschraube"_s, u"jedes 5. Teil"_s},
                {u"Ø45"_s, u"45 ±0,05"_s, u"Messschieber"_s, u"jedes 10. Teil"_s},
                {u"Länge"_s, u"98 ±0,1"_s, u"Messschieber"_s, u"stündlich"_s}};
    a.shape = Shape::Shaft;
    a.shaft = {{18, 50}, {50, 45}, {30, 30}};
    list << a;

    a = {};
    a.number = u"3300-0198-01"_s;
    a.name = u"Flanschwelle"_s;
    a.material = u"C45E"_s;
    a.blank = u"Rundstahl Ø65 x 116"_s;
    a.weight = u"1,12 kg"_s;
    a.drawingNumber = u"Z-3300-0198"_s;
    a.customer = u"Fördertechnik Lang AG"_s;
    a.secondsPerPiece = 50;
    a.packaging = u"Gitterbox, 80 Stück, geölt"_s;
    a.revision = u"B"_s;
    a.released = u"19.02.2024"_s;
    a.checks = {{u"Ø35 k6"_s, u"35,018 / 35,002"_s, u"Bügelmessschraube"_s, u"jedes 20. Teil"_s},
                {u"Ø60"_s, u"60 ±0,1"_s, u"Messschieber"_s, u"stündlich"_s},
                {u"Gesamtlänge"_s, u"112 ±0,1"_s, u"Messschieber"_s, u"stündlich"_s},
                {u"Planlauf Flansch"_s, u"0,03"_s, u"Messuhr"_s, u"je Schicht"_s}};
    a.shape = Shape::Shaft;
    a.shaft = {{15, 60}, {40, 35}, {35, 30}, {22, 25}};
    list << a;

    a = {};
    a.number = u"7410-0112-00"_s;
    a.name = u"Halteplatte"_s;
    a.material = u"S235JR"_s;
    a.blank = u"Flachstahl 165 x 105 x 15"_s;
    a.weight = u"1,41 kg"_s;
    a.drawingNumber = u"Z-7410-0112"_s;
    a.customer = u"Anlagenbau Hofmann"_s;
    a.secondsPerPiece = 240;
    a.packaging = u"Palette, 40 Stück, Zwischenlagen"_s;
    a.revision = u"A"_s;
    a.released = u"30.05.2023"_s;
    a.checks = {{u"Bohrbild 120 x 60"_s, u"±0,05"_s, u"Messmaschine"_s, u"erstes Teil"_s},
                {u"Ø22 H7"_s, u"22,021 / 22,000"_s, u"Grenzlehrdorn"_s, u"jedes Teil"_s}};
    a.shape = Shape::Plate;
    a.width = 160;
    a.height = 100;
    a.thickness = 12;
    a.holes = {{20, 20, 9}, {140, 20, 9}, {20, 80, 9}, {140, 80, 9}, {80, 50, 22}};
    list << a;

    a = {};
    a.number = u"7410-0270-03"_s;
    a.name = u"Lagerplatte"_s;
    a.material = u"AlMg4,5Mn"_s;
    a.blank = u"Platte 125 x 85 x 18"_s;
    a.weight = u"0,36 kg"_s;
    a.drawingNumber = u"Z-7410-0270"_s;
    a.customer = u"Fördertechnik Lang AG"_s;
    a.secondsPerPiece = 95;
    a.packaging = u"Karton, 30 Stück"_s;
    a.revision = u"C"_s;
    a.released = u"11.04.2024"_s;
    a.checks = {{u"Ø30 H7"_s, u"30,021 / 30,000"_s, u"Grenzlehrdorn"_s, u"jedes Teil"_s},
                {u"Dicke"_s, u"15 ±0,05"_s, u"Bügelmessschraube"_s, u"jedes 10. Teil"_s},
                {u"Ebenheit"_s, u"0,05"_s, u"Messplatte"_s, u"je Schicht"_s}};
    a.shape = Shape::Plate;
    a.width = 120;
    a.height = 80;
    a.thickness = 15;
    a.holes = {{15, 15, 6.6}, {105, 15, 6.6}, {15, 65, 6.6}, {105, 65, 6.6}, {60, 40, 30}};
    list << a;

    a = {};
    a.number = u"9100-0301-00"_s;
    a.name = u"Abdeckkappe"_s;
    a.material = u"PA6 GF30 schwarz"_s;
    a.blank = u"Granulat"_s;
    a.weight = u"0,03 kg"_s;
    a.drawingNumber = u"Z-9100-0301"_s;
    a.customer = u"Elektro Schuster GmbH"_s;
    a.secondsPerPiece = 18;
    a.packaging = u"Karton, 200 Stück, Zwischenlage"_s;
    a.revision = u"C"_s;
    a.released = u"05.02.2024"_s;
    a.checks = {{u"Ø62"_s, u"62 ±0,15"_s, u"Messschieber"_s, u"stündlich 5 Teile"_s},
                {u"Höhe"_s, u"28 ±0,1"_s, u"Messschieber"_s, u"stündlich 5 Teile"_s},
                {u"Grat, Bindenaht"_s, u"keine"_s, u"Sichtprüfung"_s, u"jedes Teil"_s}};
    a.shape = Shape::Cap;
    a.width = 62;
    a.height = 28;
    a.thickness = 2.5;
    list << a;

    return list;
}

// A table, one block per machine of the demo plant.
QList<Machine> machines()
{
    QList<Machine> list;
    Machine m;

    m = {};
    m.key = 1;
    m.number = u"C01"_s;
    m.group = u"Drehen"_s;
    m.ip = u"192.168.10.21"_s;
    m.order = {u"FA-24-10231"_s, u"4711-0231-00"_s, 38, 3000, 0, 1.04, 3, true, 0.010, 3};
    m.article = 0;
    m.sheet = Doc::Pdf;
    m.drawing = Doc::Png;
    m.shift = {{0, kProduction}, {130, kMaterialFault}, {145, kProduction}};
    m.sch[0] = 1;
    m.schColour[0] = argb(0xFF32CD32);
    list << m;

    m = {};
    m.key = 2;
    m.number = u"C02"_s;
    m.group = u"Drehen"_s;
    m.ip = u"192.168.10.22"_s;
    m.order = {u"FA-24-10245"_s, u"5120-0045-02"_s, 55, 2500, 1, 0.97, 2, true, 0.005, 2};
    m.article = 1;
    m.sheet = Doc::Pdf;
    m.drawing = Doc::Png;
    m.shift = {{0, kProduction}, {70, kClampFault}, {88, kProduction}};
    m.sch[0] = 1;
    m.schColour[0] = argb(0xFF32CD32);
    m.sch[2] = 1;
    m.schColour[2] = argb(0); // shown, but fully transparent
    list << m;

    // No order: "1" with its own Fertigungsauftraege row, so that the join still yields the machine.
    m = {};
    m.key = 3;
    m.number = u"C03"_s;
    m.group = u"Drehen"_s;
    m.ip = u"192.168.10.23"_s;
    m.order = {u"1"_s, QString(), 0, 0, 0, 1, 0, false, 0, 0};
    m.article = 2;
    m.sheet = Doc::Pdf;
    m.drawing = Doc::Png;
    m.shift = {{-120, kIdle}};
    m.previousOrder = u"FA-24-10177"_s;
    list << m;

    m = {};
    m.key = 4;
    m.number = u"C04"_s;
    m.group = u"Drehen"_s;
    m.ip = QVariant(); // not listed for selection
    m.order = {u"FA-24-10260"_s, u"6230-0260-01"_s, 72, 1500, 0, 1.0, 2, true, 0.020, 5};
    m.article = 3;
    m.sheet = Doc::Rtf;
    m.drawing = Doc::Png;
    m.shift = {{0, kProduction}, {130, kSetup}};
    m.setupNow = 4;
    m.sch[1] = 1;
    m.schColour[1] = argb(0xFFFFA500);
    list << m;

    // The machine the demo terminal shows: producing, with archived shifts and log entries.
    m = {};
    m.key = 5;
    m.number = u"C05"_s;
    m.group = u"Drehen"_s;
    m.ip = u"192.168.10.25"_s;
    m.order = {u"FA-24-10198"_s, u"3300-0198-01"_s, 50, 5000, 0, 0.85, 4, true, 0.008, 4};
    m.article = 4;
    m.sheet = Doc::Pdf;
    m.drawing = Doc::Png;
    m.shift = {{0, kProduction}, {55, kToolFault}, {100, kProduction}};
    m.sch[0] = 1;
    m.schColour[0] = argb(0xFF1E90FF);
    m.sch[1] = 1; // no colour: the panel keeps its own
    list << m;

    m = {};
    m.key = 6;
    m.number = u"F01"_s;
    m.group = u"Fräsen"_s;
    m.ip = u"192.168.10.31"_s;
    m.order = {u"WARTUNG-0815"_s, QString(), 0, 1, 0, 1, 2, false, 0, 0};
    m.article = 5;
    m.sheet = Doc::Pdf;
    m.drawing = Doc::Png;
    m.shift = {{-600, kMaintenance}};
    m.aktiv = 2;
    list << m;

    m = {};
    m.key = 7;
    m.number = u"F02"_s;
    m.group = u"Fräsen"_s;
    m.ip = u"   "_s; // blanks only: not listed for selection
    m.order = {u"FA-24-10270"_s, u"7410-0270-03"_s, 95, 1200, 0, 1.02, 3, false, 0, 2};
    m.article = 6;
    m.sheet = Doc::Pdf;
    m.drawing = Doc::Pdf;
    m.shift = {{0, kProduction}, {145, kToolFault}};
    m.sch[0] = 1; // no colour
    list << m;

    m = {};
    m.key = 8;
    m.number = u"S01"_s;
    m.group = u"Spritzguss"_s;
    m.ip = u"192.168.10.41"_s;
    m.order = {u"FA-24-10301"_s, u"9100-0301-00"_s, 18, 20000, 0, 0.93, 5, true, 0.015, 12};
    m.article = 7;
    m.sheet = Doc::Docx;
    m.drawing = Doc::Pdf;
    m.shift = {{0, kProduction}, {40, kMaterialFault}, {52, kProduction}};
    m.aktiv = 3; // panels keep their colour
    m.farbe = 12648384;
    m.status = 111;
    m.sch[0] = m.sch[1] = m.sch[2] = 1;
    m.schColour[0] = argb(0xFF32CD32);
    m.schColour[1] = argb(0xFFFFA500);
    m.schColour[2] = argb(0xFFDC143C);
    list << m;

    return list;
}

// ---------------------------------------------------------------- derived figures

struct ArchivedShift {
    QDateTime start, end;
    int produced = 0, setup = 0, scrap = 0, productionSeconds = 0;
};

double cycleSeconds(const Order &o)
{
    return o.secPerPiece * o.pace;
}

int pieces(const Order &o, int productionSeconds)
{
    const double cycle = cycleSeconds(o);
    return cycle > 0 ? int(productionSeconds / cycle) : 0;
}

QList<ArchivedShift> archivedShifts(const Machine &m, const QDateTime &runningShiftStart)
{
    QList<ArchivedShift> shifts;
    for (int i = m.order.archivedShifts; i >= 1; --i) { // oldest first
        ArchivedShift s;
        s.start = runningShiftStart.addSecs(-qint64(kShiftSeconds) * i);
        s.end = s.start.addSecs(kShiftSeconds);
        if (m.order.secPerPiece > 0) {
            const double availability = 0.84 + 0.02 * ((m.key * 3 + i * 5) % 6);
            s.productionSeconds = int(std::lround(kShiftSeconds * availability));
            s.produced = pieces(m.order, s.productionSeconds);
            s.setup = i == m.order.archivedShifts ? m.order.setupPieces : 0;
            s.scrap = int(std::lround(s.produced * m.order.scrapRate));
        }
        shifts << s;
    }
    return shifts;
}

struct RunningShift {
    int completedProductionSeconds = 0; // before the current state began
    int productionSeconds = 0;          // including the current state
    QDateTime currentSince;
    State current;
};

RunningShift runningShift(const Machine &m, const QDateTime &start)
{
    RunningShift r;
    const int endMinute = kRunningShiftSeconds / 60;
    for (int i = 0; i < m.shift.size(); ++i) {
        const int from = std::max(0, m.shift[i].minute);
        const int to = i + 1 < m.shift.size() ? m.shift[i + 1].minute : endMinute;
        if (!m.shift[i].state.production || to <= from)
            continue;
        r.productionSeconds += (to - from) * 60;
        if (i + 1 < m.shift.size())
            r.completedProductionSeconds += (to - from) * 60;
    }
    r.current = m.shift.last().state;
    r.currentSince = start.addSecs(qint64(m.shift.last().minute) * 60);
    return r;
}

// ---------------------------------------------------------------- writing

class Database
{
public:
    explicit Database(const QString &path)
        : m_name(u"quenlo-demo-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces))
    {
        m_db = QSqlDatabase::addDatabase(u"QSQLITE"_s, m_name);
        m_db.setDatabaseName(path);
        if (!m_db.open())
            throw DbError(u"Datenbank %1 kann nicht geöffnet werden: %2"_s.arg(path, m_db.lastError().text()));
        m_db.transaction();
    }
    ~Database()
    {
        if (m_db.isOpen()) {
            m_db.rollback();
            m_db.close();
        }
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    void insert(const QString &table, const QStringList &columns, const QVariantList &values)
    {
        QStringList marks;
        for (qsizetype i = 0; i < columns.size(); ++i)
            marks << u"?"_s;
        QSqlQuery q(m_db);
        const QString sql = u"INSERT INTO "_s + table + u" ("_s + columns.join(u", "_s) + u") VALUES ("_s
                            + marks.join(u", "_s) + u")"_s;
        if (!q.prepare(sql))
            throw DbError(u"%1: %2"_s.arg(sql, q.lastError().text()));
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            throw DbError(u"%1: %2"_s.arg(sql, q.lastError().text()));
    }

    void commit()
    {
        if (!m_db.commit())
            throw DbError(u"Speichern in %1 fehlgeschlagen: %2"_s.arg(m_db.databaseName(), m_db.lastError().text()));
        m_db.close();
    }

private:
    QString m_name;
    QSqlDatabase m_db;
};

QByteArray docxSample()
{
    QFile f(u":/demo/Arbeitsanweisung.docx"_s);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("the embedded Arbeitsanweisung.docx is missing");
    return f.readAll();
}

QByteArray articleSheet(Doc kind, const Article &a, const QDateTime &stamp)
{
    switch (kind) {
    case Doc::Pdf: return articleSheetPdf(a, stamp);
    case Doc::Rtf: return articleSheetRtf(a);
    case Doc::Docx: return docxSample();
    case Doc::Png: break;
    }
    throw std::logic_error("no article sheet of this kind");
}

QByteArray drawing(Doc kind, const Article &a, const QDateTime &stamp)
{
    switch (kind) {
    case Doc::Png: return drawingPng(a);
    case Doc::Pdf: return drawingPdf(a, stamp);
    case Doc::Rtf:
    case Doc::Docx: break;
    }
    throw std::logic_error("no drawing of this kind");
}

struct LogEntry {
    QDateTime start;
    QVariant end;
    QString order;
    int machine;
    bool tForm = false; // written by a tool that puts 'T' between date and time
};

// The machine's rows in INFO and Fertigungsauftraege.
void insertMachineRows(Database &db, const Machine &m, const Article &article, const QDateTime &shiftStart,
                       const QDateTime &documentStamp)
{
    const Order &o = m.order;
    const RunningShift run = runningShift(m, shiftStart);
    const int produced = pieces(o, run.productionSeconds);
    const int scrapNow = int(std::lround(produced * o.scrapRate));
    const State &st = run.current;
    db.insert(u"INFO"_s,
              {u"Maschine"_s, u"Maschinen_Nr"_s, u"Maschinengruppe"_s, u"IP_Adresse"_s, u"Auftrag_Nr"_s,
               u"Ablieferung"_s, u"Zaehler_Prod"_s, u"Zaehler_Ruest"_s, u"Schrott"_s, u"Zeit_Prod"_s,
               u"Status"_s, u"Kuerzel"_s, u"Zustand"_s, u"SCH1"_s, u"SCH2"_s, u"SCH3"_s, u"SCH_C1"_s,
               u"SCH_C2"_s, u"SCH_C3"_s, u"Farbe"_s, u"aktiv"_s, u"BinaerDatei"_s, u"Binaerpdf"_s},
              {m.key, m.number, m.group, m.ip, o.number, iso(shiftStart), produced, m.setupNow, scrapNow,
               run.completedProductionSeconds, m.status >= 0 ? m.status : st.status, st.kuerzel, st.zustand,
               m.sch[0], m.sch[1], m.sch[2], m.schColour[0], m.schColour[1], m.schColour[2],
               m.farbe.isValid() ? m.farbe : QVariant(st.farbe), m.aktiv,
               articleSheet(m.sheet, article, documentStamp),
               drawing(m.drawing, article, documentStamp)});

    db.insert(u"Fertigungsauftraege"_s,
              {u"fertigungsauftragNr"_s, u"Sec_Stueck"_s, u"sensibel"_s, u"Menge_Ist"_s, u"Mat_Nr"_s},
              {o.number, o.secPerPiece, o.sensitive, o.quantity, o.matNr});
}

// The closed shifts in Archiv, each with its fault in the log.
void insertArchivedShifts(Database &db, const Machine &m, const QDateTime &shiftStart, QList<LogEntry> &log)
{
    const Order &o = m.order;
    const QList<ArchivedShift> shifts = archivedShifts(m, shiftStart);
    for (int i = 0; i < shifts.size(); ++i) {
        const ArchivedShift &s = shifts[i];
        db.insert(u"Archiv"_s,
                  {u"Auftrag_Nr"_s, u"Zaehler_Prod"_s, u"Zaehler_Ruest"_s, u"Schrott"_s, u"Zeit_Prod"_s,
                   u"Ablieferung"_s, u"Datum_Ende"_s},
                  {o.number, s.produced, s.setup, s.scrap, s.productionSeconds, iso(s.start), iso(s.end)});
        if (o.secPerPiece > 0) { // one fault per shift; a maintenance order has none
            const QDateTime from = s.start.addSecs(60 * (95 + 47 * ((m.key + i) % 5)));
            const QDateTime to = from.addSecs(60 * (6 + (m.key * 5 + i * 3) % 19));
            // The demo machine's fault of the last closed shift came from another tool, with
            // 'T' in its times: as text it would sort after the running shift's entries.
            const bool tForm = m.number == demoMachine() && i == shifts.size() - 1;
            log << LogEntry{from, tForm ? isoT(to) : iso(to), o.number, m.key, tForm};
        }
    }
}

// The running shift: each change of state, and every state but production in the log.
void noteRunningShift(const Machine &m, const QDateTime &shiftStart, QList<LogEntry> &log,
                      QList<QPair<QDateTime, int>> &stateChanges)
{
    const Order &o = m.order;
    if (!m.previousOrder.isEmpty()) {
        const QDateTime from = shiftStart.addSecs(-150 * 60);
        log << LogEntry{from, iso(from.addSecs(30 * 60)), m.previousOrder, m.key};
    }
    for (int i = 0; i < m.shift.size(); ++i) {
        const QDateTime from = shiftStart.addSecs(qint64(m.shift[i].minute) * 60);
        stateChanges << qMakePair(from, m.key);
        if (m.shift[i].state.production)
            continue;
        QVariant end;
        if (i + 1 < m.shift.size())
            end = iso(shiftStart.addSecs(qint64(m.shift[i + 1].minute) * 60));
        else if (m.key == 4)
            end = u""_s; // an open entry written with a blank end instead of NULL
        log << LogEntry{from, end, o.number, m.key};
    }
}

void fillMde(const QString &path, const QDateTime &reference)
{
    const QDateTime shiftStart = reference.addSecs(-kRunningShiftSeconds);
    const QList<Article> arts = articles();
    const QList<Machine> plant = machines();
    Database db(path);

    // Documents are the same for every reference; their date is fixed with them.
    const QDateTime documentStamp(QDate(2024, 3, 1), QTime(8, 0));

    QList<LogEntry> log;
    QList<QPair<QDateTime, int>> stateChanges;

    for (const Machine &m : plant) {
        insertMachineRows(db, m, arts[m.article], shiftStart, documentStamp);
        insertArchivedShifts(db, m, shiftStart, log);
        noteRunningShift(m, shiftStart, log, stateChanges);
    }

    // Keys grow with time, as they do in a live log.
    std::stable_sort(log.begin(), log.end(), [](const LogEntry &a, const LogEntry &b) {
        return a.start != b.start ? a.start < b.start : a.machine < b.machine;
    });
    for (const LogEntry &e : log)
        db.insert(u"Stoergruende_Protokoll"_s, {u"FA_NR"_s, u"Maschine"_s, u"Start"_s, u"Ende"_s},
                  {e.order, e.machine, e.tForm ? isoT(e.start) : iso(e.start), e.end});
    std::stable_sort(stateChanges.begin(), stateChanges.end());
    for (const auto &[when, machine] : stateChanges)
        db.insert(u"Maschinenzustand"_s, {u"Maschine"_s, u"KDatum"_s}, {machine, iso(when)});

    // The last hour of heartbeats, one per terminal every ten seconds in the order they
    // arrive, so that the fleet report has a plant to show: F02 lost its network for twelve
    // minutes in the middle of the hour, S01 has been silent for the last four.
    for (int tick = 360; tick >= 1; --tick) {
        for (const Machine &m : plant) {
            const int before = tick * 10 - m.key; // seconds before the reference
            if ((m.number == u"F02"_s && before > 1500 && before <= 2220) || (m.number == u"S01"_s && before <= 240))
                continue;
            db.insert(u"WIFI_CHECK"_s, {u"Datum"_s, u"Maschine"_s, u"Status"_s, u"Aufruf"_s},
                      {iso(reference.addSecs(-before)), m.number, u"Start"_s, u"DoUpdateMaschine"_s});
        }
    }

    db.commit();
}

// Scrap is booked per shift; the running shift's scrap so far in one more booking.
void insertScrapBookings(Database &db, const QDateTime &shiftStart)
{
    for (const Machine &m : machines()) {
        if (!m.order.scrapBooked)
            continue;
        for (const ArchivedShift &s : archivedShifts(m, shiftStart)) {
            if (s.scrap > 0)
                db.insert(u"Verschrottung"_s, {u"FertigungsauftragNr"_s, u"Menge"_s}, {m.order.number, s.scrap});
        }
        const int scrapNow =
            int(std::lround(pieces(m.order, runningShift(m, shiftStart).productionSeconds) * m.order.scrapRate));
        // The demo machine's scrap of the running shift was booked by hand, in lower case; it
        // belongs to the order all the same.
        const QString booked = m.number == demoMachine() ? m.order.number.toLower() : m.order.number;
        if (scrapNow > 0)
            db.insert(u"Verschrottung"_s, {u"FertigungsauftragNr"_s, u"Menge"_s}, {booked, scrapNow});
    }
}

// The queue row, holding the request the mail service sent last.
void insertMailQueueRow(Database &db, const QDateTime &reference)
{
    const qint64 day = 24 * 3600;
    const QString sep = u"      -      "_s;
    const QDateTime sent = reference.addSecs(-2 * day - 5 * 3600 - 17 * 60);
    const QString message = u"Maschine: C01"_s + sep + u"Fertigungsauftrag: FA-24-10231"_s + sep
                            + u"Artikelnummer: 4711-0231-00"_s + sep + u"Mitarbeiter: Maria Schmidt"_s + sep
                            + u"Datum: "_s + sent.toString(u"dd.MM.yyyy hh:mm"_s) + sep + sep
                            + u"Mit freundlichen Grüßen"_s + sep + u"Ihr MDE-email-System"_s;
    db.insert(u"email_server"_s,
              {u"sql_id"_s, u"Empfaenger"_s, u"Absender"_s, u"V_User"_s, u"V_Computer"_s, u"Betreff"_s,
               u"V_Message"_s},
              {123, u"instandhaltung@example.com"_s, u"mde-terminal@example.com"_s, u"Tablet"_s, u"Tablet"_s,
               u"Maschine C01 benötigt Hilfe ..."_s, message});
}

void fillKorvanex(const QString &path, const QDateTime &reference)
{
    const QDateTime shiftStart = reference.addSecs(-kRunningShiftSeconds);
    Database db(path);

    insertScrapBookings(db, shiftStart);

    struct Job {
        QString machine, type;
        int closed;
        qint64 startSecs; // relative to the reference
    };
    const qint64 day = 24 * 3600;
    const Job jobs[] = {
        {u"C01"_s, u"E"_s, 0, -5 * day},        // electrical check: never marks the machine
        {u"C02"_s, u"M"_s, 0, -2 * day},        // due
        {u"C05"_s, u"M"_s, 0, 3 * day},         // not yet due
        {u"C05"_s, u"M"_s, 1, -28 * day},       // done
        {u"F01"_s, u"M"_s, 1, -1 * day},        // done
        {u"F02"_s, u"W"_s, 0, -1 * day},        // tool service
        {u"S01"_s, u"M"_s, 0, 2 * 3600},        // due later today
    };
    for (const Job &j : jobs)
        db.insert(u"Wartungen"_s, {u"Nummer"_s, u"Wartungstyp"_s, u"abgeschlossen"_s, u"Starttermin"_s},
                  {j.machine, j.type, j.closed, iso(reference.addSecs(j.startSecs))});

    const QVariantList workers[] = {
        {u"1234"_s, u"Hans"_s, u"Huber"_s},
        {u"4711"_s, u"Maria"_s, u"Schmidt"_s},
        {u"0815"_s, u"Ali"_s, QVariant()}, // first name only
        {u"2468"_s, u"Peter"_s, u"Müller"_s},
        {u"1357"_s, u"Anna"_s, u"Weber"_s},
        {u"9876"_s, u"Jürgen"_s, u"Bäcker"_s},
    };
    for (const QVariantList &w : workers)
        db.insert(u"Mitarbeiter"_s, {u"PIN"_s, u"Vorname"_s, u"Nachname"_s}, w);

    insertMailQueueRow(db, reference);

    db.commit();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() || !f.flush())
        throw std::runtime_error(u"%1 cannot be written: %2"_s.arg(path, f.errorString()).toStdString());
}

void writeSettings(const QString &folder)
{
    const QString ini = folder + u"/quenlo.ini"_s;
    QFile::remove(ini); // no keys left over from an older demo
    QSettings s(ini, QSettings::IniFormat);
    s.setValue(u"database/driver"_s, u"sqlite"_s);
    s.setValue(u"database/server"_s, folder);
    s.setValue(u"machine/file"_s, QString(folder + u"/Maschine.ini"_s));
    const QString labels[] = {u"Schichtleiter"_s, u"Instandhaltung"_s, u"Qualitätssicherung"_s, u"Werkzeugbau"_s};
    const QString addresses[] = {u"schichtleiter@example.com"_s, u"instandhaltung@example.com"_s,
                                 u"qualitaet@example.com"_s, u"werkzeugbau@example.com"_s};
    for (int i = 0; i < 4; ++i) {
        s.setValue(u"help/contact%1_label"_s.arg(i + 1), labels[i]);
        s.setValue(u"help/contact%1_address"_s.arg(i + 1), addresses[i]);
    }
    s.setValue(u"help/sender_address"_s, u"mde-terminal@example.com"_s);
    s.setValue(u"display/layout"_s, u"auto"_s);
    s.sync();
    if (s.status() != QSettings::NoError)
        throw std::runtime_error(u"%1 cannot be written"_s.arg(ini).toStdString());
}

} // namespace

QString demoMachine()
{
    return u"C05"_s;
}

void buildDemo(const QString &folder, const QDateTime &reference)
{
    const QString dir = QDir::cleanPath(QDir(folder).absolutePath());
    db::createSqliteDatabases(dir);
    fillMde(dir + u"/MDE.sqlite"_s, reference);
    fillKorvanex(dir + u"/KORVANEX.sqlite"_s, reference);
    writeFile(dir + u"/Maschine.ini"_s, demoMachine().toLatin1() + "\r\n");
    writeSettings(dir);
}

} // namespace quenlo::demo
