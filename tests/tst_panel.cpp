// The terminal on a touch panel at the machine: the kiosk window, finger-sized message boxes,
// the selection list under a finger, the order bar with no order, and the zoomed dashboard.
#include "app/globalvars.h"
#include "app/messages.h"
#include "elements/dialogframe.h"
#include "elements/markupbutton.h"
#include "elements/rectelement.h"
#include "elements/scaledpage.h"
#include "machine_select/entrylist.h"
#include "main_window/kiosk.h"
#include "main_window/layout.h"
#include "main_window/maximise.h"
#include "main_window/messagebox.h"
#include "main_window/ttabbedform.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextLayout>
#include <QWindow>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

using quenlo::testing::MainWindowFixture;

// Each test builds its own widgets, but the override cursor and the touch device belong to the
// whole process. Qt Test runs the slots in the order they are declared here, and the cursor test
// first asserts that there is no touch screen. It therefore has to stay ahead of the list test,
// which may register one.
class TestPanel : public QObject
{
    Q_OBJECT

private slots:
    void kiosk_fillsThePrimaryScreenFrameless();
    void kiosk_refusesACloseFromOutside();
    void kiosk_hidesTheCursorOnlyWithATouchScreen();
    void messageBox_isFingerSized_data();
    void messageBox_isFingerSized();
    void entryList_wideScrollBarAndDragByFinger();
    void orderBar_noOrderTextReadsOnRed();
    void zoomFill_scalesTheDashboardToTheFullWidth();
    void messageBox_framedOverItsDimmedWindow_data();
    void messageBox_framedOverItsDimmedWindow();
    void maximise_unhonouredRequest_data();
    void maximise_unhonouredRequest();
    void maximise_windowTakesTheAvailableGeometryItself();

private:
    // Null until a test needs a finger. The cursor test creates the device, and the list test
    // reuses it or, when it is run on its own, creates one itself.
    QPointingDevice *m_touch = nullptr;
};

void TestPanel::kiosk_fillsThePrimaryScreenFrameless()
{
    QWidget window;
    window.resize(657, 690);
    quenlo::showAsKiosk(&window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window.isFullScreen());
    // The comparison is with geometry(), not availableGeometry(): a kiosk window also covers the
    // area a desktop panel would reserve.
    QCOMPARE(window.geometry(), QGuiApplication::primaryScreen()->geometry());
}

void TestPanel::kiosk_refusesACloseFromOutside()
{
    QWidget window;
    quenlo::showAsKiosk(&window);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The window system's close (a title bar's button, a compositor's gesture) arrives as a
    // spontaneous close event.
    QCloseEvent fromOutside;
    // A freshly built QCloseEvent is not spontaneous and would look like the program's own
    // close(). This helper from QtTest sets the flag that tells the two apart.
    QSpontaneKeyEvent::setSpontaneous(&fromOutside);
    // Handed over as the event loop does; sendEvent would clear the flag.
    qApp->notify(&window, &fromOutside);
    // Events start out accepted, so a cleared flag proves that something on the way refused the
    // close, not merely that nobody handled it.
    QVERIFY(!fromOutside.isAccepted());
    QVERIFY(window.isVisible());
    // The program's own close still works.
    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
}

void TestPanel::kiosk_hidesTheCursorOnlyWithATouchScreen()
{
    // Override cursors form a stack, so a single restore might uncover another one. It has to be
    // empty for the check below, that no cursor is set, to mean anything.
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
    {
        // A precondition of the run: with a touch screen already known to Qt, the first half of
        // this test cannot be shown. The inner block also destroys its window before the second
        // one opens.
        QVERIFY(!quenlo::hasTouchScreen());
        QWidget window;
        quenlo::showAsKiosk(&window);
        QVERIFY(!QGuiApplication::overrideCursor());
    }
    // Registering a device is what makes hasTouchScreen() change its answer. The device stays
    // registered for the tests that follow.
    m_touch = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    QVERIFY(quenlo::hasTouchScreen());
    QWidget window;
    quenlo::showAsKiosk(&window);
    QVERIFY(QGuiApplication::overrideCursor());
    QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    // The blank cursor is process-wide and would outlive the window, so it is taken off the stack
    // here.
    QGuiApplication::restoreOverrideCursor();
}

