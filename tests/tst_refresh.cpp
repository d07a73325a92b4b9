// The dashboard refresh against real SQLite plants: what each outcome writes, in which order,
// and what a failing step leaves behind.
#include "app/clock.h"
#include "dashboard/durations.h"
#include "dashboard/refresh.h"
#include "database/query.h"
#include "support/refresh_fixture.h"
#include "support/test_main.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace quenlo;
using quenlo::test::RefreshPlant;
using Db = RefreshPlant::Db;
using Kind = ElementWrite::Kind;

namespace {

const QString kMachine = QStringLiteral("C05");

// Runs one refresh on the calling thread with databases taken anew from the plant, so a change
// made to the files between two calls is seen by the second. The defaults describe the normal
// case: machine C05, connected, nothing on the button yet.
RefreshResult refreshOnce(const RefreshPlant &plant, const QString &machine = kMachine, qint32 isConnected = 1,
                          const QString &buttonText = QString())
{
    // Held in a local so that it outlives computeRefresh(), which works on a reference to it.
    auto dbs = plant.databases();
    return computeRefresh(*dbs, RefreshInput{machine, isConnected, buttonText});
}

// Gives the first matching write from the given position, or -1. A write's position is its place
// in time, so comparing two results compares the order of the steps.
int indexOf(const ElementWrites &writes, const QString &element, Kind kind, int from = 0)
{
    for (int i = from; i < writes.size(); ++i)
        if (writes[i].element == element && writes[i].kind == kind)
            return i;
    return -1;
}

QStringList textsOf(const ElementWrites &writes, const QString &element)
{
    // Keeps the repeated texts of an element in the order written. Tests use this where a value is
    // set, emptied and set again, which the final values alone would hide.
    QStringList out;
    for (const ElementWrite &w : writes)
        if (w.element == element && w.kind == Kind::Text)
            out << w.value.toString();
    return out;
}

QString fourLines(const QString &kuerzel, const QString &zustand, const QString &since)
{
    // The lines are separated by CR LF, and the third ends with a blank after its colon. Both are
    // part of the exact comparison.
    return kuerzel + QStringLiteral("\r\n") + zustand + QStringLiteral("\r\nZustand seit: \r\n") + since;
}

// The plant's order on C05 without archive, scrap or extra log entries.
void addBareOrder(RefreshPlant &plant, const QVariantMap &info = {}, const QVariantMap &order = {})
{
    // Entries in the two maps replace the plant's default columns, so a test names only what it
    // changes. If it changes the order number, it has to do so in both, or the order row is not
    // found.
    plant.addInfo(info);
    plant.addOrder(order);
}

ElementWrites headerOnly(const QString &machine)
{
    // The font size comes before the text. These two writes open the run even when the machine is
    // unknown or not connected.
    return {writeFontSize(QStringLiteral("TMSFNCButton2"), 28), writeText(QStringLiteral("TMSFNCButton2"), machine)};
}

} // namespace

// The tests fill SQLite files in a temporary folder, run the refresh and inspect the list of
// element writes it returns, so no widget is involved. Some look at the last value of each
// element, others at the exact sequence. Expected durations all depend on the pinned clock, and a
// test that moves it has to put it back.
class TestRefresh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The expected texts have a dot between thousands and a comma before decimals, as in
        // "2.105 Stk." and "42,10 %". Set here, they don't depend on the machine that runs the
        // tests.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // Pins the time to 2026-03-12 10:23:34. A state that began at 08:00:00 has therefore
        // lasted exactly 2:23:34 in each run.
        pinClock(test::plantNow());
    }
    void cleanupTestCase() { unpinClock(); }

    void noOrderRow_emptiesOnlyButtonAndArticle_data();
    void noOrderRow_emptiesOnlyButtonAndArticle();
    void orderPresent_setsEveryElement();
    void orderPresent_raisesEachValueWhereTheProgramDoes();
    void noOrder_data();
    void noOrder();
    void twoInfoRows_lowestMaschineWithoutHeader();
    void stateText_data();
    void stateText();
    void previousShiftsAndTotals_data();
    void previousShiftsAndTotals();
    void pieceTimeColour_data();
    void pieceTimeColour();
    void runningTime_data();
    void runningTime();
    void stateColourTable_data();
    void stateColourTable();
    void stateColourOnPanels_data();
    void stateColourOnPanels();
    void maintenanceMarker_data();
    void maintenanceMarker();
    void shiftMarkers_data();
    void shiftMarkers();
    void notConnected_onlyHeartbeat_data();
    void notConnected_onlyHeartbeat();
    void heartbeat_rowContent();
    void failingStep_keepsEarlierWrites_data();
    void failingStep_keepsEarlierWrites();
    void sqlWordsInValues_areDataOnly_data();
    void sqlWordsInValues_areDataOnly();
    void nullEverywhere_readsAsEmptyOrZero();
    void missingStartTimes_saturate_data();
    void missingStartTimes_saturate();
    void databaseThread_givesTheSameWrites();
};

void TestRefresh::noOrderRow_emptiesOnlyButtonAndArticle_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<bool>("orderOfAnotherNumber");
    QTest::newRow("machine unknown") << QStringLiteral("C99") << false;
    // The machine has its row, but the order number in it leads to no order. The outcome must be
    // the same as for a machine that doesn't exist.
    QTest::newRow("order number without order row") << kMachine << true;
}

void TestRefresh::noOrderRow_emptiesOnlyButtonAndArticle()
{
    QFETCH(QString, machine);
    QFETCH(bool, orderOfAnotherNumber);
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    if (orderOfAnotherNumber) {
        // The INFO row points to FA-0000 while the order row keeps its default number. Log and
        // archive entries for FA-0000 are there as bait: without the order row they must not show
        // up anywhere.
        plant.addInfo({{QStringLiteral("Auftrag_Nr"), QStringLiteral("FA-0000")}});
        plant.addOrder();
        plant.addLog({{QStringLiteral("FA_NR"), QStringLiteral("FA-0000")}});
        plant.addArchive({{QStringLiteral("Auftrag_Nr"), QStringLiteral("FA-0000")}});
    } else {
        plant.addReferencePlant();
    }

    const RefreshResult r = refreshOnce(plant, machine);

    QVERIFY2(!r.failed, qPrintable(r.error));
    // The complete list is compared, so one extra write fails the test. What the other elements
    // showed before is deliberately left standing.
    ElementWrites expected = headerOnly(machine);
    expected << writeText(QStringLiteral("TMSFNCButton1"), QString()) << writeText(QStringLiteral("Text6"), QString());
    QCOMPARE(r.writes, expected);
}

// Totals here are produced plus set-up less scrap: 2100 + 30 - 25 = 2105 for the order and 400 +
// 10 - 5 = 405 for the running shift. The archived shifts show their plain counters. The rest is
// 5000 - 2105 = 2895, and 2105 / 5000 gives 42,10 %.
void TestRefresh::orderPresent_setsEveryElement()
{
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    plant.addReferencePlant();

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));

    // Order FA-4711: 1700 archived + 400 current pieces, 20 + 10 set-up, 25 scrap (15 + 10);
    // running state since 10:00:00 (1414 s), 7200 s current and 52000 s archived production
    // time; two archived shifts of 8 h plus 4:23:34 of the running one.
    const QMap<QString, QVariant> expected = {
        {QStringLiteral("TMSFNCButton2.font"), 28},
        {QStringLiteral("TMSFNCButton2.text"), kMachine},
        {QStringLiteral("TMSFNCButton1.font"), 28},
        {QStringLiteral("TMSFNCButton1.text"), QStringLiteral("FA-4711")},
        {QStringLiteral("Text6.text"), QStringLiteral("ART-0815")},
        {QStringLiteral("R1.visible"), true},
        {QStringLiteral("S1.visible"), true},
        {QStringLiteral("R1.fill"), QVariant::fromValue(quint32(0xFF00FF00))},
        {QStringLiteral("R2.visible"), false},
        {QStringLiteral("S2.visible"), false},
        {QStringLiteral("R3.visible"), true},
        {QStringLiteral("S3.visible"), true},
        {QStringLiteral("Text1.text"), fourLines(QStringLiteral("P"), QStringLiteral("Produktion"), QStringLiteral("2:23:34 Std."))},
        {QStringLiteral("Text1.valign"), int(Qt::AlignVCenter)},
        {QStringLiteral("TMSFMXImage1.visible"), true},
        {QStringLiteral("TMSFMXImage2.visible"), false},
        {QStringLiteral("SollZeit.text"), QStringLiteral("30 sec.")},
        {QStringLiteral("EffZeit.text"), QStringLiteral("29 sec.")},   // 60614 s / 2100
        {QStringLiteral("IstZeit.text"), QStringLiteral("35 sec.")},   // 73414 s / 2100
        {QStringLiteral("IstZeitB.fill"), QVariant::fromValue(quint32(0xFFFFB6C1))},
        {QStringLiteral("Gteile.text"), QStringLiteral("2.105 Stk.")},
        {QStringLiteral("GZustand.text"), QStringLiteral("30 Stk.")},
        {QStringLiteral("GSchrott.text"), QStringLiteral("25 Stk.")},
        {QStringLiteral("S0Teile.text"), QStringLiteral("405 Stk.")},
        {QStringLiteral("S0Zustand.text"), QStringLiteral("10 Stk.")},
        {QStringLiteral("S0Schrott.text"), QStringLiteral("5 Stk.")},
        {QStringLiteral("S1Schrott.text"), QStringLiteral("12 Stk.")},
        {QStringLiteral("S1Zustand.text"), QStringLiteral("0 Stk.")},
        {QStringLiteral("S1Teile.text"), QStringLiteral("900 Stk.")},
        {QStringLiteral("S2Schrott.text"), QStringLiteral("8 Stk.")},
        {QStringLiteral("S2Zustand.text"), QStringLiteral("20 Stk.")},
        {QStringLiteral("S2Teile.text"), QStringLiteral("800 Stk.")},
        {QStringLiteral("Soll.text"), QStringLiteral("5.000 Stk.")},
        {QStringLiteral("Ist.text"), QStringLiteral("2.105 Stk.")},
        {QStringLiteral("Rest.text"), QStringLiteral("2.895 Stk.")},
        {QStringLiteral("I_Prozent.text"), QStringLiteral("42,10 %")},
        {QStringLiteral("R_Prozent.text"), QStringLiteral("57,90 %")},
        {QStringLiteral("FA_Back.fill"), QVariant::fromValue(quint32(0x000000FF))},
        {QStringLiteral("Rectangle1.fill"), QVariant::fromValue(quint32(0xFF98FB98))},
        {QStringLiteral("Rectangle2.fill"), QVariant::fromValue(quint32(0xFF98FB98))},
        {QStringLiteral("Rectangle8.fill"), QVariant::fromValue(quint32(0xFF98FB98))},
        {QStringLiteral("Rectangle10.fill"), QVariant::fromValue(quint32(0xFF98FB98))},
    };
    // Reduces the run to the last value per element and property, under keys such as "Text1.text".
    // The order of the writes is the subject of other tests.
    const QMap<QString, QVariant> actual = test::finalValues(r.writes);
    // Checked key by key before the key lists are compared, so a failure names the element and the
    // value it got.
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QVERIFY2(actual.value(it.key()) == it.value(),
                 qPrintable(it.key() + QStringLiteral(": ") + actual.value(it.key()).toString()));
    // Catches what the loop can't see, an element written without being expected. R3.fill is one
    // example: that marker is shown, but its fill is not written.
    QCOMPARE(actual.keys(), expected.keys()); // nothing else is written
}

