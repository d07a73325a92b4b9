// The machine selection window on real SQLite files: creation, activation, the list, and
// "Speichern" with the machine file, the refresh and the timer.
#include "app/globalvars.h"
#include "app/messages.h"
#include "app/settings.h"
#include "database/schema.h"
#include "elements/dialogframe.h"
#include "elements/markupbutton.h"
#include "machine_select/entrylist.h"
#include "machine_select/tform1.h"
#include "main_window/layout.h"
#include "main_window/ttabbedform.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include <QFile>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <memory>

using quenlo::testing::MainWindowFixture;
using Mode = quenlo::db::Executor::Mode;

namespace {

// Group and address are variants so that a row can hold NULL, which a plain string could not tell
// from an empty text.
struct Machine {
    QString number;
    QVariant group;
    QVariant address;
};

// INFO.Maschine must be unique per row only for the refresh's order; a counter does.
void addMachines(const MainWindowFixture &fx, const QList<Machine> &machines)
{
    // The counter is static and runs on through all calls and tests in the process. It is raised
    // before use, so the first row gets 101.
    static int key = 100;
    for (const Machine &m : machines)
        fx.execMde(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Maschinengruppe, IP_Adresse, Auftrag_Nr) "
                                  "VALUES (?, ?, ?, ?, '1')"),
                   {++key, m.number, m.group, m.address});
}

// The number is padded to two digits, so that sorting by text keeps the numeric order up to M99:
// numberedMachines(3) gives M01, M02 and M03. A count of 0 gives an empty list.
QList<Machine> numberedMachines(int count)
{
    QList<Machine> out;
    for (int i = 1; i <= count; ++i)
        out.append({QStringLiteral("M%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Gruppe %1").arg(i),
                    QStringLiteral("10.0.1.%1").arg(i)});
    return out;
}

QStringList captions(const quenlo::EntryList *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->caption(i);
    return out;
}

// A missing file yields a marker, because saving an empty edit field must leave a file that exists
// and is empty.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The main window and the selection window, created as at start-up.
class Terminal
{
public:
    explicit Terminal(bool withFiles = true) : fx(withFiles, withFiles) {}
    // The selection window is destroyed while the fixture still stands. The global is cleared
    // after it, so the next test does not find a pointer to a deleted window.
    ~Terminal()
    {
        form.reset();
        Form1 = nullptr;
    }

    // The order is that of the program start: the main window is created and set up first, and the
    // selection window is built on it. Form1 is set before the window's own FormCreate(), so that
    // code reached from there already finds it. Each waitIdle() lets the database work finish
    // before the next step. A failed check returns from start() only, not from the test.
    void start(Mode mode = Mode::Inline, quenlo::DeviceLayout layout = quenlo::DeviceLayout::Tablet)
    {
        main = fx.createWindow(mode, layout);
        main->FormCreate();
        QVERIFY(fx.waitIdle());
        form = std::make_unique<TForm1>(main);
        Form1 = form.get();
        form->FormCreate();
        QVERIFY(fx.waitIdle());
    }

    int heartbeats() const { return fx.countRows(QStringLiteral("MDE"), QStringLiteral("WIFI_CHECK")); }
    QString machineButton() const
    {
        return main->element<quenlo::MarkupButton>(QStringLiteral("TMSFNCButton2"))->plainText();
    }

    // Opens the window as the machine button does, and waits until it is active.
    void open()
    {
        main->TMSFNCButton2Click();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // Activation may connect or load the list, so the tests look at the window only after that
        // work is done.
        QVERIFY(fx.waitIdle());
    }

    // Declared first and therefore destroyed last, after the window that works with it.
    MainWindowFixture fx;
    // Not deleted here; the fixture hands the pointer out in start().
    TTabbedForm *main = nullptr;
    // Owned here. Form1 only points to the same object.
    std::unique_ptr<TForm1> form;
};

} // namespace