void TestPanel::messageBox_isFingerSized_data()
{
    QTest::addColumn<QString>("text");
    // What the label must hold. The blank before a "!" becomes U+00A0, a no-break space, so a line
    // can't be broken between the word and its mark.
    QTest::addColumn<QString>("shown");
    QTest::newRow("not found") << QStringLiteral("Falscher Code / Mitarbeiter nicht gefunden !")
                               << QStringLiteral("Falscher Code / Mitarbeiter nicht gefunden\u00A0!");
    QTest::newRow("two marks") << QStringLiteral("ACHTUNG ! Bitte Verbindung zur Datenbank prüfen !")
                               << QStringLiteral("ACHTUNG\u00A0! Bitte Verbindung zur Datenbank prüfen\u00A0!");
    QTest::newRow("no mark, mark-up shown as it is") << QStringLiteral("Daten für <b>C05</b>")
                                                     << QStringLiteral("Daten für <b>C05</b>");
}

void TestPanel::messageBox_isFingerSized()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    // The text conversion is checked alone first, then again through the label, so a failure shows
    // which of the two went wrong.
    QCOMPARE(quenlo::messageBoxText(text), shown);
    const auto box = quenlo::createMessageBox(text);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));

    QAbstractButton *ok = box->button(QMessageBox::Ok);
    QVERIFY(ok);
    QVERIFY2(ok->height() >= 60, qPrintable(QString::number(ok->height())));
    QVERIFY(ok->width() >= 120);
    // Qt gives the text label of a QMessageBox this object name; there is no public accessor for
    // it.
    QLabel *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    QVERIFY(label);
    QCOMPARE(label->text(), shown);
    // Plain text is what makes the row with the <b> tag appear literally, since a label left to
    // detect the format would render it bold.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // QFontInfo reports the size really used. QFont::pixelSize() gives -1 when the font was set in
    // points.
    QVERIFY(QFontInfo(label->font()).pixelSize() >= 20);
    // The "!" never starts a line of its own: every line that holds it holds its word too.
    QTextLayout layout(label->text(), label->font());
    // The label doesn't reveal where it broke its lines, so the same text is laid out again with
    // its font and its content width. createLine() returns an invalid line once the text is used
    // up, which ends the loop.
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
        line.setLineWidth(label->contentsRect().width());
    layout.endLayout();
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        // trimmed() also strips U+00A0, so a line holding only the no-break space and the mark
        // would still be reduced to "!" and caught.
        const QString part = label->text().mid(line.textStart(), line.textLength()).trimmed();
        QVERIFY2(part != QStringLiteral("!"), qPrintable(part));
    }
}

void TestPanel::entryList_wideScrollBarAndDragByFinger()
{
    quenlo::EntryList list;
    list.resize(208, 216);
    // Thirty entries, C00 to C29, are far more than 216 px can show, so a scroll bar is needed.
    // The number is padded to two digits.
    for (int i = 0; i < 30; ++i)
        list.addEntry(QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Drehen"));
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QScrollBar *bar = list.view()->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible());
    QVERIFY2(bar->width() >= 40, qPrintable(QString::number(bar->width())));
    list.setScale(2.0);
    // Polled, not read once, because the new width may only arrive with a later layout pass.
    QTRY_VERIFY(bar->width() >= 48);

    // A finger dragged upwards scrolls the list; it runs on after the finger leaves.
    if (!m_touch)
        m_touch = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    QWidget *viewport = list.view()->viewport();
    QCOMPARE(bar->value(), 0);
    // The finger goes down 10 px above the lower edge and moves up ten times by 15 px, 150 px in
    // all, which leaves room for the whole drag inside the viewport.
    QPoint p(viewport->width() / 2, viewport->height() - 10);
    QTest::touchEvent(viewport, m_touch).press(0, p, viewport);
    for (int step = 0; step < 10; ++step) {
        // The pauses spread the moves over time, so the drag has a speed at release. Without one
        // the list would have nothing to run on with.
        QTest::qWait(10);
        p.ry() -= 15;
        QTest::touchEvent(viewport, m_touch).move(0, p, viewport);
    }
    QTest::touchEvent(viewport, m_touch).release(0, p, viewport);
    // Read directly after the release, before the event loop can move the list further. The last
    // check then needs a larger value, which only the after-run can produce.
    const int atRelease = bar->value();
    QVERIFY2(atRelease > 0, "the drag did not scroll");
    QTRY_VERIFY(bar->value() > atRelease);
}