void TestRefresh::orderPresent_raisesEachValueWhereTheProgramDoes()
{
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    plant.addReferencePlant();
    const ElementWrites writes = refreshOnce(plant).writes;

    QStringList raised;
    for (const ElementWrite &w : writes)
        if (w.kind == Kind::BringToFront)
            raised << w.element;
    // In the order in which the run raises them, not in screen order. The comparison below covers
    // the sequence of all twenty names.
    const QStringList counts = {QStringLiteral("Gteile"),  QStringLiteral("GZustand"),  QStringLiteral("GSchrott"),
                                QStringLiteral("S0Teile"), QStringLiteral("S0Zustand"), QStringLiteral("S0Schrott")};
    const QStringList later = {QStringLiteral("S1Schrott"), QStringLiteral("S1Zustand"), QStringLiteral("S1Teile"),
                               QStringLiteral("S2Schrott"), QStringLiteral("S2Zustand"), QStringLiteral("S2Teile"),
                               QStringLiteral("Soll"),      QStringLiteral("Ist"),       QStringLiteral("Rest"),
                               QStringLiteral("I_Prozent"), QStringLiteral("R_Prozent"), QStringLiteral("SollZeit"),
                               QStringLiteral("IstZeit"),   QStringLiteral("EffZeit")};
    // Equality of the lists also rules out raising an element twice or raising one that isn't
    // named here.
    QCOMPARE(raised, counts + later);

    // Each count of the order and the running shift is raised right after it is set.
    for (const QString &name : counts) {
        const int set = indexOf(writes, name, Kind::Text);
        QVERIFY(set >= 0);
        // The raise must be the very next write. A write slipped between the two fails here even
        // if the final picture were the same.
        QCOMPARE(writes[set + 1], writeToFront(name));
    }
    // The fourteen others are raised together, right after the previous shifts and before the
    // target figures are written, so Soll, Ist and Rest are raised before their new text lands.
    const int afterShifts = indexOf(writes, QStringLiteral("S2Teile"), Kind::Text) + 1;
    for (int i = 0; i < later.size(); ++i)
        QCOMPARE(writes[afterShifts + i], writeToFront(later[i]));
    // The first write after the raised block is the target quantity, which fixes the end of the
    // block as well as its start.
    QCOMPARE(writes[afterShifts + later.size()], writeText(QStringLiteral("Soll"), QStringLiteral("5.000 Stk.")));
}

void TestRefresh::noOrder_data()
{
    QTest::addColumn<QString>("orderNo");
    QTest::addColumn<QStringList>("buttonTexts");
    QTest::addColumn<quint32>("faBack");
    // Differs because the archive row is stored under "1" without blanks: the plain number finds
    // its 777 pieces, while " 1 " finds nothing and shows 0.
    QTest::addColumn<QString>("previousShiftPieces");
    QTest::addColumn<QString>("since"); // the state text before the no-order branch empties it

    // Blanks around "1": the trimmed test takes the no-order branch, the untrimmed ones put the
    // value itself on the button and make the order background transparent again.
    QTest::newRow("1") << QStringLiteral("1")
                       << QStringList{QStringLiteral("kein Auftrag !"), QStringLiteral("kein Auftrag !")}
                       << quint32(0xFFFF0000) << QStringLiteral("777 Stk.") << QStringLiteral("0:23:34 Std.");
    // The three texts follow the steps of the run: the number as stored, then the no-order text,
    // then the stored number again. The log entry under " 1 " began at 09:00:00, hence 1:23:34;
    // for the plain "1" the newest is the one from 10:00:00, hence 0:23:34.
    QTest::newRow("1 with blanks") << QStringLiteral(" 1 ")
                                   << QStringList{QStringLiteral(" 1 "), QStringLiteral("kein Auftrag !"),
                                                  QStringLiteral(" 1 ")}
                                   << quint32(0x000000FF) << QStringLiteral("0 Stk.") << QStringLiteral("1:23:34 Std.");
}

void TestRefresh::noOrder()
{
    QFETCH(QString, orderNo);
    QFETCH(QStringList, buttonTexts);
    QFETCH(quint32, faBack);
    QFETCH(QString, previousShiftPieces);
    QFETCH(QString, since);

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    // Counters for the running shift, which is still shown without an order: 40 + 2 - 1 = 41
    // pieces further down.
    plant.addInfo({{QStringLiteral("Auftrag_Nr"), orderNo},
                   {QStringLiteral("Zaehler_Prod"), 40},
                   {QStringLiteral("Zaehler_Ruest"), 2},
                   {QStringLiteral("Schrott"), 1}});
    plant.addOrder({{QStringLiteral("fertigungsauftragNr"), orderNo},
                    {QStringLiteral("Menge_Ist"), 100.0},
                    {QStringLiteral("Mat_Nr"), QStringLiteral("OHNE")}});
    // Entries under "1" are never the order's own: the machine's newest is used instead. The
    // order number with blanks is looked up as it is, and finds its entry.
    plant.addLog({{QStringLiteral("FA_NR"), QStringLiteral("1")}, {QStringLiteral("Start"), QStringLiteral("2026-03-12 10:00:00")}});
    plant.addLog({{QStringLiteral("FA_NR"), orderNo}, {QStringLiteral("Start"), QStringLiteral("2026-03-12 09:00:00")}});
    plant.addArchive({{QStringLiteral("Auftrag_Nr"), QStringLiteral("1")}, {QStringLiteral("Zaehler_Prod"), 777}});
    // Fifty scrapped pieces are booked under this number, yet the order's scrap total must remain
    // 0, because the no-order branch shows no order totals.
    plant.addScrap({{QStringLiteral("FertigungsauftragNr"), orderNo}, {QStringLiteral("Menge"), 50}});
    plant.addMachineState();

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));
    const auto v = test::finalValues(r.writes);

    // All texts in sequence, not just the last one. For " 1 " the final text alone would not show
    // that the no-order text was written in between.
    QCOMPARE(textsOf(r.writes, QStringLiteral("TMSFNCButton1")), buttonTexts);
    QCOMPARE(v.value(QStringLiteral("TMSFNCButton1.font")), QVariant(28));
    QCOMPARE(v.value(QStringLiteral("FA_Back.fill")).value<quint32>(), faBack);
    // The article number is written, emptied by the no-order branch, and written again by a late
    // step, so it is visible at the end.
    QCOMPARE(textsOf(r.writes, QStringLiteral("Text6")),
             (QStringList{QStringLiteral("OHNE"), QString(), QStringLiteral("OHNE")}));
    // The state text is built, then emptied by the no-order branch in the same run.
    QCOMPARE(textsOf(r.writes, QStringLiteral("Text1")),
             (QStringList{fourLines(QStringLiteral("P"), QStringLiteral("Produktion"), since), QString()}));
    for (const char *time : {"SollZeit", "IstZeit", "EffZeit"})
        QCOMPARE(v.value(QString::fromLatin1(time) + QStringLiteral(".text")).toString(), QStringLiteral("0 sec."));
    // With no piece time there is nothing to compare with the target, so the background behind it
    // keeps its colour.
    QVERIFY(!v.contains(QStringLiteral("IstZeitB.fill")));
    // No order totals; the running shift still shows the row's counters.
    QCOMPARE(v.value(QStringLiteral("Gteile.text")).toString(), QStringLiteral("0 Stk."));
    QCOMPARE(v.value(QStringLiteral("GSchrott.text")).toString(), QStringLiteral("0 Stk."));
    QCOMPARE(v.value(QStringLiteral("S0Teile.text")).toString(), QStringLiteral("41 Stk."));
    QCOMPARE(v.value(QStringLiteral("S1Teile.text")).toString(), previousShiftPieces);
    // The target is taken from the order row, and with an actual quantity of 0 the whole 100
    // remain.
    QCOMPARE(v.value(QStringLiteral("Soll.text")).toString(), QStringLiteral("100 Stk."));
    QCOMPARE(v.value(QStringLiteral("Ist.text")).toString(), QStringLiteral("0 Stk."));
    QCOMPARE(v.value(QStringLiteral("Rest.text")).toString(), QStringLiteral("100 Stk."));
    // The bounds appear without decimals, "0 %" and "100 %", unlike "42,10 %" in the reference
    // plant.
    QCOMPARE(v.value(QStringLiteral("I_Prozent.text")).toString(), QStringLiteral("0 %"));
    QCOMPARE(v.value(QStringLiteral("R_Prozent.text")).toString(), QStringLiteral("100 %"));
    QCOMPARE(v.value(QStringLiteral("TMSFMXImage2.visible")), QVariant(false));
}