// Each test builds its own Terminal, fills the database and the machine file, and then calls
// start() and mostly open(). The results are read from the widgets, the file on disk, the globals
// GlobMaschine, IsConnected and VCounter, and the messages the fixture collects. Data must be in
// place before start() if the creation of the window is to see it; what is added later tests the
// activation.
class TestMachineSelect : public QObject
{
    Q_OBJECT

private slots:
    void creation_data();
    void creation();
    void listedMachines();
    void listStartsAtSecondEntry_data();
    void listStartsAtSecondEntry();
    void activation_data();
    void activation();
    void activationWithConnectionUp_loadsAnEmptyList();
    void memoSelectsAllOnFocus();
    void tapOnEntryThenSave();
    void save_data();
    void save();
    void unwritableMachineFile();
    void refreshFailsAfterSave();
    void windowScales();
    void throughDatabaseThread();
    void standsOutOverTheDashboard_data();
    void standsOutOverTheDashboard();
};

void TestMachineSelect::creation_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QByteArray>("machineFile"); // empty: no file
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QStringList>("entries");
    // C05 comes from addRunningMachine() and C07 from addMachines().
    QTest::newRow("connected") << true << QByteArray("C07\r\n") << "C07" << QStringList{"C05", "C07"};
    // The blanks at both ends of the file are trimmed, and the CR LF between the lines shows as a
    // plain line feed in the edit field.
    QTest::newRow("connected, two lines") << true << QByteArray(" C07\r\nX1 \r\n") << "C07\nX1"
                                          << QStringList{"C05", "C07"};
    QTest::newRow("connected, no machine file") << true << QByteArray() << "" << QStringList{"C05", "C07"};
    // The edit field is filled from the local file, so it works without the database; only the
    // list stays empty.
    QTest::newRow("no connection") << false << QByteArray("C07\r\n") << "C07" << QStringList();
}

void TestMachineSelect::creation()
{
    QFETCH(bool, reachable);
    QFETCH(QByteArray, machineFile);
    QFETCH(QString, memo);
    QFETCH(QStringList, entries);

    Terminal t(reachable);
    if (reachable) {
        t.fx.addRunningMachine();
        addMachines(t.fx, {{QStringLiteral("C07"), QStringLiteral("Fräsen"), QStringLiteral("10.0.0.7")}});
    }
    if (!machineFile.isEmpty())
        t.fx.writeMachineFile(machineFile);
    t.start();
    // Taken right after start(), so that nothing later in the test can change the count that is
    // checked.
    const qint32 attempts = VCounter;
    TForm1 &f = *t.form;

    QCOMPARE(IsConnected, reachable ? 1 : 0);
    // Without a connection the window's creation tried once more.
    QCOMPARE(attempts, reachable ? 0 : 2);
    QVERIFY(f.isHidden());
    // It is a window of its own, although it is built with the main window as its argument.
    QVERIFY(f.isWindow());
    QCOMPARE(f.windowTitle(), QStringLiteral("Maschine eintragen ..."));
    // The size and the places below are the design values that windowScales() expects doubled.
    QCOMPARE(f.size(), QSize(491, 371));
    QCOMPARE(f.Memo2->geometry(), QRect(16, 64, 289, 65));
    QCOMPARE(f.Button1->geometry(), QRect(336, 72, 97, 49));
    QCOMPARE(f.TMSFMXTableView1->geometry(), QRect(248, 144, 208, 216));
    QCOMPARE(f.Button1->text(), QStringLiteral("Speichern"));

    QCOMPARE(f.Memo2->toPlainText(), memo);
    QCOMPARE(captions(f.TMSFMXTableView1), entries);
    QCOMPARE(f.TMSFMXTableView1->headerText(), QStringLiteral("Header"));
    QCOMPARE(f.TMSFMXTableView1->footerText(), memo);
    QVERIFY(f.TMSFMXTableView1->isEnabled());
    // For a hidden window this is the widget that will get the focus once the window becomes
    // active.
    QCOMPARE(f.focusWidget(), f.TMSFMXTableView1->view());
    // Even the failed attempts of the row without a connection must not put up a message.
    QCOMPARE(t.fx.messages, QStringList());
}