void TestPanel::orderBar_noOrderTextReadsOnRed()
{
    MainWindowFixture fx;
    fx.writeMachineFile("C05\r\n");
    // Order number "1" stands for no order, which is why the button further down reads "kein
    // Auftrag !".
    fx.addRunningMachine(QStringLiteral("C05"), QStringLiteral("1"));
    TTabbedForm *form = fx.createWindow();
    form->resize(1080, 1920);
    // Connected before FormCreate(), so a signal sent during that call would be counted too.
    QSignalSpy done(form, &TTabbedForm::formCreateFinished);
    form->FormCreate();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QTRY_COMPARE(done.count(), 1);

    auto *button = form->element<quenlo::MarkupButton>(quenlo::el::TMSFNCButton1);
    auto *bar = form->element<quenlo::RectElement>(quenlo::el::FA_Back);
    QCOMPARE(button->plainText(), QStringLiteral("kein Auftrag !"));
    QCOMPARE(bar->fill(), 0xFFFF0000u);
    // The bar still lies above the button.
    const QObjectList order = bar->parent()->children();
    // A parent's child list is also the stacking order, with later children on top.
    QVERIFY(order.indexOf(bar) > order.indexOf(button));

    QWidget *page = bar->parentWidget();
    // The page is grabbed, not the bar, so the picture holds both widgets as they overlap. Three
    // pixels are cut from each side to keep the edges out of the count.
    const QImage image = page->grab(bar->geometry().adjusted(3, 3, -3, -3)).toImage();
    int ink = 0, red = 0;
    // Starting values outside the image on the opposite sides: the first ink pixel sets both. The
    // ink count is checked before they are used, so they are never read unset.
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Ink is dark in red and in green. The pure red ground has a red value of 255 and
            // can't match, while blended pixels at the letter edges may count as neither ink nor
            // ground.
            if (qRed(p) < 100 && qGreen(p) < 100) {
                ++ink;
                left = qMin(left, x);
                right = qMax(right, x);
            }
            red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
        }
    }
    QVERIFY2(ink > 300, qPrintable(QString::number(ink)));
    QVERIFY(red > image.width() * image.height() / 2);
    // Centred like the button's own caption, about 190 px wide at size 28.
    QVERIFY(qAbs((left + right) / 2 - image.width() / 2) < 20);
    QVERIFY(right - left > 120);
}

void TestPanel::zoomFill_scalesTheDashboardToTheFullWidth()
{
    QWidget window;
    QTabWidget *tabs = quenlo::buildMainWindowLayout(&window, quenlo::DeviceLayout::Tablet);
    window.resize(1080, 1920);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *page = qobject_cast<quenlo::ScaledPage *>(tabs->widget(0));
    QVERIFY(page);
    QCOMPARE(page->scale(), 1.0);

    quenlo::fillDashboardWidth(tabs);
    // For the 657 px design width used in these tests, 1080 / 657 is about 1.64, well inside this
    // range.
    QVERIFY(page->scale() > 1.55 && page->scale() < 1.7);
    // The occupied column now spans nearly the width, and all of it, the freshness mark
    // included, stays on the page.
    QWidget *button = page->findChild<QWidget *>(quenlo::el::TMSFNCButton1);
    // Less than 60 px may remain free at the left here, and on the right in the next check.
    QVERIFY(button->x() < 60);
    QVERIFY(button->geometry().right() > page->width() - 60);
    QVERIFY(page->rect().contains(page->findChild<QWidget *>(quenlo::el::Freshness)->geometry()));
}