void TestRefresh::twoInfoRows_lowestMaschineWithoutHeader()
{
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    // The row with the larger Maschine goes in first. Choosing by insertion order would therefore
    // give FA-7 and fail.
    plant.addInfo({{QStringLiteral("Maschine"), 7}, {QStringLiteral("Auftrag_Nr"), QStringLiteral("FA-7")}});
    plant.addOrder({{QStringLiteral("fertigungsauftragNr"), QStringLiteral("FA-7")}, {QStringLiteral("Mat_Nr"), QStringLiteral("ART-7")}});
    plant.addInfo({{QStringLiteral("Maschine"), 3},
                   {QStringLiteral("Auftrag_Nr"), QStringLiteral("FA-3")},
                   {QStringLiteral("Kuerzel"), QStringLiteral("R")},
                   {QStringLiteral("Zustand"), QStringLiteral("Rüsten")}});
    plant.addOrder({{QStringLiteral("fertigungsauftragNr"), QStringLiteral("FA-3")}, {QStringLiteral("Mat_Nr"), QStringLiteral("ART-3")}});
    // The log entry carries Maschine 3 to match the chosen row; the entry is looked up by order
    // and machine together.
    plant.addLog({{QStringLiteral("FA_NR"), QStringLiteral("FA-3")}, {QStringLiteral("Maschine"), 3}});

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));

    // value(0) yields an empty string if nothing was written, so a missing state text fails the
    // comparison instead of reading past the end of the list.
    QCOMPARE(textsOf(r.writes, QStringLiteral("Text1")).value(0),
             fourLines(QStringLiteral("R"), QStringLiteral("Rüsten"), QStringLiteral("2:23:34 Std.")));
    // The header step is skipped: button and article are written only by the late steps.
    const int stateTextAt = indexOf(r.writes, QStringLiteral("Text1"), Kind::Text);
    // With two rows for the machine the early step that fills button and article is left out. Both
    // must therefore come after the state text, and the next checks show that each is written just
    // once.
    QVERIFY(indexOf(r.writes, QStringLiteral("TMSFNCButton1"), Kind::Text) > stateTextAt);
    QVERIFY(indexOf(r.writes, QStringLiteral("Text6"), Kind::Text) > stateTextAt);
    QCOMPARE(textsOf(r.writes, QStringLiteral("TMSFNCButton1")), QStringList{QStringLiteral("FA-3")});
    QCOMPARE(textsOf(r.writes, QStringLiteral("Text6")), QStringList{QStringLiteral("ART-3")});
}

void TestRefresh::stateText_data()
{
    QTest::addColumn<QVariantList>("logs");
    QTest::addColumn<QVariant>("kuerzel");
    QTest::addColumn<QString>("since");

    // Builds one log entry as a QVariant, so that a list of them fits in a data column. By default
    // it belongs to FA-4711 on machine 5 and is still open.
    const auto entry = [](const QString &start, const QVariant &end = QVariant(), const QVariant &sqlId = QVariant(),
                          const QString &order = QStringLiteral("FA-4711"), int maschine = 5) {
        QVariantMap m{{QStringLiteral("Start"), start},
                      {QStringLiteral("Ende"), end},
                      {QStringLiteral("FA_NR"), order},
                      {QStringLiteral("Maschine"), maschine}};
        // Added only when given. Otherwise the column is left out of the map instead of being set
        // to NULL.
        if (sqlId.isValid())
            m.insert(QStringLiteral("sql_id"), sqlId);
        return QVariant(m);
    };
    const QVariant p = QStringLiteral("P");

    QTest::newRow("open entry counts from Start") << QVariantList{entry(QStringLiteral("2026-03-12 08:00:00"))} << p
                                                  << QStringLiteral("2:23:34 Std.");
    // Once an entry has ended, the state is counted from its end: 09:00:00 to 10:23:34 is 1:23:34.
    QTest::newRow("ended entry counts from Ende")
        << QVariantList{entry(QStringLiteral("2026-03-12 08:00:00"), QStringLiteral("2026-03-12 09:00:00"))} << p
        << QStringLiteral("1:23:34 Std.");
    // An end made only of blanks is treated like none, so the count falls back to the start.
    QTest::newRow("blank Ende counts from Start")
        << QVariantList{entry(QStringLiteral("2026-03-12 08:00:00"), QStringLiteral("  "))} << p
        << QStringLiteral("2:23:34 Std.");
    // Both entries start at 08:00:00. The one with sql_id 11 ended at 10:00:00 and gives 0:23:34,
    // the other would give 1:23:34.
    QTest::newRow("same Start: larger sql_id")
        << QVariantList{entry(QStringLiteral("2026-03-12 08:00:00"), QStringLiteral("2026-03-12 10:00:00"), 11),
                        entry(QStringLiteral("2026-03-12 08:00:00"), QStringLiteral("2026-03-12 09:00:00"), 10)}
        << p << QStringLiteral("0:23:34 Std.");
    // The start time decides first and sql_id only breaks ties: the entry from 09:00:00 wins
    // although its id is 5 against 20.
    QTest::newRow("newest Start before larger sql_id")
        << QVariantList{entry(QStringLiteral("2026-03-12 07:00:00"), QVariant(), 20),
                        entry(QStringLiteral("2026-03-12 09:00:00"), QVariant(), 5)}
        << p << QStringLiteral("1:23:34 Std.");
    // The machine has a newer entry from 10:00:00 for another order, but the order's own entry
    // takes precedence, however old it is.
    QTest::newRow("order entry before newer machine entry")
        << QVariantList{entry(QStringLiteral("2026-03-12 08:00:00")),
                        entry(QStringLiteral("2026-03-12 10:00:00"), QVariant(), QVariant(), QStringLiteral("FA-0001"))}
        << p << QStringLiteral("2:23:34 Std.");
    // FA-4711 was logged on machine 6, which doesn't count here. The search falls back to the
    // newest entry of machine 5, the one from 09:00:00 for another order.
    QTest::newRow("order entry on another machine is not the order's")
        << QVariantList{entry(QStringLiteral("2026-03-12 10:00:00"), QVariant(), QVariant(), QStringLiteral("FA-4711"), 6),
                        entry(QStringLiteral("2026-03-12 09:00:00"), QVariant(), QVariant(), QStringLiteral("FA-0001"))}
        << p << QStringLiteral("1:23:34 Std.");
    // The duration stays empty, but the text keeps its four lines.
    QTest::newRow("no entry at all") << QVariantList{} << p << QString();
    // Counting from 08:00:00.900 would leave 33.1 seconds at the end and show 2:23:33. Cutting the
    // start to whole seconds gives 34.
    QTest::newRow("milliseconds of Start are cut")
        << QVariantList{entry(QStringLiteral("2026-03-12 08:00:00.900"))} << p << QStringLiteral("2:23:34 Std.");
    // This row and the next hold the same moment in other spellings, and both must be read as
    // 08:00:00.
    QTest::newRow("Start in day-first text") << QVariantList{entry(QStringLiteral("12.03.2026 08:00:00"))} << p
                                             << QStringLiteral("2:23:34 Std.");
    QTest::newRow("Start with T") << QVariantList{entry(QStringLiteral("2026-03-12T08:00:00"))} << p
                                  << QStringLiteral("2:23:34 Std.");
    // From 9 January to 12 March are 62 days, 1488 hours, plus the 2 hours since 08:00. Hours
    // aren't folded into days, and the thousands get their dot.
    QTest::newRow("more than 1000 hours") << QVariantList{entry(QStringLiteral("2026-01-09 08:00:00"))} << p
                                          << QStringLiteral("1.490:23:34 Std.");
    // A NULL short code leaves the first line empty; the line break after it stays.
    QTest::newRow("Kuerzel NULL") << QVariantList{entry(QStringLiteral("2026-03-12 08:00:00"))} << QVariant()
                                  << QStringLiteral("2:23:34 Std.");
}