// Six rows go in and three come out, sorted by number and not by insertion. NULL, empty and blank
// addresses keep a machine off the list, while "x" shows that other text is enough. The number
// with the quote must come back unchanged as plain text.
void TestMachineSelect::listedMachines()
{
    Terminal t;
    addMachines(t.fx, {
                          {QStringLiteral("C09"), QStringLiteral("Drehen"), QStringLiteral("10.0.0.9")},
                          {QStringLiteral("A01"), QStringLiteral("Spritzguss"), QStringLiteral("10.0.0.1 ")},
                          {QStringLiteral("B01"), QStringLiteral("Drehen"), QVariant()},
                          {QStringLiteral("B02"), QStringLiteral("Drehen"), QStringLiteral("")},
                          {QStringLiteral("B03"), QStringLiteral("Drehen"), QStringLiteral("   ")},
                          {QStringLiteral("C02'; DROP TABLE INFO;--"), QVariant(), QStringLiteral("x")},
                      });
    t.start();
    const quenlo::EntryList *list = t.form->TMSFMXTableView1;
    QCOMPARE(captions(list), (QStringList{"A01", "C02'; DROP TABLE INFO;--", "C09"}));
    QCOMPARE(list->description(0), QStringLiteral("Spritzguss"));
    // The group of this machine is NULL, which gives an empty description.
    QCOMPARE(list->description(1), QString());
    QCOMPARE(list->description(2), QStringLiteral("Drehen"));
}

void TestMachineSelect::listStartsAtSecondEntry_data()
{
    QTest::addColumn<int>("machines");
    QTest::addColumn<int>("top");
    // With a single entry there is no second one to start at, so the first stays on top.
    QTest::newRow("one machine") << 1 << 0;
    QTest::newRow("twelve machines") << 12 << 1;
}

void TestMachineSelect::listStartsAtSecondEntry()
{
    QFETCH(int, machines);
    QFETCH(int, top);

    Terminal t;
    addMachines(t.fx, numberedMachines(machines));
    t.start();
    QCOMPARE(t.form->TMSFMXTableView1->count(), machines);
    t.open();
    // The top entry is read after open(), when the window is shown and its rows are laid out.
    QCOMPARE(t.form->TMSFMXTableView1->topIndex(), top);
    // Touch-sized rows.
    const QRect first = t.form->TMSFMXTableView1->view()->visualRect(t.form->TMSFMXTableView1->view()->model()->index(0, 0));
    QVERIFY2(first.height() >= 48, qPrintable(QString::number(first.height())));
}

void TestMachineSelect::activation_data()
{
    QTest::addColumn<bool>("upAtCreation");
    QTest::addColumn<bool>("upAtActivation");
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QStringList>("entries");
    // With the connection up the window keeps what it showed, saved or not.
    QTest::newRow("connected") << true << true << "X42" << QStringList{"M01", "M02"};
    // The window connects on activation, reads the file again and loads the list. The typed X42 is
    // therefore replaced by C09.
    QTest::newRow("reconnected") << false << true << "C09" << QStringList{"M01", "M02", "M03"};
    // The file is read again even though the attempt fails, so X42 gives way to C09 here too.
    QTest::newRow("still no connection") << false << false << "C09" << QStringList();
}