namespace {

// How far apart two colours are, summed over the channels.
int colourDistance(QRgb a, QRgb b)
{
    // Alpha is left out. The result runs from 0 to 765; pure red against white gives 0 + 255 + 255
    // = 510.
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
}

} // namespace

// Lets the enum travel through a test data column. It has to stand before the first addColumn or
// QFETCH that uses the type.
Q_DECLARE_METATYPE(quenlo::DeviceLayout)

void TestPanel::messageBox_framedOverItsDimmedWindow_data()
{
    QTest::addColumn<quenlo::DeviceLayout>("layout");
    QTest::addColumn<bool>("fill");
    QTest::newRow("tablet") << quenlo::DeviceLayout::Tablet << false;
    QTest::newRow("tablet, fill zoom") << quenlo::DeviceLayout::Tablet << true;
    QTest::newRow("desktop") << quenlo::DeviceLayout::Desktop << false;
    QTest::newRow("base") << quenlo::DeviceLayout::Base << false;
}

void TestPanel::messageBox_framedOverItsDimmedWindow()
{
    QFETCH(quenlo::DeviceLayout, layout);
    QFETCH(bool, fill);
    QWidget window;
    QTabWidget *tabs = quenlo::buildMainWindowLayout(&window, layout);
    // The zoom is set before the window has its size, so the page must still fit after the resize
    // that follows.
    if (fill)
        quenlo::fillDashboardWidth(tabs);
    window.resize(quenlo::layoutClientSize(layout));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint corner(4, window.height() - 4); // away from the box in every view
    // Taken before any box exists; the dimmed and the restored window are both measured against
    // this pixel.
    const QRgb plain = window.grab().toImage().pixel(corner);

    const QString text = QStringLiteral("Falscher Code / Mitarbeiter nicht gefunden !");
    // A box without a parent gives the reference size. It has to be shown, as the size is settled
    // only then, and it is destroyed when the lambda returns, before the framed box is made.
    const QSize parentlessSize = [&text]() {
        const auto alone = quenlo::createMessageBox(text);
        alone->show();
        return alone->size();
    }();
    auto box = quenlo::createMessageBox(text, &window);
    // A QPointer turns null when its object is deleted, which is how the last check sees the
    // backdrop go. Creating the box already creates the backdrop, still hidden.
    QPointer<quenlo::DialogBackdrop> backdrop = window.findChild<quenlo::DialogBackdrop *>();
    QVERIFY(backdrop);
    QVERIFY(!backdrop->isVisible());
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));

    // The box keeps its size and texts; the frame lies inside its edge, clear of the text
    // and the button.
    QCOMPARE(box->size(), parentlessSize);
    const QRect inner = box->rect().adjusted(quenlo::kDialogFrameWidth, quenlo::kDialogFrameWidth,
                                             -quenlo::kDialogFrameWidth, -quenlo::kDialogFrameWidth);
    // The casts give both pointers one type, as the braced list requires. mapTo() translates
    // through any nesting, whereas geometry() would be relative to the direct parent only.
    for (const QWidget *part : {static_cast<QWidget *>(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))),
                                static_cast<QWidget *>(box->button(QMessageBox::Ok))})
        QVERIFY(inner.contains(QRect(part->mapTo(box.get(), QPoint(0, 0)), part->size())));
    QCOMPARE(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->text(), quenlo::messageBoxText(text));
    const QImage face = box->grab().toImage();
    const QRgb grey = box->palette().color(QPalette::Window).rgb();
    // Row 6 from the top already has to be past the frame, so a frame grown to that depth fails
    // here.
    QCOMPARE(face.pixel(face.width() / 2, 6), grey); // just inside the frame: the box's own grey
    // The middle of each edge and one point next to a corner must all carry the frame. A summed
    // difference above 150 keeps slight shading from passing as one.
    for (const QPoint p : {QPoint(0, face.height() / 2), QPoint(face.width() - 1, face.height() / 2),
                           QPoint(face.width() / 2, 0), QPoint(face.width() / 2, face.height() - 1), QPoint(1, 1)})
        QVERIFY2(colourDistance(face.pixel(p), grey) > 150, qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));

    // The window behind it is dimmed, all of it, above everything it holds.
    QTRY_VERIFY(backdrop->isVisible());
    QCOMPARE(backdrop->veil(), quenlo::DialogBackdrop::Veil::Dim);
    QCOMPARE(backdrop->geometry(), window.rect());
    QCOMPARE(window.children().last(), backdrop.data());
    const QRgb dimmed = window.grab().toImage().pixel(corner);
    // The margin of 30 grey levels keeps rounding in the drawing from being taken for a dimmed
    // window.
    QVERIFY2(qGray(dimmed) + 30 < qGray(plain), qPrintable(QStringLiteral("%1 / %2").arg(qGray(dimmed)).arg(qGray(plain))));

    // Answered: the window is as before; the box gone, its backdrop goes too.
    box->accept();
    QTRY_VERIFY(!backdrop->isVisible());
    QCOMPARE(window.grab().toImage().pixel(corner), plain);
    // accept() only hides the box. Destroying it is what releases the backdrop, possibly through a
    // deferred delete, hence the polling below.
    box.reset();
    QTRY_VERIFY(!backdrop);
}