void TestRefresh::stateText()
{
    QFETCH(QVariantList, logs);
    QFETCH(QVariant, kuerzel);
    QFETCH(QString, since);

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    addBareOrder(plant, {{QStringLiteral("Kuerzel"), kuerzel}});
    for (const QVariant &log : logs)
        plant.addLog(log.toMap());

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));
    // kuerzel.toString() turns the NULL of the last row into an empty string, the same reading the
    // refresh is expected to give.
    QCOMPARE(test::finalValues(r.writes).value(QStringLiteral("Text1.text")).toString(),
             fourLines(kuerzel.toString(), QStringLiteral("Produktion"), since));
}

void TestRefresh::previousShiftsAndTotals_data()
{
    // The index order is the order of insertion. Rows below insert older shifts first or mix them,
    // so the display has to sort by time.
    QTest::addColumn<QList<int>>("archive"); // shifts by index into the list below, in insert order
    QTest::addColumn<bool>("scrap");
    QTest::addColumn<QStringList>("previous"); // S1 Schrott, Zustand, Teile, S2 Schrott, Zustand, Teile
    QTest::addColumn<QStringList>("totals");   // Gteile, GZustand, GSchrott, Ist, EffZeit, IstZeit

    const QString z = QStringLiteral("0 Stk.");
    // 400 + 10 = 410 pieces. Production time 7200 s plus 1414 s of the running state is 8614 s,
    // over 400 pieces 21.5 s, shown as 22. The shift has lasted 15814 s, which gives 39.5 s, shown
    // as 40. The set-up pieces aren't in the divisor.
    QTest::newRow("no archive, no scrap")
        << QList<int>{} << false << QStringList{z, z, z, z, z, z}
        << QStringList{QStringLiteral("410 Stk."), QStringLiteral("10 Stk."), z, QStringLiteral("410 Stk."),
                       QStringLiteral("22 sec."), QStringLiteral("40 sec.")};
    // The shift adds 900 pieces, 27000 s of production and 8 h of time: 35614 / 1300 is 27.4 s and
    // 44614 / 1300 is 34.3 s. Its scrap counter of 12 is shown for the shift but doesn't enter the
    // order's scrap, which stays 0 without scrap records.
    QTest::newRow("one archived shift")
        << QList<int>{0} << false
        << QStringList{QStringLiteral("12 Stk."), z, QStringLiteral("900 Stk."), z, z, z}
        << QStringList{QStringLiteral("1.310 Stk."), QStringLiteral("10 Stk."), z, QStringLiteral("1.310 Stk."),
                       QStringLiteral("27 sec."), QStringLiteral("34 sec.")};
    // The scrap records add up to 15 + 10 = 25 and are taken off the total: 2100 + 30 - 25 = 2105.
    // The piece times don't depend on scrap.
    QTest::newRow("two archived shifts and scrap")
        << QList<int>{1, 0} << true
        << QStringList{QStringLiteral("12 Stk."), z, QStringLiteral("900 Stk."), QStringLiteral("8 Stk."),
                       QStringLiteral("20 Stk."), QStringLiteral("800 Stk.")}
        << QStringList{QStringLiteral("2.105 Stk."), QStringLiteral("30 Stk."), QStringLiteral("25 Stk."),
                       QStringLiteral("2.105 Stk."), QStringLiteral("29 sec."), QStringLiteral("35 sec.")};
    // The third shift has no place on the dashboard, but its 700 pieces, 5 set-up pieces and 24000
    // s are summed: 2800 + 35 = 2835, 84614 / 2800 is 30.2 s, and 102214 / 2800 is 36.5 s, shown
    // as 37.
    QTest::newRow("three archived shifts: two newest shown, all summed")
        << QList<int>{2, 0, 1} << false
        << QStringList{QStringLiteral("12 Stk."), z, QStringLiteral("900 Stk."), QStringLiteral("8 Stk."),
                       QStringLiteral("20 Stk."), QStringLiteral("800 Stk.")}
        << QStringList{QStringLiteral("2.835 Stk."), QStringLiteral("35 Stk."), z, QStringLiteral("2.835 Stk."),
                       QStringLiteral("30 sec."), QStringLiteral("37 sec.")};
}

void TestRefresh::previousShiftsAndTotals()
{
    QFETCH(QList<int>, archive);
    QFETCH(bool, scrap);
    QFETCH(QStringList, previous);
    QFETCH(QStringList, totals);

    // Newest first: 22:00-06:00, 14:00-22:00, 06:00-14:00 of the day before.
    const QList<QVariantMap> shifts = {
        RefreshPlant::archiveDefaults(),
        {{QStringLiteral("Ablieferung"), QStringLiteral("2026-03-11 14:00:00")},
         {QStringLiteral("Datum_Ende"), QStringLiteral("2026-03-11 22:00:00")},
         {QStringLiteral("Zaehler_Prod"), 800},
         {QStringLiteral("Zaehler_Ruest"), 20},
         {QStringLiteral("Schrott"), 8},
         {QStringLiteral("Zeit_Prod"), 25000}},
        {{QStringLiteral("Ablieferung"), QStringLiteral("2026-03-11 06:00:00")},
         {QStringLiteral("Datum_Ende"), QStringLiteral("2026-03-11 14:00:00")},
         {QStringLiteral("Zaehler_Prod"), 700},
         {QStringLiteral("Zaehler_Ruest"), 5},
         {QStringLiteral("Schrott"), 3},
         {QStringLiteral("Zeit_Prod"), 24000}},
    };

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    addBareOrder(plant);
    plant.addLog();
    plant.addMachineState();
    // The shifts go in exactly as the row lists them. The foreign shift added afterwards starts at
    // 02:00 on the 12th, later than the others, so it would take the first place if the order
    // number were ignored.
    for (int i : archive)
        plant.addArchive(shifts[i]);
    // Another order's shift and scrap never count.
    plant.addArchive({{QStringLiteral("Auftrag_Nr"), QStringLiteral("FA-4712")},
                      {QStringLiteral("Ablieferung"), QStringLiteral("2026-03-12 02:00:00")}});
    // Ninety-nine scrapped pieces of another order would show in the scrap total and in the piece
    // count alike.
    plant.addScrap({{QStringLiteral("FertigungsauftragNr"), QStringLiteral("FA-4712")}, {QStringLiteral("Menge"), 99}});
    if (scrap) {
        plant.addScrap();
        // Together with the default record of 15 this makes 25, so the records have to be summed
        // and not just the first one read.
        plant.addScrap({{QStringLiteral("Menge"), 10}});
    }

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));
    const auto v = test::finalValues(r.writes);
    QStringList gotPrevious;
    // The sequence matches the "previous" column: scrap, set-up and pieces of the newest shift,
    // then the same for the one before.
    for (const char *e : {"S1Schrott", "S1Zustand", "S1Teile", "S2Schrott", "S2Zustand", "S2Teile"})
        gotPrevious << v.value(QString::fromLatin1(e) + QStringLiteral(".text")).toString();
    QCOMPARE(gotPrevious, previous);
    QStringList gotTotals;
    for (const char *e : {"Gteile", "GZustand", "GSchrott", "Ist", "EffZeit", "IstZeit"})
        gotTotals << v.value(QString::fromLatin1(e) + QStringLiteral(".text")).toString();
    QCOMPARE(gotTotals, totals);
}

void TestRefresh::pieceTimeColour_data()
{
    QTest::addColumn<int>("produced");
    QTest::addColumn<QString>("periodStart");
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("istZeit");
    QTest::addColumn<QString>("effZeit");
    QTest::addColumn<quint32>("colour"); // 0: the background is not touched

    // 10 pieces since 10:18:34 -> 300 s, 30 s a piece.
    QTest::newRow("equal to target") << 10 << QStringLiteral("2026-03-12 10:18:34") << 30 << QStringLiteral("30 sec.")
                                     << QStringLiteral("10 sec.") << quint32(0xFFFFFACD);
    // The same 30 s a piece against a target of 31 s. A single second below the target is enough
    // for the green.
    QTest::newRow("faster than target") << 10 << QStringLiteral("2026-03-12 10:18:34") << 31
                                        << QStringLiteral("30 sec.") << QStringLiteral("10 sec.") << quint32(0xFF90EE90);
    // 304 s / 10 = 30.4 s: shown as 30 sec., yet slower than the 30 s target.
    QTest::newRow("slower by 0.4 s") << 10 << QStringLiteral("2026-03-12 10:18:30") << 30 << QStringLiteral("30 sec.")
                                     << QStringLiteral("10 sec.") << quint32(0xFFFFB6C1);
    // Without pieces there is no division. Both times read 0, and 0 must not be taken for faster
    // than the target, so no colour is written.
    QTest::newRow("nothing produced") << 0 << QStringLiteral("2026-03-12 10:18:34") << 30 << QStringLiteral("0 sec.")
                                      << QStringLiteral("0 sec.") << quint32(0);
}

