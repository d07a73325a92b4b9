// Tab taps: the PIN panel, the keyboard, the timer, and the documents read from the database.
#include "app/globalvars.h"
#include "document_viewer/documentviewer.h"
#include "elements/markupbutton.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPdfWriter>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

using namespace quenlo;
using quenlo::testing::MainWindowFixture;
using quenlo::testing::tapHeader;

namespace {

// Taps the main window's tab headers and checks what each tap does to the PIN panel, the keyboard,
// Timer1 and the two document viewers. start() adds a machine to the database, writes the machine
// file, shows the window and runs FormCreate(); the tests then change INFO with execMde(), tap
// with tapHeader() and call waitIdle() before they look. A viewer may still be opening its bytes
// when the database job is done, so its kind is polled with QTRY_COMPARE. Texts meant for the user
// are collected in fx->messages.
QByteArray makePdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    QPainter p(&writer);
    p.fillRect(QRect(0, 0, 4000, 4000), Qt::black);
    writer.newPage();
    p.drawText(QPoint(200, 200), QStringLiteral("Seite 2"));
    // Ending the painter finishes the PDF. Without it the bytes would be returned before the end
    // of the file is written.
    p.end();
    return bytes;
}

QByteArray makePng()
{
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(QColor(0, 128, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// Asks isHidden(), the element's own flag, rather than isVisible(), which is also false when the
// window is not shown. All three parts must be there: with just one hidden the panel counts as
// closed.
bool pinPanelOpen(TTabbedForm *w)
{
    return !w->element(QStringLiteral("Password"))->isHidden() &&
           !w->element(QStringLiteral("PasswordLabel"))->isHidden() &&
           !w->element(QStringLiteral("PasswordButton"))->isHidden();
}

} // namespace

class DocumentTabsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindowFixture> fx;
    // Belongs to the current fixture's window, so cleanup() sets it to null once the fixture is
    // gone.
    TTabbedForm *w = nullptr;

    // Brings up the usual state: connected, with one machine running. The machine file is written
    // before the window exists and FormCreate() runs on the shown window; tests that need another
    // database or fixture repeat these steps themselves.
    void start(const QByteArray &machineFile = "C05\r\n")
    {
        fx = std::make_unique<MainWindowFixture>();
        fx->addRunningMachine();
        fx->writeMachineFile(machineFile);
        w = fx->createWindow();
        w->resize(1080, 1920);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->FormCreate();
        QVERIFY(fx->waitIdle());
    }

    // VDocument1 shows the article sheet of TabItem2, from BinaerDatei; VDocument2 shows the
    // drawing of TabItem3, from Binaerpdf.
    DocumentViewer *viewer(const char *name) { return w->element<DocumentViewer>(QString::fromLatin1(name)); }

private slots:
    void cleanup()
    {
        fx.reset();
        w = nullptr;
    }

    // Of these four tabs only the dashboard leaves the timer running, at 10 seconds. The others
    // stop it and set its interval to 0.
    void tap_closesPinPanelHidesKeyboardAndSetsTimer_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<bool>("timerRunning");
        QTest::addColumn<int>("interval");
        QTest::newRow("dashboard") << "TabItem1" << true << 10000;
        QTest::newRow("article") << "TabItem2" << false << 0;
        QTest::newRow("drawing") << "TabItem3" << false << 0;
        QTest::newRow("help") << "TabItem4" << false << 0;
    }
    void tap_closesPinPanelHidesKeyboardAndSetsTimer()
    {
        QFETCH(QString, tab);
        QFETCH(bool, timerRunning);
        QFETCH(int, interval);
        start();
        // Stopped at 1000 ms is a state that no row expects, so what is found after the tap was
        // set by the tap.
        w->Timer1->stop();
        w->Timer1->setInterval(1000);
        auto *password = w->element<QLineEdit>(QStringLiteral("Password"));
        password->setText(QStringLiteral("12"));
        QVERIFY(pinPanelOpen(w)); // as designed, before the first header tap
        // Compared as a difference, because starting the window may already have hidden the
        // keyboard.
        const int hides = w->keyboardHideCount();

        tapHeader(w, tab);
        QVERIFY(fx->waitIdle());
        QCOMPARE(w->TabControl1->currentWidget()->objectName(), tab);
        QVERIFY(!pinPanelOpen(w));
        // pinPanelOpen() is false as soon as one of the three parts is hidden, so the entry field
        // is checked by itself too.
        QVERIFY(w->element(QStringLiteral("Password"))->isHidden());
        for (const char *contact : {"TMSFNCButton3", "TMSFNCButton4", "TMSFNCButton5", "TMSFNCButton6"})
            QVERIFY(!w->element(QString::fromLatin1(contact))->isHidden());
        QCOMPARE(password->text(), QStringLiteral("12")); // the typed text stays
        QCOMPARE(w->keyboardHideCount(), hides + 1);
        QCOMPARE(w->Timer1->isActive(), timerRunning);
        QCOMPARE(w->Timer1->interval(), interval);
    }

    // A tab bar does not report a change when the selected tab is tapped again, so this holds only
    // if the tap itself runs the handler.
    void retapOfSelectedTab_runsTheHandlerAgain()
    {
        start();
        tapHeader(w, QStringLiteral("TabItem4"));
        const int hides = w->keyboardHideCount();
        // Shown by hand, so that the second tap has something to hide and its effect can be told
        // from the first one's.
        w->element(QStringLiteral("Password"))->show();
        tapHeader(w, QStringLiteral("TabItem4"));
        QCOMPARE(w->keyboardHideCount(), hides + 1);
        QVERIFY(w->element(QStringLiteral("Password"))->isHidden());
    }

    void dashboardTap_keepsARunningCount()
    {
        start();
        tapHeader(w, QStringLiteral("TabItem1"));
        QVERIFY(w->Timer1->isActive());
        // Lets the count fall to about 9,700 ms, far enough from 10,000 for a restart to be
        // noticed.
        QTest::qWait(300);
        const int left = w->Timer1->remainingTime();
        tapHeader(w, QStringLiteral("TabItem1"));
        // Already running at 10000 ms: not restarted, so the remaining time did not grow back.
        QVERIFY(w->Timer1->remainingTime() <= left);
        QVERIFY(w->Timer1->remainingTime() < 9900);
    }

    void maintenanceTab_runsNothing()
    {
        start();
        w->Timer1->stop();
        // Neither running nor at 10 seconds, so a handler that wrongly treated this tab like the
        // dashboard would show.
        w->Timer1->setInterval(0);
        const int hides = w->keyboardHideCount();
        tapHeader(w, QStringLiteral("TabItem5"));
        QCOMPARE(w->TabControl1->currentWidget()->objectName(), QStringLiteral("TabItem5"));
        QVERIFY(!w->Timer1->isActive());
        QCOMPARE(w->keyboardHideCount(), hides);
        // The panel is open as designed until a header tap closes it, and this tap leaves it so.
        QVERIFY(pinPanelOpen(w));
    }

    void articleAndDrawing_areReadFromTheDatabaseOnEveryTap()
    {
        start();
        // Two different kinds in the two columns, so that a viewer fed from the wrong column would
        // be noticed.
        fx->execMde(QStringLiteral("UPDATE INFO SET BinaerDatei = ?, Binaerpdf = ? WHERE Maschinen_Nr = 'C05'"),
                    {makePdf(), makePng()});
        tapHeader(w, QStringLiteral("TabItem2"));
        QVERIFY(fx->waitIdle());
        QTRY_COMPARE(viewer("VDocument1")->documentKind(), DocumentKind::Pdf);
        QCOMPARE(viewer("VDocument1")->pageCount(), 2);
        QCOMPARE(GlobMaschine, QStringLiteral("C05"));

        tapHeader(w, QStringLiteral("TabItem3"));
        QVERIFY(fx->waitIdle());
        QTRY_COMPARE(viewer("VDocument2")->documentKind(), DocumentKind::Png);

        // Nothing is cached between taps: a changed column shows on the next tap.
        fx->execMde(QStringLiteral("UPDATE INFO SET BinaerDatei = ? WHERE Maschinen_Nr = 'C05'"), {makePng()});
        tapHeader(w, QStringLiteral("TabItem2"));
        QVERIFY(fx->waitIdle());
        QTRY_COMPARE(viewer("VDocument1")->documentKind(), DocumentKind::Png);
        QVERIFY(fx->messages.isEmpty());
    }

    void unknownMachine_showsNotFoundAndKeepsTheDocument_data()
    {
        QTest::addColumn<QByteArray>("machineFile");
        QTest::addColumn<QString>("message");
        QTest::newRow("other machine") << QByteArray("X99\r\n")
                                       << QStringLiteral("Daten für Maschine X99 nicht gefunden !");
        // With an empty machine file the number is empty as well, which leaves two spaces in the
        // message.
        QTest::newRow("no machine") << QByteArray() << QStringLiteral("Daten für Maschine  nicht gefunden !");
    }
    void unknownMachine_showsNotFoundAndKeepsTheDocument()
    {
        QFETCH(QByteArray, machineFile);
        QFETCH(QString, message);
        start(machineFile);
        // Loaded straight into the viewer, past the database, so that there is something the
        // failed search could wrongly remove.
        viewer("VDocument1")->loadFromBytes(makePng());
        QTRY_VERIFY(viewer("VDocument1")->hasDocument());
        tapHeader(w, QStringLiteral("TabItem2"));
        QVERIFY(fx->waitIdle());
        QCOMPARE(fx->messages, QStringList{message});
        QCOMPARE(viewer("VDocument1")->documentKind(), DocumentKind::Png);
        // The viewer must not be left showing its busy sign when no document follows.
        QVERIFY(!viewer("VDocument1")->isBusy());
    }

    // The apostrophe would end a text literal early if the number were pasted into the SQL; the
    // document is found only when the number is taken as it is.
    void machineNumberWithQuote_isFoundLiterally()
    {
        fx = std::make_unique<MainWindowFixture>();
        fx->addRunningMachine(QStringLiteral("C'05"), QStringLiteral("FA-7"));
        // Has no WHERE, so it fills every row of INFO and the quoted number need not be written
        // into this statement.
        fx->execMde(QStringLiteral("UPDATE INFO SET BinaerDatei = ?"), {makePng()});
        fx->writeMachineFile("C'05\r\n");
        w = fx->createWindow();
        w->FormCreate();
        QVERIFY(fx->waitIdle());
        tapHeader(w, QStringLiteral("TabItem2"));
        QVERIFY(fx->waitIdle());
        QVERIFY(fx->messages.isEmpty());
        QTRY_COMPARE(viewer("VDocument1")->documentKind(), DocumentKind::Png);
    }

    void unsupportedDocument_emptiesTheViewerAndShowsTheError_data()
    {
        QTest::addColumn<QVariant>("content");
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end: 6 for the signature and 4 after it.
        QTest::newRow("GIF") << QVariant(QByteArray("GIF89a\x01\x00\x01\x00", 10));
        QTest::newRow("empty") << QVariant(QByteArray(""));
        QTest::newRow("NULL") << QVariant(QMetaType(QMetaType::QByteArray));
    }
    void unsupportedDocument_emptiesTheViewerAndShowsTheError()
    {
        QFETCH(QVariant, content);
        start();
        // Unlike an unknown machine, a row without a usable document does clear the viewer, so it
        // must hold one first.
        viewer("VDocument2")->loadFromBytes(makePng());
        QTRY_VERIFY(viewer("VDocument2")->hasDocument());
        fx->execMde(QStringLiteral("UPDATE INFO SET Binaerpdf = ? WHERE Maschinen_Nr = 'C05'"), {content});
        tapHeader(w, QStringLiteral("TabItem3"));
        QVERIFY(fx->waitIdle());
        QCOMPARE(fx->messages, QStringList{QStringLiteral("Unsupported input document")});
        QVERIFY(!viewer("VDocument2")->hasDocument());
        QCOMPARE(viewer("VDocument2")->pageCount(), 0);
    }

    void notConnected_leavesTheViewerAndTheTimerAlone()
    {
        // The fixture for a terminal without a database connection; the machine file is still
        // there, so the machine number is not what is missing.
        fx = std::make_unique<MainWindowFixture>(false, false);
        fx->writeMachineFile("C05\r\n");
        w = fx->createWindow();
        w->FormCreate();
        QVERIFY(fx->waitIdle());
        viewer("VDocument1")->loadFromBytes(makePng());
        QTRY_VERIFY(viewer("VDocument1")->hasDocument());
        // The counter is compared before and after the tap, since starting the window may have
        // counted attempts of its own.
        const int before = VCounter;
        tapHeader(w, QStringLiteral("TabItem2"));
        QVERIFY(fx->waitIdle());
        QCOMPARE(VCounter, before + 1); // one more connection attempt
        QVERIFY(fx->messages.isEmpty());
        QCOMPARE(viewer("VDocument1")->documentKind(), DocumentKind::Png);
        QVERIFY(!w->Timer1->isActive());
    }

    void databaseError_isShownAndTheProgramGoesOn()
    {
        start();
        // Makes the query fail while the connection itself stays good.
        fx->execMde(QStringLiteral("ALTER TABLE INFO RENAME TO INFO_ALT"));
        tapHeader(w, QStringLiteral("TabItem2"));
        QVERIFY(fx->waitIdle());
        // Only the number of messages is checked, as the text comes from the database.
        QCOMPARE(fx->messages.size(), 1);
        QVERIFY(!w->Timer1->isActive());
        QVERIFY(!viewer("VDocument1")->isBusy());
    }

    void resultForATabLeftMeanwhile_isDropped()
    {
        start();
        fx->execMde(QStringLiteral("UPDATE INFO SET BinaerDatei = ? WHERE Maschinen_Nr = 'C05'"), {makePdf()});
        tapHeader(w, QStringLiteral("TabItem2"));
        // tapHeader() returns before the document is there, and the viewer is busy from the tap
        // on. That gap is what the next tap falls into.
        QVERIFY(viewer("VDocument1")->isBusy());
        // The worker taps on before the document arrives.
        tapHeader(w, QStringLiteral("TabItem1"));
        QVERIFY(fx->waitIdle());
        QVERIFY(!viewer("VDocument1")->hasDocument());
        QVERIFY(!viewer("VDocument1")->isBusy());
        // The dashboard's handler started the timer, and the late result of the article tab did
        // not stop it again.
        QVERIFY(w->Timer1->isActive());
    }
};

QUENLO_TEST_MAIN(DocumentTabsTest)
#include "tst_documenttabs.moc"