// The window is created in one state of the connection and activated in another. Between the two,
// the edit field, the file and the database are all changed, so that the result shows which of
// them the activation read again. In the connected row M03 is added but must not appear, because a
// filled list is kept.
void TestMachineSelect::activation()
{
    QFETCH(bool, upAtCreation);
    QFETCH(bool, upAtActivation);
    QFETCH(QString, memo);
    QFETCH(QStringList, entries);

    Terminal t(upAtCreation);
    t.fx.writeMachineFile("C05\r\n");
    if (upAtCreation)
        addMachines(t.fx, numberedMachines(2));
    t.start();
    const qint32 attempts = VCounter;

    // Meanwhile: the edit field changed, the file changed, the plant got a third machine.
    t.form->Memo2->setPlainText(QStringLiteral("X42"));
    t.fx.writeMachineFile("C09\r\n");
    if (upAtCreation)
        addMachines(t.fx, {numberedMachines(3).last()});
    else if (upAtActivation) {
        // The databases do not exist until now, so they must be created before the machines can be
        // inserted.
        quenlo::db::createSqliteDatabases(t.fx.folder());
        addMachines(t.fx, numberedMachines(3));
    }

    t.open(); // the window becomes active
    QCOMPARE(IsConnected, upAtActivation ? 1 : 0);
    // A successful connection does not reset the count: in the reconnected row it stays at the
    // value it had after start().
    QCOMPARE(VCounter, upAtActivation ? attempts : attempts + 1); // one more failed attempt
    QCOMPARE(t.form->Memo2->toPlainText(), memo);
    QCOMPARE(captions(t.form->TMSFMXTableView1), entries);
    QCOMPARE(t.form->TMSFMXTableView1->footerText(), memo);
    // This is the real keyboard focus of the application, which needs an active window; creation()
    // could only check the focus kept within the window.
    QCOMPARE(QApplication::focusWidget(), t.form->TMSFMXTableView1->view());
    QCOMPARE(t.fx.messages, QStringList());
}

// The connection comes back through the timer and not through the window. On activation
// IsConnected is already 1, so only the empty list tells the window that it has something to load.
void TestMachineSelect::activationWithConnectionUp_loadsAnEmptyList()
{
    // Started without the database: the list stays empty at creation.
    Terminal t(false);
    t.fx.writeMachineFile("C05\r\n");
    t.start();
    QCOMPARE(IsConnected, 0);
    QCOMPARE(t.form->TMSFMXTableView1->count(), 0);

    // The server comes back and a tick connects; the window has not been opened yet.
    quenlo::db::createSqliteDatabases(t.fx.folder());
    addMachines(t.fx, numberedMachines(3));
    // The tick is called directly, so the test need not wait for the timer's interval.
    t.main->Timer1Timer();
    QVERIFY(t.fx.waitIdle());
    QCOMPARE(IsConnected, 1);
    // Taken after the tick, so that a connect made by open() itself would show.
    const qint32 attempts = VCounter;
    t.form->Memo2->setPlainText(QStringLiteral("X42"));

    t.open();
    QCOMPARE(captions(t.form->TMSFMXTableView1), (QStringList{"M01", "M02", "M03"}));
    // Only the list: no connect, and the edit field keeps what it showed.
    QCOMPARE(VCounter, attempts);
    QCOMPARE(t.form->Memo2->toPlainText(), QStringLiteral("X42"));
    QCOMPARE(t.fx.messages, QStringList());

    // A filled list is not read again on the next activation.
    addMachines(t.fx, {{QStringLiteral("M04"), QStringLiteral("Gruppe 4"), QStringLiteral("10.0.1.4")}});
    t.form->hide();
    t.open();
    // M04 is in the database, but the window was hidden and activated again with three entries in
    // its list, so these stay.
    QCOMPARE(t.form->TMSFMXTableView1->count(), 3);
}

void TestMachineSelect::memoSelectsAllOnFocus()
{
    Terminal t;
    addMachines(t.fx, numberedMachines(3));
    t.start();
    t.open();
    QPlainTextEdit *memo = t.form->Memo2;
    memo->setPlainText(QStringLiteral("C05\nZweite Zeile"));

    memo->setFocus(Qt::TabFocusReason);
    // Qt returns the selected text with a paragraph separator in place of each line feed, so it
    // cannot be compared with the plain text directly.
    QCOMPARE(memo->textCursor().selectedText(), QStringLiteral("C05") + QChar::ParagraphSeparator
                                                    + QStringLiteral("Zweite Zeile"));

    // A tap that brings the focus selects all as well, wherever it lands.
    t.form->TMSFMXTableView1->setFocus();
    // The field must have lost the focus first, or the click would not bring it back and would
    // only place the cursor.
    QVERIFY(!memo->hasFocus());
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(memo->hasFocus());
    // Only the lengths are compared because the line breaks differ. Each is one character in both
    // texts, so a full selection has 3 + 1 + 12 = 16 characters.
    QCOMPARE(memo->textCursor().selectedText().size(), memo->toPlainText().size());
    // A second tap places the cursor as usual.
    QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(!memo->textCursor().hasSelection());
}