void TestRefresh::pieceTimeColour()
{
    QFETCH(int, produced);
    QFETCH(QString, periodStart);
    QFETCH(int, target);
    QFETCH(QString, istZeit);
    QFETCH(QString, effZeit);
    QFETCH(quint32, colour);

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    // Set-up and scrap are 0 and there is no archive and no machine state, so the times come from
    // these columns alone: 100 s of production over 10 pieces gives the constant 10 sec. of the
    // effective time.
    addBareOrder(plant,
                 {{QStringLiteral("Zaehler_Prod"), produced},
                  {QStringLiteral("Zaehler_Ruest"), 0},
                  {QStringLiteral("Schrott"), 0},
                  {QStringLiteral("Zeit_Prod"), 100},
                  {QStringLiteral("Ablieferung"), periodStart}},
                 {{QStringLiteral("Sec_Stueck"), target}});

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));
    const auto v = test::finalValues(r.writes);
    QCOMPARE(v.value(QStringLiteral("SollZeit.text")).toString(), QStringLiteral("%1 sec.").arg(target));
    QCOMPARE(v.value(QStringLiteral("IstZeit.text")).toString(), istZeit);
    QCOMPARE(v.value(QStringLiteral("EffZeit.text")).toString(), effZeit);
    // The writes are counted, because the final value would not show that two comparisons had both
    // held and the second had painted over the first.
    int fills = 0;
    for (const ElementWrite &w : r.writes)
        fills += (w.element == QLatin1String("IstZeitB") && w.kind == Kind::Fill);
    QCOMPARE(fills, colour ? 1 : 0); // exactly one of the three comparisons holds
    if (colour)
        QCOMPARE(v.value(QStringLiteral("IstZeitB.fill")).value<quint32>(), colour);
}

void TestRefresh::runningTime_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("stateRows");
    QTest::addColumn<QString>("effZeit");

    // 10 pieces, 100 s production time; the newest state of C05 began 600 s ago.
    QTest::newRow("status 1") << 1 << true << QStringLiteral("70 sec.");
    // Like 1 and 101, this status counts the current state as running: 100 s + 600 s over 10
    // pieces is 70 s.
    QTest::newRow("status 111") << 111 << true << QStringLiteral("70 sec.");
    QTest::newRow("status 101") << 101 << true << QStringLiteral("70 sec.");
    // For statuses 2 and 16 the time since the state began is left out, so only the booked 100 s /
    // 10 = 10 s remain.
    QTest::newRow("status 2") << 2 << true << QStringLiteral("10 sec.");
    QTest::newRow("status 16") << 16 << true << QStringLiteral("10 sec.");
    // The only state row then belongs to machine 6. It must not be used for C05, so nothing is
    // added to the 100 s.
    QTest::newRow("status 1 without state row") << 1 << false << QStringLiteral("10 sec.");
}

void TestRefresh::runningTime()
{
    QFETCH(int, status);
    QFETCH(bool, stateRows);
    QFETCH(QString, effZeit);

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    addBareOrder(plant, {{QStringLiteral("Status"), status},
                         {QStringLiteral("Zaehler_Prod"), 10},
                         {QStringLiteral("Zaehler_Ruest"), 0},
                         {QStringLiteral("Schrott"), 0},
                         {QStringLiteral("Zeit_Prod"), 100}});
    if (stateRows) {
        // The older state comes first. Counting from it would add 8614 s and show 871 sec. instead
        // of 70.
        plant.addMachineState({{QStringLiteral("KDatum"), QStringLiteral("2026-03-12 08:00:00")}});
        plant.addMachineState({{QStringLiteral("KDatum"), QStringLiteral("2026-03-12 10:13:34")}});
    }
    // The newest state of all belongs to another machine.
    plant.addMachineState({{QStringLiteral("Maschine"), 6}, {QStringLiteral("KDatum"), QStringLiteral("2026-03-12 00:00:00")}});

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));
    QCOMPARE(test::finalValues(r.writes).value(QStringLiteral("EffZeit.text")).toString(), effZeit);
}

void TestRefresh::stateColourTable_data()
{
    QTest::addColumn<bool>("empty");
    QTest::addColumn<int>("farbe");
    QTest::addColumn<quint32>("argb");

    QTest::newRow("empty") << true << 0 << quint32(0xFFFFFFFF);
    // The flag for an empty column is looked at before the number: 255 alone would give red.
    QTest::newRow("empty wins over a value") << true << 255 << quint32(0xFFFFFFFF);
    // The mapping is a fixed table and not a conversion of the number, so entries can't be derived
    // from one another. The values 123, -1 and 16777215 are not in it and fall back to red,
    // whereas 0 has an entry of its own and gives white.
    const QList<QPair<int, quint32>> table = {
        {0, 0xFFFFFFFF},        {255, 0xFFFF0000},      {16512, 0xFF8B4513},    {33023, 0xFFFFA500},
        {65280, 0xFF98FB98},    {65535, 0xFFFFFF00},    {8388863, 0xFFEE82EE},  {8421504, 0xFF808080},
        {12583104, 0xFFC71585}, {12640511, 0xFFFFDEAD}, {12648384, 0xFF90EE90}, {16711680, 0xFF0000CD},
        {16744448, 0xFF87CEFA}, {16744576, 0xFF6495ED}, {16744703, 0xFFFF00FF}, {16776960, 0xFF40E0D0},
        {16777088, 0xFF48D1CC}, {123, 0xFFFF0000},      {-1, 0xFFFF0000},       {16777215, 0xFFFF0000},
    };
    // The number itself serves as the row name, so a failing entry can be found directly in the
    // table.
    for (const auto &[farbe, argb] : table)
        QTest::addRow("%d", farbe) << false << farbe << argb;
}

void TestRefresh::stateColourTable()
{
    QFETCH(bool, empty);
    QFETCH(int, farbe);
    QFETCH(quint32, argb);
    QCOMPARE(stateColour(empty, farbe), argb);
}

void TestRefresh::stateColourOnPanels_data()
{
    QTest::addColumn<QVariant>("farbe");
    QTest::addColumn<QVariant>("aktiv");
    // Zero can stand for "not painted" because each colour expected in these rows is opaque and so
    // never 0.
    QTest::addColumn<quint32>("argb"); // 0: the panels are not painted

    // The two values on either side of the limit: up to 2 the panels take the state colour, from 3
    // on they are left alone.
    for (int aktiv : {2, 3}) {
        const bool paints = aktiv <= 2;
        QTest::addRow("NULL, aktiv %d", aktiv) << QVariant() << QVariant(aktiv) << quint32(paints ? 0xFFFFFFFF : 0);
        QTest::addRow("0, aktiv %d", aktiv) << QVariant(0) << QVariant(aktiv) << quint32(paints ? 0xFFFFFFFF : 0);
        QTest::addRow("255, aktiv %d", aktiv) << QVariant(255) << QVariant(aktiv) << quint32(paints ? 0xFFFF0000 : 0);
        QTest::addRow("65280, aktiv %d", aktiv) << QVariant(65280) << QVariant(aktiv) << quint32(paints ? 0xFF98FB98 : 0);
        QTest::addRow("123, aktiv %d", aktiv) << QVariant(123) << QVariant(aktiv) << quint32(paints ? 0xFFFF0000 : 0);
    }
    // A NULL reads as 0, which is below the limit, so the panels are painted.
    QTest::newRow("aktiv NULL reads 0") << QVariant(65535) << QVariant() << quint32(0xFFFFFF00);
    QTest::newRow("aktiv negative") << QVariant(65535) << QVariant(-1) << quint32(0xFFFFFF00);
}

void TestRefresh::stateColourOnPanels()
{
    QFETCH(QVariant, farbe);
    QFETCH(QVariant, aktiv);
    QFETCH(quint32, argb);

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    // Both columns are set in the machine's row; NULL values are passed on as invalid variants.
    addBareOrder(plant, {{QStringLiteral("Farbe"), farbe}, {QStringLiteral("aktiv"), aktiv}});

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));
    QStringList painted;
    for (const ElementWrite &w : r.writes) {
        // The prefix picks out the panels, since other elements receive fills in the same run,
        // such as R1 and FA_Back. Each fill found is checked at once, and its name is kept for the
        // comparison below.
        if (w.kind == Kind::Fill && w.element.startsWith(QLatin1String("Rectangle"))) {
            painted << w.element;
            QCOMPARE(w.value.value<quint32>(), argb);
        }
    }
    const QStringList panels = {QStringLiteral("Rectangle1"), QStringLiteral("Rectangle2"), QStringLiteral("Rectangle8"),
                                QStringLiteral("Rectangle10")};
    // The four panels must be painted once each and in this order, or none of them at all.
    QCOMPARE(painted, argb ? panels : QStringList());
}