void TestPanel::maximise_unhonouredRequest_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("placed"); // null: left as it is
    const QRect portrait(0, 0, 1080, 1920);
    QTest::newRow("no window manager: design size in the corner") << QRect(0, 0, 657, 690) << portrait << portrait;
    QTest::newRow("landscape screen") << QRect(0, 0, 657, 690) << QRect(0, 0, 1920, 1080) << QRect(0, 0, 1920, 1080);
    // One full dimension isn't enough: 1080 of 1080 wide but 690 of 1920 high still counts as not
    // maximised.
    QTest::newRow("full width, not full height") << QRect(0, 0, 1080, 690) << portrait << portrait;
    QTest::newRow("maximised") << portrait << portrait << QRect();
    QTest::newRow("maximised below a panel") << QRect(0, 40, 1920, 1040) << QRect(0, 40, 1920, 1040) << QRect();
    // The frame reaches from -5 to 1085 across and from -30 to 1925 down, so it covers the screen
    // on all sides and is left alone.
    QTest::newRow("larger than the screen") << QRect(-5, -30, 1090, 1955) << portrait << QRect();
    QTest::newRow("no screen size") << QRect(0, 0, 657, 690) << QRect() << QRect();
}

void TestPanel::maximise_unhonouredRequest()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QRect, placed);
    // An empty optional becomes a null QRect, which matches the null in the "placed" column.
    QCOMPARE(quenlo::unhonouredMaximise(frame, available).value_or(QRect()), placed);
}

void TestPanel::maximise_windowTakesTheAvailableGeometryItself()
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // On a screen no larger than the window there would be nothing left to take, and the first
    // call below could not return true.
    QVERIFY(available.width() > 657 && available.height() > 690);

    // Shown as a window with no manager shows a maximise request: at its own size.
    QWidget window;
    window.resize(657, 690);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), QSize(657, 690));
    QVERIFY(quenlo::takeAvailableGeometryIfUnhonoured(&window));
    QCOMPARE(window.geometry(), available);
    // The second call finds the window already filling the space and reports that it did nothing,
    // so repeating it does no harm.
    QVERIFY(!quenlo::takeAvailableGeometryIfUnhonoured(&window));

    // The way the terminal opens its window ends there too.
    QWidget terminal;
    terminal.resize(657, 690);
    quenlo::showMaximizedEverywhere(&terminal);
    QVERIFY(QTest::qWaitForWindowExposed(&terminal));
    QTRY_COMPARE(terminal.frameGeometry(), available);
    // Setting the geometry by hand must not lose the maximised state that was asked for.
    QVERIFY(terminal.isMaximized());
}

QUENLO_TEST_MAIN(TestPanel)
#include "tst_panel.moc"