void TestMachineSelect::tapOnEntryThenSave()
{
    Terminal t;
    t.fx.addRunningMachine(QStringLiteral("C05"), QStringLiteral("FA-100"));
    addMachines(t.fx, numberedMachines(3));
    t.fx.writeMachineFile("C05\r\n");
    t.start();
    t.open();
    // The timer stands still while the window is open; saving starts it again, as the end of this
    // test checks.
    QCOMPARE(t.main->Timer1->isActive(), false);

    quenlo::EntryList *list = t.form->TMSFMXTableView1;
    QCOMPARE(captions(list), (QStringList{"C05", "M01", "M02", "M03"}));
    t.form->Memo2->setPlainText(QStringLiteral("alt\nzweite Zeile"));
    QListWidget *view = list->view();
    // Row 2 is M02, since C05 is row 0 and M01 row 1.
    const QRect r = view->visualRect(view->model()->index(2, 0));
    // A click outside the visible part would miss the entry, so the row must be in view.
    QVERIFY(view->viewport()->rect().contains(r.center()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    // The tap replaces the whole text, including the second line.
    QCOMPARE(t.form->Memo2->toPlainText(), QStringLiteral("M02"));

    t.form->Button1->click();
    // The click only starts the save; the refresh behind it needs the database and ends later.
    QVERIFY(t.fx.waitIdle());
    QCOMPARE(fileBytes(t.fx.machineFile()), QByteArray("M02\r\n"));
    QCOMPARE(GlobMaschine, QStringLiteral("M02"));
    QCOMPARE(t.machineButton(), QStringLiteral("M02"));
    QVERIFY(t.form->isHidden());
    QVERIFY(t.main->Timer1->isActive());
    QCOMPARE(t.main->Timer1->interval(), 1000);
}

// The file gets the lines as typed, blanks included, while the machine in use is the trimmed text.
// "  C07 " is written with its blanks but becomes the machine C07.
void TestMachineSelect::save_data()
{
    QTest::addColumn<QString>("memo");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("machine");
    QTest::newRow("one line") << "C07" << QByteArray("C07\r\n") << "C07";
    // The name is not checked against the database, so a machine that is not listed can be
    // entered.
    QTest::newRow("typed by hand, not in INFO") << "Z99" << QByteArray("Z99\r\n") << "Z99";
    QTest::newRow("blanks around") << "  C07 " << QByteArray("  C07 \r\n") << "C07";
    QTest::newRow("two lines") << "C07\nX1" << QByteArray("C07\r\nX1\r\n") << "C07\r\nX1";
    // The line feed at the end makes a second, empty line, which gets its own CR LF in the file.
    QTest::newRow("empty line after") << "C07\n" << QByteArray("C07\r\n\r\n") << "C07";
    // An empty field counts as no line at all, so the file is empty and not a lone line break.
    QTest::newRow("empty") << "" << QByteArray() << "";
}

void TestMachineSelect::save()
{
    QFETCH(QString, memo);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, machine);

    Terminal t;
    t.fx.addRunningMachine(QStringLiteral("C05"));
    t.fx.writeMachineFile("C05\r\n");
    t.start();
    QCOMPARE(GlobMaschine, QStringLiteral("C05"));
    t.open();
    // Counted after open(), so that rows written at start-up or on activation do not count for the
    // save.
    const int heartbeats = t.heartbeats();

    // The spy must exist before the click, because in inline mode the signal may come while
    // click() is still running.
    QSignalSpy saved(t.form.get(), &TForm1::saveFinished);
    t.form->Memo2->setPlainText(memo);
    t.form->Button1->click();
    QVERIFY(t.fx.waitIdle());

    QCOMPARE(saved.count(), 1);
    QCOMPARE(t.fx.messages, QStringList());
    QCOMPARE(fileBytes(t.fx.machineFile()), bytes);
    QCOMPARE(GlobMaschine, machine);
    // The refresh ran for the new machine: its heartbeat row and the machine button.
    QCOMPARE(t.heartbeats(), heartbeats + 1);
    QCOMPARE(t.machineButton(), machine);
    QVERIFY(t.main->Timer1->isActive());
    QCOMPARE(t.main->Timer1->interval(), 1000);
    QVERIFY(t.form->isHidden());
}

// Writing the file is the first step of a save, and when it fails nothing after it may happen. The
// machine stays C05, no heartbeat is written, the timer stays off, and the window remains open
// with the typed text so that the user can try again.
void TestMachineSelect::unwritableMachineFile()
{
    Terminal t;
    t.fx.addRunningMachine(QStringLiteral("C05"));
    t.fx.writeMachineFile("C05\r\n");
    t.start();
    quenlo::Settings s = quenlo::settings();
    // The path is changed only after start(), so the start-up still reads C05 from the good file.
    // The folder "fehlt" does not exist, which makes the write fail.
    s.machineFile = t.fx.folder() + QStringLiteral("/fehlt/Maschine.ini");
    quenlo::setSettings(s);
    t.open();
    const int heartbeats = t.heartbeats();

    t.form->Memo2->setPlainText(QStringLiteral("C07"));
    t.form->Button1->click();
    QVERIFY(t.fx.waitIdle());

    QCOMPARE(t.fx.messages.size(), 1);
    QVERIFY2(t.fx.messages.first().contains(QStringLiteral("fehlt")), qPrintable(t.fx.messages.first()));
    QVERIFY(!QFile::exists(s.machineFile));
    QCOMPARE(GlobMaschine, QStringLiteral("C05"));
    QCOMPARE(t.heartbeats(), heartbeats); // no refresh
    QVERIFY(!t.main->Timer1->isActive());
    QVERIFY(t.form->isVisible());
    QCOMPARE(t.form->Memo2->toPlainText(), QStringLiteral("C07"));
}

// Here the file can be written and only the refresh after it fails. The new machine is kept in the
// file and in GlobMaschine, but the window closes and the timer starts only after a refresh that
// succeeded.
void TestMachineSelect::refreshFailsAfterSave()
{
    Terminal t;
    t.fx.addRunningMachine(QStringLiteral("C05"));
    t.fx.writeMachineFile("C05\r\n");
    t.start();
    t.open();
    // The table is dropped after open(), because start-up needs it as well. The heartbeat of the
    // refresh is then the step that fails.
    t.fx.execMde(QStringLiteral("DROP TABLE WIFI_CHECK"));

    t.form->Memo2->setPlainText(QStringLiteral("C07"));
    t.form->Button1->click();
    QVERIFY(t.fx.waitIdle());

    QCOMPARE(fileBytes(t.fx.machineFile()), QByteArray("C07\r\n"));
    QCOMPARE(GlobMaschine, QStringLiteral("C07"));
    QCOMPARE(t.fx.messages.size(), 1);
    QVERIFY2(t.fx.messages.first().contains(QStringLiteral("WIFI_CHECK"), Qt::CaseInsensitive),
             qPrintable(t.fx.messages.first()));
    QVERIFY(!t.main->Timer1->isActive());
    QVERIFY(t.form->isVisible());
}

void TestMachineSelect::windowScales()
{
    Terminal t;
    addMachines(t.fx, numberedMachines(12));
    t.start();
    t.open();
    QCOMPARE(t.form->TMSFMXTableView1->topIndex(), 1);
    // Twice the design size of 491 x 371, so each place and size below is doubled: the field at
    // 16, 64 with 289 x 65 moves to 32, 128 with 578 x 130.
    t.form->resize(982, 742);
    QCOMPARE(t.form->Memo2->geometry(), QRect(32, 128, 578, 130));
    QCOMPARE(t.form->Button1->geometry(), QRect(672, 144, 194, 98));
    QCOMPARE(t.form->TMSFMXTableView1->geometry(), QRect(496, 288, 416, 432));
    QCOMPARE(t.form->Memo2->font().pixelSize(), 72);
    // Taller rows, the same entry at the top.
    QCOMPARE(t.form->TMSFMXTableView1->topIndex(), 1);
    const QListWidget *view = t.form->TMSFMXTableView1->view();
    QCOMPARE(view->visualRect(view->model()->index(0, 0)).height(), 2 * quenlo::EntryList::designRowHeight);
}

// The same way from list to save as in the inline tests, but with the database work in its own
// thread. Results arrive later here, so each check that depends on them must follow a waitIdle().
void TestMachineSelect::throughDatabaseThread()
{
    Terminal t;
    t.fx.addRunningMachine(QStringLiteral("C05"));
    addMachines(t.fx, numberedMachines(12));
    t.fx.writeMachineFile("C05\r\n");
    t.start(Mode::Thread);
    // Twelve numbered machines and the running C05.
    QCOMPARE(t.form->TMSFMXTableView1->count(), 13);
    t.open();
    QCOMPARE(t.form->TMSFMXTableView1->topIndex(), 1);

    QSignalSpy saved(t.form.get(), &TForm1::saveFinished);
    // Entry 4 is M04, because C05 sorts before the numbered machines and takes entry 0.
    t.form->OnItemClick(4);
    QCOMPARE(t.form->Memo2->toPlainText(), QStringLiteral("M04"));
    t.form->Button1->click();
    QVERIFY(t.fx.waitIdle());
    QCOMPARE(saved.count(), 1);
    QCOMPARE(fileBytes(t.fx.machineFile()), QByteArray("M04\r\n"));
    QCOMPARE(t.machineButton(), QStringLiteral("M04"));
    QCOMPARE(t.main->Timer1->interval(), 1000);
    QVERIFY(t.main->Timer1->isActive());
    QVERIFY(t.form->isHidden());
    QCOMPARE(t.fx.messages, QStringList());
}

// Lets the enum serve as a column type for the test data. It must stand at global scope and before
// the first use in addColumn().
Q_DECLARE_METATYPE(quenlo::DeviceLayout)

void TestMachineSelect::standsOutOverTheDashboard_data()
{
    QTest::addColumn<quenlo::DeviceLayout>("layout");
    QTest::addColumn<bool>("fill");
    QTest::newRow("tablet") << quenlo::DeviceLayout::Tablet << false;
    QTest::newRow("tablet, fill zoom") << quenlo::DeviceLayout::Tablet << true;
    QTest::newRow("desktop") << quenlo::DeviceLayout::Desktop << false;
    QTest::newRow("desktop, fill zoom") << quenlo::DeviceLayout::Desktop << true;
    QTest::newRow("base") << quenlo::DeviceLayout::Base << false;
}

// A frame of its own and a shadow on the dashboard, which stays usable beside it.
void TestMachineSelect::standsOutOverTheDashboard()
{
    QFETCH(quenlo::DeviceLayout, layout);
    QFETCH(bool, fill);
    Terminal t;
    t.fx.addRunningMachine();
    t.start(Mode::Inline, layout);
    if (fill)
        quenlo::fillDashboardWidth(t.main->TabControl1);
    t.main->resize(quenlo::layoutClientSize(layout));
    t.main->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.main));
    // A guarded pointer, because the backdrop is a child of the main window but goes away with the
    // selection window, which the end of the test checks.
    QPointer<quenlo::DialogBackdrop> backdrop = t.main->findChild<quenlo::DialogBackdrop *>();
    QVERIFY(backdrop);
    // The backdrop exists from the creation of the window on, but shows only while the window is
    // open.
    QVERIFY(!backdrop->isVisible());
    QCOMPARE(backdrop->dialog(), t.form.get());

    t.open();
    TForm1 &f = *t.form;
    // Size, places and texts as designed.
    QCOMPARE(f.size(), QSize(491, 371));
    QCOMPARE(f.Memo2->geometry(), QRect(16, 64, 289, 65));
    QCOMPARE(f.Button1->geometry(), QRect(336, 72, 97, 49));
    QCOMPARE(f.TMSFMXTableView1->geometry(), QRect(248, 144, 208, 216));
    QCOMPARE(f.windowTitle(), QStringLiteral("Maschine eintragen ..."));

    // The frame: the edge differs from the window's grey, just inside it is the grey.
    const QImage face = f.grab().toImage();
    const QRgb grey = f.palette().color(QPalette::Window).rgb();
    QCOMPARE(face.pixel(face.width() / 2, 8), grey);
    // The middle of each of the four sides, on the outermost pixel.
    for (const QPoint p : {QPoint(0, face.height() / 2), QPoint(face.width() - 1, face.height() / 2),
                           QPoint(face.width() / 2, 0), QPoint(face.width() / 2, face.height() - 1)}) {
        const QRgb c = face.pixel(p);
        // Grey levels run from 0 to 255, so a difference above 100 is a clearly visible edge.
        QVERIFY2(qAbs(qGray(c) - qGray(grey)) > 100, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
    }

    // The shadow lies on the dashboard along the window's lower edge; taps still reach it.
    QTRY_VERIFY(backdrop->isVisible());
    QCOMPARE(backdrop->veil(), quenlo::DialogBackdrop::Veil::None);
    QVERIFY(backdrop->testAttribute(Qt::WA_TransparentForMouseEvents));
    QCOMPARE(backdrop->geometry(), t.main->rect());
    // The last child is painted on top of its siblings, so the shadow is not hidden by the
    // dashboard.
    QCOMPARE(t.main->children().last(), backdrop.data());
    // The window's place is in screen coordinates and must be mapped into the main window. The
    // outer frame counts, including a title bar if there is one.
    const QRect outer(t.main->mapFromGlobal(f.frameGeometry().topLeft()), f.frameGeometry().size());
    QCOMPARE(backdrop->dialogRect(), outer);
    const QPoint below(outer.center().x(), outer.bottom() + 6);
    // The point must lie inside the main window, or the pixel read below would be outside the
    // image.
    QVERIFY(t.main->rect().contains(below));
    // The selection window is a window of its own and is not in this image, so the pixel shows the
    // dashboard with the shadow on it.
    const QRgb shaded = t.main->grab().toImage().pixel(below);

    // Closed: no shadow any more.
    f.close();
    QTRY_VERIFY(!backdrop->isVisible());
    // The same point without the shadow, for comparison.
    const QRgb bare = t.main->grab().toImage().pixel(below);
    // The shaded pixel must be darker by more than 10 grey levels; a smaller difference would
    // hardly be seen.
    QVERIFY2(qGray(shaded) + 10 < qGray(bare), qPrintable(QStringLiteral("%1 / %2").arg(qGray(shaded)).arg(qGray(bare))));

    // Open again and moved: the shadow follows.
    t.open();
    QTRY_VERIFY(backdrop->isVisible());
    f.move(f.pos() + QPoint(-20, 30));
    // Retried, since the backdrop learns of the move through events that may arrive later.
    QTRY_COMPARE(backdrop->dialogRect().topLeft(), t.main->mapFromGlobal(f.frameGeometry().topLeft()));

    // From here on f refers to a deleted window and must not be used. The destructor of Terminal
    // does the same two steps again, which does nothing on an empty pointer.
    t.form.reset();
    Form1 = nullptr;
    // The guarded pointer becomes null once the backdrop is deleted. This is retried because the
    // deletion may wait for the event loop.
    QTRY_VERIFY(!backdrop);
}

QUENLO_TEST_MAIN(TestMachineSelect)
#include "tst_machineselect.moc"