void TestRefresh::maintenanceMarker_data()
{
    QTest::addColumn<QVariantList>("jobs");
    QTest::addColumn<QString>("orderNo");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("shown");

    // By default an open job of type "M" for C05, so each row below changes just the one property
    // that should make a difference.
    const auto job = [](const QString &start, const QString &type = QStringLiteral("M"), int closed = 0,
                        const QString &machine = kMachine) {
        return QVariant(QVariantMap{{QStringLiteral("Starttermin"), start},
                                    {QStringLiteral("Wartungstyp"), type},
                                    {QStringLiteral("abgeschlossen"), closed},
                                    {QStringLiteral("Nummer"), machine}});
    };
    const QString order = QStringLiteral("FA-4711");
    QTest::newRow("no job") << QVariantList{} << order << 1 << false;
    QTest::newRow("due job") << QVariantList{job(QStringLiteral("2026-03-12 09:00:00"))} << order << 1 << true;
    // The limit is the start of the current minute, 10:23:00, and not the pinned time 10:23:34.
    // This job lies a second before it.
    QTest::newRow("due a second before the minute") << QVariantList{job(QStringLiteral("2026-03-12 10:22:59"))} << order << 1 << true;
    // Already 34 seconds in the past, but not before 10:23:00, so it isn't due until the next
    // minute begins.
    QTest::newRow("starts in the current minute") << QVariantList{job(QStringLiteral("2026-03-12 10:23:00"))} << order << 1 << false;
    QTest::newRow("job in the future") << QVariantList{job(QStringLiteral("2026-03-12 11:00:00"))} << order << 1 << false;
    QTest::newRow("closed job") << QVariantList{job(QStringLiteral("2026-03-12 09:00:00"), QStringLiteral("M"), 1)} << order << 1 << false;
    QTest::newRow("job of another kind") << QVariantList{job(QStringLiteral("2026-03-12 09:00:00"), QStringLiteral("X"))} << order << 1
                                         << false;
    QTest::newRow("job of another machine")
        << QVariantList{job(QStringLiteral("2026-03-12 09:00:00"), QStringLiteral("M"), 0, QStringLiteral("C06"))} << order << 1 << false;
    // An order number that begins with this word shows the marker without any job. The next row
    // has it in small letters, so case doesn't matter.
    QTest::newRow("order WARTUNG-12") << QVariantList{} << QStringLiteral("WARTUNG-12") << 1 << true;
    QTest::newRow("order wartung 7") << QVariantList{} << QStringLiteral("wartung 7") << 1 << true;
    // The status alone is enough here as well, with neither a job nor a special order number. 15
    // in the last row is the nearest value that doesn't do it.
    QTest::newRow("status 16") << QVariantList{} << order << 16 << true;
    QTest::newRow("status 17") << QVariantList{} << order << 17 << true;
    QTest::newRow("status 15") << QVariantList{} << order << 15 << false;
}

void TestRefresh::maintenanceMarker()
{
    QFETCH(QVariantList, jobs);
    QFETCH(QString, orderNo);
    QFETCH(int, status);
    QFETCH(bool, shown);

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    // The number goes into the machine's row and into the order row. With only one of them
    // changed, the run would take the path without an order and never reach the marker.
    addBareOrder(plant, {{QStringLiteral("Auftrag_Nr"), orderNo}, {QStringLiteral("Status"), status}},
                 {{QStringLiteral("fertigungsauftragNr"), orderNo}});
    for (const QVariant &j : jobs)
        plant.addMaintenance(j.toMap());

    // The button shows "WARTUNG" before the run; only what the run writes counts.
    const RefreshResult r = refreshOnce(plant, kMachine, 1, QStringLiteral("WARTUNG-99"));
    QVERIFY2(!r.failed, qPrintable(r.error));
    // The marker is hidden first, then shown or hidden, and the state text aligned: the last
    // three writes of the run.
    const ElementWrites tail = r.writes.mid(r.writes.size() - 3);
    // Two writes for the same image are expected, even when both hide it. The alignment goes with
    // the marker: the state text sits at the bottom when it is shown and in the middle when not.
    const ElementWrites expected = {
        writeVisible(QStringLiteral("TMSFMXImage2"), false), writeVisible(QStringLiteral("TMSFMXImage2"), shown),
        writeVAlign(QStringLiteral("Text1"), shown ? int(Qt::AlignBottom) : int(Qt::AlignVCenter))};
    QCOMPARE(tail, expected);
}

void TestRefresh::shiftMarkers_data()
{
    QTest::addColumn<QVariant>("flag");
    QTest::addColumn<QVariant>("colour");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QVariant>("fill"); // invalid: the panel's fill is not written

    const QVariant green = QVariant::fromValue(quint32(0xFF00FF00));
    QTest::newRow("off, with colour") << QVariant(0) << QVariant(qint64(0xFF00FF00)) << false << QVariant();
    // A NULL flag counts as off. The colour is present in this row, but a hidden marker gets no
    // fill.
    QTest::newRow("off, NULL flag") << QVariant() << QVariant(qint64(0xFF00FF00)) << false << QVariant();
    QTest::newRow("on, colour stored unsigned") << QVariant(1) << QVariant(qint64(0xFF00FF00)) << true << green;
    // As a signed 32-bit number this colour is -16711936. It has to come back as the same bit
    // pattern as the unsigned 4278255360 of the row above.
    QTest::newRow("on, colour stored as signed int") << QVariant(1) << QVariant(qint32(0xFF00FF00)) << true << green;
    // NULL and 0 are different cases: NULL leaves the present fill alone, whereas 0 in the next
    // row is written as a fully transparent colour.
    QTest::newRow("on, colour NULL keeps the fill") << QVariant(1) << QVariant() << true << QVariant();
    QTest::newRow("on, colour 0 is transparent") << QVariant(1) << QVariant(0) << true << QVariant::fromValue(quint32(0));
    QTest::newRow("any non-zero flag") << QVariant(2) << QVariant(qint64(0xFFFF0000)) << true
                                       << QVariant::fromValue(quint32(0xFFFF0000));
}

void TestRefresh::shiftMarkers()
{
    QFETCH(QVariant, flag);
    QFETCH(QVariant, colour);
    QFETCH(bool, visible);
    QFETCH(QVariant, fill);

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    // Only the columns of the second marker are changed, so a mix-up of the columns would show at
    // R1 or R3.
    addBareOrder(plant, {{QStringLiteral("SCH2"), flag}, {QStringLiteral("SCH_C2"), colour}});

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));
    const auto v = test::finalValues(r.writes);
    QCOMPARE(v.value(QStringLiteral("R2.visible")), QVariant(visible));
    QCOMPARE(v.value(QStringLiteral("S2.visible")), QVariant(visible));
    // Whether a fill was written at all is checked apart from its value; a missing key would
    // otherwise read as 0 and look like the transparent colour.
    QCOMPARE(v.contains(QStringLiteral("R2.fill")), fill.isValid());
    if (fill.isValid())
        QCOMPARE(v.value(QStringLiteral("R2.fill")).value<quint32>(), fill.value<quint32>());
    // The neighbours keep their own settings.
    QCOMPARE(v.value(QStringLiteral("R1.fill")).value<quint32>(), quint32(0xFF00FF00));
    QCOMPARE(v.value(QStringLiteral("R3.visible")), QVariant(true));
    QVERIFY(!v.contains(QStringLiteral("R3.fill")));
}

void TestRefresh::notConnected_onlyHeartbeat_data()
{
    // Only 1 means connected. Other values, including 2 and -1, must not be taken as true.
    QTest::addColumn<int>("isConnected");
    QTest::newRow("0") << 0;
    QTest::newRow("2") << 2;
    QTest::newRow("-1") << -1;
}

void TestRefresh::notConnected_onlyHeartbeat()
{
    QFETCH(int, isConnected);
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    plant.addReferencePlant();

    const RefreshResult r = refreshOnce(plant, kMachine, isConnected);
    QVERIFY2(!r.failed, qPrintable(r.error));
    // A full order is waiting in the plant, yet no more than the two header writes may appear: the
    // run ends before it shows any order data.
    QCOMPARE(r.writes, headerOnly(kMachine));
    // The heartbeat is written whether or not the terminal counts as connected, one row for a run.
    QCOMPARE(plant.scalar(Db::Mde, QStringLiteral("SELECT count(*) FROM WIFI_CHECK")).toInt(), 1);
}

void TestRefresh::heartbeat_rowContent()
{
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    plant.addReferencePlant();

    refreshOnce(plant, kMachine, 1);
    // Ten seconds further on, so the second row must carry a time of its own. This shows that the
    // clock is read in each run.
    pinClock(test::plantNow().addSecs(10));
    refreshOnce(plant, QStringLiteral("C99"), 0); // a machine without a row still leaves its heartbeat
    // Back to the common time before anything is checked. A failing comparison leaves the function
    // early and would otherwise pass the shifted clock on to the tests after it.
    pinClock(test::plantNow());

    // sql_id gives the order of insertion, so the result doesn't depend on how the database
    // returns rows.
    const auto rows = plant.exec(Db::Mde, QStringLiteral("SELECT Datum, Maschine, Status, Aufruf FROM WIFI_CHECK ORDER BY sql_id"));
    const QList<QVariantList> expected = {
        {QStringLiteral("2026-03-12 10:23:34"), kMachine, QStringLiteral("Start"), QStringLiteral("DoUpdateMaschine")},
        {QStringLiteral("2026-03-12 10:23:44"), QStringLiteral("C99"), QStringLiteral("Start"),
         QStringLiteral("DoUpdateMaschine")},
    };
    QCOMPARE(rows, expected);
}

void TestRefresh::failingStep_keepsEarlierWrites_data()
{
    // The number selects the damage in the switch of the test below; the two have to be kept in
    // step.
    QTest::addColumn<int>("breakage");
    QTest::addColumn<QString>("lastElement"); // the last write that still happens
    QTest::addColumn<int>("lastKind");
    // A word the error text must contain. It is left empty for rows where the wording is not
    // checked.
    QTest::addColumn<QString>("errorNames");
    QTest::addColumn<QString>("step"); // the failing step's name, for the log line

    // The two header writes come before the heartbeat, so the machine's name is on the screen even
    // when this first database step fails.
    QTest::newRow("heartbeat table missing") << 0 << QStringLiteral("TMSFNCButton2") << int(Kind::Text) << QString()
                                             << QStringLiteral("heartbeat");
    // The markers up to S3 are already set by then. A start that can't be read as a date stops the
    // run; it isn't treated as a missing one.
    QTest::newRow("unreadable log Start") << 1 << QStringLiteral("S3") << int(Kind::Visible) << QStringLiteral("Start")
                                          << QStringLiteral("stateText");
    QTest::newRow("KDatum column missing") << 2 << QStringLiteral("TMSFMXImage1") << int(Kind::Visible)
                                           << QStringLiteral("KDatum") << QStringLiteral("orderTotals");
    // Stops at the same write as the row above: the order totals need the second database too, for
    // the scrap records.
    QTest::newRow("second database missing") << 3 << QStringLiteral("TMSFMXImage1") << int(Kind::Visible) << QString()
                                             << QStringLiteral("orderTotals");
    // The maintenance mark is the last step, so nearly the whole dashboard is written. Only the
    // three writes for the mark and the text's alignment are missing.
    QTest::newRow("maintenance table missing") << 4 << QStringLiteral("Rectangle10") << int(Kind::Fill) << QString()
                                               << QStringLiteral("maintenanceMark");
    // SQL Server's DATEDIFF(s) fails beyond 68 years; the embedded files end the run there too.
    QTest::newRow("archived span of 70 years") << 5 << QStringLiteral("TMSFMXImage1") << int(Kind::Visible)
                                               << QStringLiteral("ArchiveSums") << QStringLiteral("orderTotals");
}

void TestRefresh::failingStep_keepsEarlierWrites()
{
    QFETCH(int, breakage);
    QFETCH(QString, lastElement);
    QFETCH(int, lastKind);
    QFETCH(QString, errorNames);
    QFETCH(QString, step);

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    plant.addReferencePlant();
    // An undamaged run first, as the yardstick. It changes nothing on the dashboard side and
    // merely adds a heartbeat row.
    const RefreshResult whole = refreshOnce(plant);
    QVERIFY2(!whole.failed, qPrintable(whole.error));

    // The damage is done to the files between two runs, and the second run opens them again. The
    // column, table and file names are those the refresh itself relies on.
    switch (breakage) {
    case 0: plant.exec(Db::Mde, QStringLiteral("DROP TABLE WIFI_CHECK")); break;
    case 1:
        plant.exec(Db::Mde, QStringLiteral("UPDATE Stoergruende_Protokoll SET Start = ? WHERE Maschine = 5"),
                   {QStringLiteral("gestern früh")});
        break;
    case 2: plant.exec(Db::Mde, QStringLiteral("ALTER TABLE Maschinenzustand RENAME COLUMN KDatum TO Beginn")); break;
    case 3: QVERIFY(plant.removeFile(Db::Korvanex)); break;
    case 4: plant.exec(Db::Korvanex, QStringLiteral("DROP TABLE Wartungen")); break;
    case 5:
        // Moves the start of one archived shift back by 70 years while its end stays in 2026. The
        // span is then more than the 2147483647 seconds a signed 32-bit number can hold.
        plant.exec(Db::Mde, QStringLiteral("UPDATE Archiv SET Ablieferung = ? WHERE Ablieferung = ?"),
                   {QStringLiteral("1956-03-11T14:00:00"), QStringLiteral("2026-03-11 14:00:00")});
        break;
    }

    const RefreshResult r = refreshOnce(plant);
    QVERIFY(r.failed);
    QVERIFY(!r.error.isEmpty());
    if (!errorNames.isEmpty())
        QVERIFY2(r.error.contains(errorNames), qPrintable(r.error));
    // Exactly what a run on the intact plant wrote up to the failing step, and nothing after.
    QVERIFY(!r.writes.isEmpty());
    // Cutting the full run to the same length tests for a true prefix. It would also pass for an
    // empty list, which is why that is ruled out first.
    QCOMPARE(r.writes, whole.writes.mid(0, r.writes.size()));
    // Pins the exact place of the stop; the prefix comparison alone would accept a run that ended
    // too early.
    QCOMPARE(r.writes.last().element, lastElement);
    QCOMPARE(int(r.writes.last().kind), lastKind);
    QCOMPARE(r.failedStep, step);
    // A run that succeeds leaves the step name empty, so the name can't be mistaken for the last
    // step reached.
    QVERIFY(whole.failedStep.isEmpty());
}

void TestRefresh::sqlWordsInValues_areDataOnly_data()
{
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QString>("orderNo"); // empty: the machine has no row

    QTest::newRow("found literally") << QStringLiteral("C05'; DROP TABLE INFO;--")
                                     << QStringLiteral("FA'1; DELETE FROM Archiv WHERE 1=1;--");
    QTest::newRow("quotes and semicolons") << QStringLiteral("\"C05\";'") << QStringLiteral("O'Brien; SELECT 1");
    // Pasted into the statement, the condition would match the C05 row of the reference plant and
    // show its order. As a plain value it matches no machine.
    QTest::newRow("always-true condition not found") << QStringLiteral("C05' OR '1'='1") << QString();
    QTest::newRow("comment not found") << QStringLiteral("C05'--") << QString();
}

void TestRefresh::sqlWordsInValues_areDataOnly()
{
    QFETCH(QString, machine);
    QFETCH(QString, orderNo);

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    plant.addReferencePlant();
    if (!orderNo.isEmpty()) {
        // The odd names are stored literally, and the same strings are then used to look the rows
        // up, so a value that was altered or cut anywhere would no longer match.
        plant.addInfo({{QStringLiteral("Maschinen_Nr"), machine}, {QStringLiteral("Maschine"), 9}, {QStringLiteral("Auftrag_Nr"), orderNo}});
        plant.addOrder({{QStringLiteral("fertigungsauftragNr"), orderNo}, {QStringLiteral("Mat_Nr"), QStringLiteral("ART-';--")}});
        plant.addLog({{QStringLiteral("FA_NR"), orderNo}, {QStringLiteral("Maschine"), 9}});
        plant.addArchive({{QStringLiteral("Auftrag_Nr"), orderNo}, {QStringLiteral("Zaehler_Prod"), 321}});
        plant.addScrap({{QStringLiteral("FertigungsauftragNr"), orderNo}, {QStringLiteral("Menge"), 7}});
        plant.addMaintenance({{QStringLiteral("Nummer"), machine}});
    }
    // Counts the rows of six tables across the two databases. The heartbeat table is left out
    // because each run adds a row to it.
    const auto counts = [&plant]() {
        QList<int> n;
        for (const char *table : {"INFO", "Fertigungsauftraege", "Archiv", "Stoergruende_Protokoll"})
            n << plant.scalar(Db::Mde, QStringLiteral("SELECT count(*) FROM ") + QString::fromLatin1(table)).toInt();
        for (const char *table : {"Verschrottung", "Wartungen"})
            n << plant.scalar(Db::Korvanex, QStringLiteral("SELECT count(*) FROM ") + QString::fromLatin1(table)).toInt();
        return n;
    };
    const QList<int> before = counts();

    const RefreshResult r = refreshOnce(plant, machine);
    QVERIFY2(!r.failed, qPrintable(r.error));
    const auto v = test::finalValues(r.writes);
    if (orderNo.isEmpty()) {
        QCOMPARE(v.value(QStringLiteral("TMSFNCButton1.text")).toString(), QString());
        // The same four writes as for an unknown machine: two for the header, then the emptied
        // button and article.
        QCOMPARE(r.writes.size(), 4);
    } else {
        QCOMPARE(v.value(QStringLiteral("TMSFNCButton1.text")).toString(), orderNo);
        QCOMPARE(v.value(QStringLiteral("Text6.text")).toString(), QStringLiteral("ART-';--"));
        // Archive and scrap are searched by the order number, so 321 here and 7 below show that it
        // arrived unchanged in both databases.
        QCOMPARE(v.value(QStringLiteral("S1Teile.text")).toString(), QStringLiteral("321 Stk."));
        QCOMPARE(v.value(QStringLiteral("GSchrott.text")).toString(), QStringLiteral("7 Stk."));
        QVERIFY(v.value(QStringLiteral("Text1.text")).toString().endsWith(QStringLiteral("2:23:34 Std.")));
        // The job was stored under the machine's odd name, so the marker proves that this lookup,
        // too, took the name literally.
        QCOMPARE(v.value(QStringLiteral("TMSFMXImage2.visible")), QVariant(true));
    }
    QCOMPARE(counts(), before);
    // The heartbeat is an insert, the other way a value enters a statement; the name must be
    // stored exactly as it was given.
    QCOMPARE(plant.scalar(Db::Mde, QStringLiteral("SELECT Maschine FROM WIFI_CHECK")).toString(), machine);
}

void TestRefresh::nullEverywhere_readsAsEmptyOrZero()
{
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    QVariantMap info = RefreshPlant::infoDefaults();
    // Begins with the full set of default columns, so each one is set to NULL explicitly instead
    // of being left out.
    for (auto it = info.begin(); it != info.end(); ++it)
        it.value() = QVariant();
    // Without these two values the run would end early: the first finds the machine, the second
    // its order. The columns under test are only read after that.
    info.insert(QStringLiteral("Maschinen_Nr"), kMachine);
    info.insert(QStringLiteral("Auftrag_Nr"), QStringLiteral("FA-4711"));
    info.insert(QStringLiteral("Maschine"), 5); // the key column cannot be NULL
    plant.addInfo(info);
    plant.addOrder({{QStringLiteral("Sec_Stueck"), QVariant()},
                    {QStringLiteral("sensibel"), QVariant()},
                    {QStringLiteral("Menge_Ist"), QVariant()},
                    {QStringLiteral("Mat_Nr"), QVariant()}});
    plant.addLog({{QStringLiteral("Start"), QVariant()}, {QStringLiteral("Ende"), QVariant()}});
    plant.addMachineState({{QStringLiteral("KDatum"), QVariant()}});
    plant.addArchive({{QStringLiteral("Ablieferung"), QVariant()},
                      {QStringLiteral("Datum_Ende"), QVariant()},
                      {QStringLiteral("Zaehler_Prod"), QVariant()},
                      {QStringLiteral("Zaehler_Ruest"), QVariant()},
                      {QStringLiteral("Schrott"), QVariant()},
                      {QStringLiteral("Zeit_Prod"), QVariant()}});
    plant.addScrap({{QStringLiteral("Menge"), QVariant()}});

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));
    const auto v = test::finalValues(r.writes);

    // A NULL Start reads as day 0, so the state seems to last since 1899.
    QCOMPARE(v.value(QStringLiteral("Text1.text")).toString(),
             fourLines(QString(), QString(), DateTimeDiff(db::dateZero(), test::plantNow())));
    QCOMPARE(v.value(QStringLiteral("TMSFNCButton1.text")).toString(), QStringLiteral("FA-4711"));
    QCOMPARE(v.value(QStringLiteral("Text6.text")).toString(), QString());
    // A flag that is NULL counts as off, so the markers are not just left alone but actively
    // hidden.
    for (const char *marker : {"R1", "S1", "R2", "S2", "R3", "S3", "TMSFMXImage1", "TMSFMXImage2"})
        QCOMPARE(v.value(QString::fromLatin1(marker) + QStringLiteral(".visible")), QVariant(false));
    for (const char *count : {"Gteile", "GZustand", "GSchrott", "S0Teile", "S0Zustand", "S0Schrott", "S1Teile",
                              "S1Zustand", "S1Schrott", "S2Teile", "S2Zustand", "S2Schrott", "Soll", "Ist", "Rest"})
        QCOMPARE(v.value(QString::fromLatin1(count) + QStringLiteral(".text")).toString(), QStringLiteral("0 Stk."));
    for (const char *time : {"SollZeit", "IstZeit", "EffZeit"})
        QCOMPARE(v.value(QString::fromLatin1(time) + QStringLiteral(".text")).toString(), QStringLiteral("0 sec."));
    // With a target of 0 no share can be computed. The run then shows nothing done and all of it
    // remaining instead of dividing by zero.
    QCOMPARE(v.value(QStringLiteral("I_Prozent.text")).toString(), QStringLiteral("0 %"));
    QCOMPARE(v.value(QStringLiteral("R_Prozent.text")).toString(), QStringLiteral("100 %"));
    // Two NULLs meet here: the limit column reads as 0, so the panels are painted, and the empty
    // colour gives white.
    QCOMPARE(v.value(QStringLiteral("Rectangle2.fill")).value<quint32>(), quint32(0xFFFFFFFF));
    // No pieces, hence no comparison with the target, and so no colour for the piece time.
    QVERIFY(!v.contains(QStringLiteral("IstZeitB.fill")));
}

void TestRefresh::missingStartTimes_saturate_data()
{
    // Names the column set to NULL; the other one keeps its normal time, so only one of the two
    // piece times goes to the limit.
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("effZeit");
    QTest::addColumn<QString>("istZeit");

    // 1300 pieces (900 archived). A start that reads as day 0 gives the largest span; adding
    // the other times to it stays at the 32-bit limit: 2147483647 s / 1300 = 1651910.497 s.
    QTest::newRow("period start") << QStringLiteral("Ablieferung") << QStringLiteral("27 sec.")
                                  << QStringLiteral("1.651.910 sec.");
    // Here the effective time is the one that saturates. The other is the normal (15814 + 28800) /
    // 1300 = 34.3 s, just as the row above keeps its effective time of 35614 / 1300 = 27.4 s.
    QTest::newRow("state start") << QStringLiteral("KDatum") << QStringLiteral("1.651.910 sec.")
                                 << QStringLiteral("34 sec.");
}

void TestRefresh::missingStartTimes_saturate()
{
    QFETCH(QString, missing);
    QFETCH(QString, effZeit);
    QFETCH(QString, istZeit);

    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    addBareOrder(plant, {{QStringLiteral("Ablieferung"),
                          missing == QLatin1String("Ablieferung") ? QVariant() : QVariant(QStringLiteral("2026-03-12 06:00:00"))}});
    plant.addMachineState({{QStringLiteral("KDatum"),
                            missing == QLatin1String("KDatum") ? QVariant() : QVariant(QStringLiteral("2026-03-12 10:00:00"))}});
    // The archived shift matters: its times are added to a span already at the limit, and without
    // saturation the sum would wrap round to a negative number.
    plant.addArchive();

    const RefreshResult r = refreshOnce(plant);
    QVERIFY2(!r.failed, qPrintable(r.error));
    const auto v = test::finalValues(r.writes);
    QCOMPARE(v.value(QStringLiteral("EffZeit.text")).toString(), effZeit);
    QCOMPARE(v.value(QStringLiteral("IstZeit.text")).toString(), istZeit);
}

void TestRefresh::databaseThread_givesTheSameWrites()
{
    QTemporaryDir dir;
    RefreshPlant plant(dir.path());
    plant.addReferencePlant();
    // The same refresh on this thread gives the writes to compare with. It also leaves the first
    // heartbeat row.
    const RefreshResult inlineRun = refreshOnce(plant);
    QVERIFY2(!inlineRun.failed, qPrintable(inlineRun.error));

    db::Executor executor(db::Executor::Mode::Thread);
    // Lives on the test's thread, and the result is delivered to the thread of this object.
    QObject receiver;
    QThread *jobThread = nullptr;
    QThread *deliveredOn = nullptr;
    std::optional<RefreshResult> threaded;
    // A copy of the path, captured by value in the job. The thread pointers and the result are
    // captured by reference, which holds only because the function waits for the executor before
    // it reads them or returns.
    const QString folder = dir.path();
    executor.submit<RefreshResult>(
        [folder, &jobThread](db::Databases &dbs) {
            jobThread = QThread::currentThread();
            // The executor has its own Databases object, so the job first points it at the plant's
            // folder. applySettings() has to follow the changes and come before the refresh.
            dbs.settings.dialect = db::Dialect::Sqlite;
            dbs.settings.server = folder;
            dbs.applySettings();
            return computeRefresh(dbs, RefreshInput{kMachine, 1, QString()});
        },
        &receiver,
        [&](RefreshResult result) {
            // Recorded in the callback itself, as this is where the program would touch its
            // widgets; it must not happen on the database thread.
            deliveredOn = QThread::currentThread();
            threaded = std::move(result);
        });
    // Waits until the job has run and its result has been handed over. Before that, none of the
    // variables filled above may be read.
    QVERIFY(executor.waitForIdle());

    QVERIFY(threaded.has_value());
    // A job run in place on the calling thread would give the same writes, so the threads are
    // compared as well.
    QVERIFY(jobThread != nullptr && jobThread != QThread::currentThread());
    QCOMPARE(deliveredOn, QThread::currentThread());
    QVERIFY2(!threaded->failed, qPrintable(threaded->error));
    QCOMPARE(threaded->writes, inlineRun.writes);
    // One row from each of the two runs, which also shows that the threaded run worked on the same
    // files.
    QCOMPARE(plant.scalar(Db::Mde, QStringLiteral("SELECT count(*) FROM WIFI_CHECK")).toInt(), 2);
}

// The refresh returns a list of writes and touches no widget, so this test gets by without a GUI
// application.
QUENLO_TEST_GUILESS_MAIN(TestRefresh)
#include "tst_refresh.moc"
