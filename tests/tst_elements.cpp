// The screen element kinds: caption mark-up, taps by mouse and finger, painting of fills,
// outlines, lines, pictures and text alignment, and the uniform scaling of a page.
#include "elements/drawabletext.h"
#include "elements/lineelement.h"
#include "elements/markupbutton.h"
#include "elements/pictureelement.h"
#include "elements/pinkeypad.h"
#include "elements/rectelement.h"
#include "elements/scaledpage.h"
#include "elements/textelement.h"
#include "support/test_main.h"

#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtTest/qtesttouch.h>

using namespace quenlo;

// Lets a list of runs be a column of a test table, which stores its values as meta types. It
// stands outside the namespaces because the macro specialises a template of Qt's.
Q_DECLARE_METATYPE(QList<quenlo::MarkupRun>)

namespace {

// A line edit and a keypad that types into it, in a window of their own.
class KeypadWindow : public QWidget
{
public:
    // Both children exist by the time this body runs, since default member initialisers come
    // before it, although they are written further down.
    KeypadWindow()
    {
        resize(600, 700);
        pad->setGeometry(QRect(QPoint(10, 80), PinKeypad::designSize()));
        pad->setTarget(edit);
    }

    // Both children belong to the window as their parent, which deletes them. The pointers are
    // const, so they can't be turned to other widgets.
    QLineEdit *const edit = new QLineEdit(this);
    PinKeypad *const pad = new PinKeypad(this);
};

// The rows of an image that hold a dark pixel (text ink), first and last; -1 when none.
std::pair<int, int> inkRows(const QImage &image)
{
    // The inner loop leaves a row at its first dark pixel. `first` is set once, while `last` moves
    // down with each row that has ink.
    int first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 100) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

// What a widget looks like on screen, its parent's background included.
QImage onScreen(QWidget *widget)
{
    // The geometry is in the parent's coordinates, which is what grabbing from the parent needs.
    // The widget must therefore have a parent.
    return widget->parentWidget()->grab(widget->geometry()).toImage();
}

} // namespace

// The class has no fields: each test builds its own widgets, so the tests don't depend on their
// order. The one thing kept between rows is the touch device in button_emitsClicked().
class TestElements : public QObject
{
    Q_OBJECT

private slots:
    void controlCharactersNeverDrawn_data();
    void controlCharactersNeverDrawn();
    void markupRuns_data();
    void markupRuns();
    void plainCaption_isShownLiterally();
    void button_emitsClicked_data();
    void button_emitsClicked();
    void rect_paintsFillAndOutline_data();
    void rect_paintsFillAndOutline();
    void rect_outlineStaysVisibleWhenScaledDown();
    void text_verticalAlignmentMovesText_data();
    void text_verticalAlignmentMovesText();
    void text_crLfBreaksLines();
    void line_thickLineIsNotClippedToItsBox();
    void picture_keepsProportions_data();
    void picture_keepsProportions();
    void picture_missingFileLeavesBoxEmpty();
    void picture_renderingCopiedPixelForPixel_data();
    void picture_renderingCopiedPixelForPixel();
    void picture_picksTheNextLargerRendering_data();
    void picture_picksTheNextLargerRendering();
    void page_scalesUniformly_data();
    void page_scalesUniformly();
    void page_scalesFontsOfOtherWidgetsWithoutCompounding();
    void orderBar_showsTheCaptionOfTheButtonBelow_data();
    void orderBar_showsTheCaptionOfTheButtonBelow();
    void keypad_keysAreFingerSized();
    void keypad_typesLikeAKeyboard_data();
    void keypad_typesLikeAKeyboard();
    void keypad_disabledOrSlidOffIgnoresTaps();
    void keypad_leavesTheFocusOnTheEdit();
};

// Control characters are removed one by one, and what is printable around them stays.
void TestElements::controlCharactersNeverDrawn_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("drawn");
    QTest::newRow("plain") << QStringLiteral("FA-100 Welle Ø20") << QStringLiteral("FA-100 Welle Ø20");
    // Only the escape character goes. The rest of the sequence, "[2J", is ordinary text and
    // remains visible.
    QTest::newRow("escape sequence") << QStringLiteral("C05\x1B[2J") << QStringLiteral("C05[2J");
    QTest::newRow("NUL inside") << QString(QStringLiteral("FA") + QChar(0) + QStringLiteral("100")) << QStringLiteral("FA100");
    QTest::newRow("tab, bell, delete") << QStringLiteral("A\tB\aC\x7F") << QStringLiteral("ABC");
    // 0x9B lies in the second control range, 0x80 to 0x9F, which a check for codes below 0x20
    // would miss.
    QTest::newRow("C1 control") << QString(QStringLiteral("A") + QChar(0x9B) + QStringLiteral("B")) << QStringLiteral("AB");
    QTest::newRow("line break kept") << QStringLiteral("Zeile 1\nZeile 2") << QStringLiteral("Zeile 1\nZeile 2");
    QTest::newRow("CR LF kept") << QStringLiteral("Zeile 1\r\nZeile 2") << QStringLiteral("Zeile 1\r\nZeile 2");
    // A carriage return survives only as part of CR LF, as the row before shows; alone it is
    // dropped like other control characters.
    QTest::newRow("lone CR") << QStringLiteral("A\rB") << QStringLiteral("AB");
}

void TestElements::controlCharactersNeverDrawn()
{
    QFETCH(QString, stored);
    QFETCH(QString, drawn);
    QCOMPARE(drawableText(stored), drawn);
    TextElement text;
    text.setText(stored);
    QCOMPARE(text.text(), drawn);
    MarkupButton button;
    button.setPlainCaption(stored);
    QCOMPARE(button.plainText(), drawn);
    button.setMarkup(stored);
    // Checked more loosely than the plain caption, because setMarkup() also interprets its text:
    // CR LF, for one, comes out as a single line feed there.
    QVERIFY(!button.plainText().contains(QChar(0x1B)) && !button.plainText().contains(QChar(0)));
}

// A run is its text, its font size and whether it is bold. Where no tag says otherwise, the
// expected runs carry the 14 and the not bold that markupRuns() passes to the parser.
void TestElements::markupRuns_data()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QList<MarkupRun>>("firstLine");

    using Runs = QList<MarkupRun>;
    QTest::newRow("order button") << QStringLiteral("<font size=\"28\"><b>F03-0006112</b></font>")
                                  << QStringLiteral("F03-0006112") << Runs{{QStringLiteral("F03-0006112"), 28, true}};
    // Closing both tags brings back size 14 and normal weight for the rest of the line. The space
    // stays with the second run.
    QTest::newRow("upper-case tags, text after the font")
        << QStringLiteral("<FONT SIZE=\"20\"><B>Max</B></FONT> Mustermann") << QStringLiteral("Max Mustermann")
        << Runs{{QStringLiteral("Max"), 20, true}, {QStringLiteral(" Mustermann"), 14, false}};
    // Sizes nest: 10, then 30 inside, then 10 again after the inner closing tag. Going back to the
    // default would give 14 for "c". The attribute is read without quotes and with single ones
    // too.
    QTest::newRow("nested font returns to the outer size")
        << QStringLiteral("<font size=10>a<font size='30'>b</font>c</font>") << QStringLiteral("abc")
        << Runs{{QStringLiteral("a"), 10, false}, {QStringLiteral("b"), 30, false}, {QStringLiteral("c"), 10, false}};
    // Covers named, decimal and hexadecimal entities: 246 is U+00F6, and x20AC is U+20AC. Decoded
    // brackets are text and must not be read as a tag.
    QTest::newRow("entities") << QStringLiteral("<b>A &amp; B &lt;C&gt; &#246;&#x20AC;</b>")
                              << QStringLiteral("A & B <C> \u00F6\u20AC")
                              << Runs{{QStringLiteral("A & B <C> \u00F6\u20AC"), 14, true}};
    // An unknown tag vanishes but its content stays. An unknown entity, or one without its
    // semicolon, is kept as typed. Nothing changes the style, so it all forms one run.
    QTest::newRow("unknown entity and tag kept or dropped")
        << QStringLiteral("<i>R&D;</i> &bogus") << QStringLiteral("R&D; &bogus")
        << Runs{{QStringLiteral("R&D; &bogus"), 14, false}};
    QTest::newRow("lone angle bracket stays") << QStringLiteral("1 < 2") << QStringLiteral("1 < 2")
                                              << Runs{{QStringLiteral("1 < 2"), 14, false}};
    // A <br> and a CR LF each end a line and each give one "\n" in the plain text. The first line
    // holds only the bold run.
    QTest::newRow("line breaks") << QStringLiteral("<b>C05</b><br>Halle 2\r\nOst") << QStringLiteral("C05\nHalle 2\nOst")
                                 << Runs{{QStringLiteral("C05"), 14, true}};
    QTest::newRow("empty") << QString() << QString() << Runs{};
}

void TestElements::markupRuns()
{
    QFETCH(QString, markup);
    QFETCH(QString, plain);
    QFETCH(QList<MarkupRun>, firstLine);

    const QList<MarkupLine> lines = parseMarkup(markup, 14, false);
    // value(0) gives an empty line when the list is empty, so the row with empty mark-up needs no
    // case of its own; lines[0] would assert there.
    QCOMPARE(lines.value(0), firstLine);
    QCOMPARE(markupPlainText(markup), plain);

    MarkupButton button;
    button.setMarkup(markup);
    QCOMPARE(button.plainText(), plain);
    QCOMPARE(button.markup(), markup);
    QVERIFY(!button.hasPlainCaption());
}

// A plain caption replaces earlier mark-up and is not parsed: the tags and the entity stay as
// characters, and the size comes from setFontSize(), not from the 99 in the text. The run is
// expected to be bold without any tag asking for it.
void TestElements::plainCaption_isShownLiterally()
{
    MarkupButton button;
    button.setFontSize(28);
    button.setMarkup(QStringLiteral("<b>old</b>"));
    const QString caption = QStringLiteral("<b>C05</b> &amp; <font size=\"99\">");
    button.setPlainCaption(caption);

    QVERIFY(button.hasPlainCaption());
    QCOMPARE(button.plainText(), caption);
    QVERIFY(button.markup().isEmpty());
    const QList<MarkupLine> lines = button.captionLines();
    QCOMPARE(lines.size(), 1);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(lines[0], (MarkupLine{{caption, 28, true}}));
}

void TestElements::button_emitsClicked_data()
{
    QTest::addColumn<bool>("byTouch");
    QTest::addColumn<bool>("throughLabel");
    QTest::newRow("mouse") << false << false;
    QTest::newRow("touch") << true << false;
    QTest::newRow("mouse on a label lying on the button") << false << true;
    QTest::newRow("touch on a label lying on the button") << true << true;
}

void TestElements::button_emitsClicked()
{
    QFETCH(bool, byTouch);
    QFETCH(bool, throughLabel);

    QWidget window;
    window.resize(400, 200);
    auto *button = new MarkupButton(&window);
    button->setGeometry(20, 20, 300, 120);
    button->setMarkup(QStringLiteral("<font size=\"20\"><b>Meister</b></font>"));
    auto *label = new TextElement(&window);
    label->setText(QStringLiteral("Teile"));
    label->setGeometry(100, 60, 120, 30);
    // The point tapped is the centre of the label, which lies within the button. With the label
    // hidden the same point hits the button directly; with it shown, the label must let the tap
    // through.
    label->setVisible(throughLabel);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QSignalSpy clicked(button, &QAbstractButton::clicked);
    const QPoint inWindow = label->geometry().center();
    if (byTouch) {
        // Static, so that the rows share one device instead of registering another for each touch
        // row.
        static QPointingDevice *finger = QTest::createTouchDevice();
        // The event is sent when the temporary sequence is destroyed at the end of the statement.
        // Press and release therefore arrive as two events, as from a real finger.
        QTest::touchEvent(&window, finger).press(0, inWindow, &window);
        QTest::touchEvent(&window, finger).release(0, inWindow, &window);
    } else {
        // Through the window, so that the widget under the point takes the click.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inWindow);
    }
    // Waits, as the click may arrive only once the event loop has run.
    QTRY_COMPARE(clicked.count(), 1);
}

// Colours are 0xAARRGGBB. The edge columns give the colour expected in the first and the last row
// of pixels, halfway across the box.
void TestElements::rect_paintsFillAndOutline_data()
{
    QTest::addColumn<Outline>("outline");
    QTest::addColumn<quint32>("fill");
    QTest::addColumn<quint32>("outlineColor");
    QTest::addColumn<QColor>("topEdge");
    QTest::addColumn<QColor>("bottomEdge");

    QTest::newRow("solid black") << Outline::Solid << 0xFF98FB98u << 0xFF000000u << QColor(Qt::black) << QColor(Qt::black);
    QTest::newRow("solid dark grey") << Outline::Solid << 0xFFE0E0E0u << 0xFFA9A9A9u << QColor(0xA9, 0xA9, 0xA9)
                                     << QColor(0xA9, 0xA9, 0xA9);
    // black at the top running to white at the bottom
    QTest::newRow("gradient") << Outline::Gradient << 0xFF00FF7Fu << 0xFF000000u << QColor(Qt::black)
                              << QColor(Qt::white);
    QTest::newRow("none") << Outline::None << 0xFFF08080u << 0xFF000000u << QColor(0xF0, 0x80, 0x80)
                          << QColor(0xF0, 0x80, 0x80);
}

void TestElements::rect_paintsFillAndOutline()
{
    QFETCH(Outline, outline);
    QFETCH(quint32, fill);
    QFETCH(quint32, outlineColor);
    QFETCH(QColor, topEdge);
    QFETCH(QColor, bottomEdge);

    QWidget host;
    host.resize(300, 200);
    auto *rect = new RectElement(&host);
    rect->setGeometry(10, 10, 153, 100);
    rect->setFill(fill);
    rect->setOutline(outline, outlineColor);
    const QImage image = onScreen(rect);

    // The tolerance is for the gradient: over 100 rows from black to white each row changes by
    // about 2.5, so the outermost rows need not be pure black or white. A step of 12 is about five
    // rows.
    const auto near = [](QColor actual, QColor expected) {
        return qAbs(actual.red() - expected.red()) <= 12 && qAbs(actual.green() - expected.green()) <= 12
               && qAbs(actual.blue() - expected.blue()) <= 12;
    };
    const int midX = image.width() / 2;
    // The fill is compared exactly; no outline may reach or tint the middle.
    QCOMPARE(image.pixelColor(midX, image.height() / 2), QColor::fromRgba(fill));
    QVERIFY2(near(image.pixelColor(midX, 0), topEdge), qPrintable(image.pixelColor(midX, 0).name()));
    QVERIFY2(near(image.pixelColor(midX, image.height() - 1), bottomEdge),
             qPrintable(image.pixelColor(midX, image.height() - 1).name()));
    QCOMPARE(rect->fill(), fill);
    QCOMPARE(rect->outline(), outline);
}

void TestElements::rect_outlineStaysVisibleWhenScaledDown()
{
    // The page is shown at 340 / 1000 = 0.34. An outline one design unit wide would cover about a
    // third of a pixel and blend into grey, yet both edges below must be fully black.
    ScaledPage page(QSize(1000, 1000));
    page.resize(340, 340);
    auto *rect = new RectElement(&page);
    rect->setFill(0xFFFFFFFF);
    page.place(rect, QRect(100, 100, 300, 300));
    // Guards the setup: without real shrinking the pixel checks would prove nothing.
    QVERIFY(page.scale() < 0.5);

    const QImage image = onScreen(rect);
    QCOMPARE(image.pixelColor(image.width() / 2, 0), QColor(Qt::black));
    QCOMPARE(image.pixelColor(0, image.height() / 2), QColor(Qt::black));
}

void TestElements::text_verticalAlignmentMovesText_data()
{
    QTest::addColumn<Qt::Alignment>("alignment");
    QTest::newRow("top") << Qt::Alignment(Qt::AlignTop);
    QTest::newRow("centre") << Qt::Alignment(Qt::AlignVCenter);
    QTest::newRow("bottom") << Qt::Alignment(Qt::AlignBottom);
}

void TestElements::text_verticalAlignmentMovesText()
{
    QFETCH(Qt::Alignment, alignment);

    QWidget host;
    host.resize(600, 300);
    // Gives inkRows() a light ground, so that only the text counts as dark.
    host.setStyleSheet(QStringLiteral("background: white"));
    auto *text = new TextElement(&host);
    text->setGeometry(0, 0, 497, 209);
    text->setFontSize(30);
    text->setText(QStringLiteral("100\r\nStörung"));
    text->setVerticalAlignment(alignment);
    QCOMPARE(text->verticalAlignment(), alignment);

    const auto [first, last] = inkRows(onScreen(text));
    // Needed before the arithmetic: without ink both rows are -1, which gives -1 above and 209
    // below, and the "top" case would pass with no text drawn.
    QVERIFY(first >= 0);
    const int height = text->height();
    const int above = first;
    // `last` is a row index, hence the extra 1: ink in row 208 of 209 leaves 0 rows below.
    const int below = height - 1 - last;
    if (alignment == Qt::AlignTop) {
        QVERIFY2(above < 12 && below > 100, qPrintable(QStringLiteral("%1 %2").arg(above).arg(below)));
    } else if (alignment == Qt::AlignBottom) {
        QVERIFY2(below < 16 && above > 100, qPrintable(QStringLiteral("%1 %2").arg(above).arg(below)));
    } else {
        // Centred text need not split the space evenly, since ascenders and descenders differ, so
        // the two gaps may be up to 15 pixels apart. The second condition rules out text that
        // fills the box.
        QVERIFY2(qAbs(above - below) < 16 && above > 40, qPrintable(QStringLiteral("%1 %2").arg(above).arg(below)));
    }
}

void TestElements::text_crLfBreaksLines()
{
    QWidget host;
    host.resize(600, 300);
    host.setStyleSheet(QStringLiteral("background: white"));
    auto *text = new TextElement(&host);
    text->setGeometry(0, 0, 497, 209);
    text->setFontSize(30);
    // The same words on one line serve as the measure, so the test needs no knowledge of the
    // font's height.
    text->setText(QStringLiteral("100 Störung"));
    const auto [oneFirst, oneLast] = inkRows(onScreen(text));
    text->setText(QStringLiteral("100\r\nStörung"));
    const auto [twoFirst, twoLast] = inkRows(onScreen(text));
    // A second line roughly doubles the height of the ink.
    QVERIFY2(twoLast - twoFirst > 1.6 * (oneLast - oneFirst),
             qPrintable(QStringLiteral("%1 vs %2").arg(twoLast - twoFirst).arg(oneLast - oneFirst)));
}

void TestElements::line_thickLineIsNotClippedToItsBox()
{
    // Design size and widget size are equal, so the scale is 1 and the pixels checked below are
    // design coordinates.
    ScaledPage page(QSize(200, 200));
    page.resize(200, 200);
    page.setStyleSheet(QStringLiteral("background: white"));
    auto *line = new LineElement(&page);
    line->setColor(0xFF90EE90);
    line->setThickness(10);
    line->setRoundedEnds(true);
    // The box covers x = 100 and y = 20 to 108. A bar 10 wide around its middle reaches from 95.5
    // to 105.5, so 96 and 104 lie inside and 110 outside. A round end adds up to 5 below the box,
    // which takes in y = 111.
    page.place(line, QRect(100, 20, 1, 89));

    const QImage image = page.grab().toImage();
    // 4 px beside the 1 px box is still inside the 10 px bar.
    QCOMPARE(image.pixelColor(96, 60), QColor(0x90, 0xEE, 0x90));
    QCOMPARE(image.pixelColor(104, 60), QColor(0x90, 0xEE, 0x90));
    QCOMPARE(image.pixelColor(110, 60), QColor(Qt::white));
    // rounded ends reach past the box's end
    QCOMPARE(image.pixelColor(100, 111), QColor(0x90, 0xEE, 0x90));
    // The recorded rectangle stays the one given to place(), however far the bar is painted beyond
    // it.
    QCOMPARE(line->property("designRect").toRect(), QRect(100, 20, 1, 89));
}

void TestElements::picture_keepsProportions_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("lightning") << QStringLiteral(":/pictures/lightning.svg");
    QTest::newRow("spanner") << QStringLiteral(":/pictures/spanner.svg");
    QTest::newRow("envelope") << QStringLiteral(":/pictures/envelope.svg");
}

void TestElements::picture_keepsProportions()
{
    QFETCH(QString, path);

    QWidget host;
    host.resize(300, 100);
    host.setStyleSheet(QStringLiteral("background: white"));
    auto *picture = new PictureElement(&host);
    picture->setGeometry(0, 0, 300, 100);
    QVERIFY(picture->setPicture(path));

    // A square picture in a 300 x 100 box: drawn 100 x 100 in the middle, nothing at the sides.
    const QImage image = onScreen(picture);
    // These starting values make a blank picture fail: 300 and -1 pass the first two conditions,
    // but their difference of -301 is not over 50.
    int inkLeft = image.width(), inkRight = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Any shade other than white counts, so soft edges are included and a picture
            // stretched to the sides can't slip through.
            if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                inkLeft = qMin(inkLeft, x);
                inkRight = qMax(inkRight, x);
            }
        }
    }
    QVERIFY2(inkLeft >= 100 && inkRight < 200 && inkRight - inkLeft > 50,
             qPrintable(QStringLiteral("%1..%2").arg(inkLeft).arg(inkRight)));
}

void TestElements::picture_missingFileLeavesBoxEmpty()
{
    // Has to come before the call that warns. It also makes the test fail if the warning never
    // appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("none\\.svg")));
    PictureElement missing;
    QVERIFY(!missing.setPicture(QStringLiteral(":/pictures/none.svg")));
    QVERIFY(!missing.hasPicture());
    // The path is remembered although loading failed.
    QCOMPARE(missing.picture(), QStringLiteral(":/pictures/none.svg"));
}

// Without Qt SVG the drawings come as PNGs rendered at the sizes the 1080 x 1920 view shows
// them (and twice those): in such a box each is copied unscaled, also when the box's centre
// falls on half a pixel.
void TestElements::picture_renderingCopiedPixelForPixel_data()
{
    QTest::addColumn<QString>("stem");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<qreal>("pixelRatio");
    QTest::addColumn<int>("rendering");

    // A square picture is as large as the box's shorter side times the pixel ratio: 89 here, 178
    // in the next row. The spare height of 9 puts the picture 4.5 pixels down, the half pixel
    // case.
    QTest::newRow("lightning on the dashboard") << QStringLiteral("lightning") << QSize(89, 98) << 1.0 << 89;
    QTest::newRow("lightning, high-DPI") << QStringLiteral("lightning") << QSize(89, 98) << 2.0 << 178;
    QTest::newRow("spanner on the dashboard") << QStringLiteral("spanner") << QSize(73, 82) << 1.0 << 73;
    QTest::newRow("spanner, high-DPI") << QStringLiteral("spanner") << QSize(73, 82) << 2.0 << 146;
    QTest::newRow("envelope on a help button") << QStringLiteral("envelope") << QSize(64, 64) << 1.0 << 64;
    QTest::newRow("envelope, high-DPI") << QStringLiteral("envelope") << QSize(64, 64) << 2.0 << 128;
}

void TestElements::picture_renderingCopiedPixelForPixel()
{
#ifndef QUENLO_PICTURES_PNG
    // The renderings are looked up only in a build that uses them, so elsewhere there is nothing
    // to compare.
    QSKIP("this build draws the pictures with Qt SVG (QUENLO_PICTURES=svg)");
#else
    QFETCH(QString, stem);
    QFETCH(QSize, box);
    QFETCH(qreal, pixelRatio);
    QFETCH(int, rendering);

    const QImage png(QStringLiteral(":/pictures/png/%1/%2.png").arg(stem).arg(rendering));
    QVERIFY2(!png.isNull(), "no rendering of that size in the resources");
    QCOMPARE(png.size(), QSize(rendering, rendering));

    const PictureSource source(QStringLiteral(":/pictures/%1.svg").arg(stem));
    QVERIFY(source.isValid());
    // The image is sized in device pixels, 178 x 196 for the 89 x 98 box at ratio 2. With the
    // ratio set on it, the painter below still works in the box's own units.
    QImage drawn((QSizeF(box) * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(pixelRatio);
    drawn.fill(Qt::white);
    {
        // The block ends the painter before the pixels are read.
        QPainter painter(&drawn);
        source.paint(&painter, QRectF(QPointF(0, 0), QSizeF(box)));
    }

    // The rendering over white, at the nearest whole pixel to the box's centre.
    QImage expected(drawn.size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        // `expected` has no pixel ratio set, so positions are device pixels and the PNG is drawn
        // one to one. qRound() takes halves up here: (98 - 89) / 2 = 4.5 becomes 5, and the source
        // must choose the same row.
        painter.drawImage(QPoint(qRound((expected.width() - rendering) / 2.0),
                                 qRound((expected.height() - rendering) / 2.0)),
                          png);
    }
    int worst = 0;
    QPoint where;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
            // The difference of a pixel is that of its worst colour channel. Alpha is left out, as
            // both images start from opaque white.
            const int difference = qMax(qMax(qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b))),
                                        qAbs(qBlue(a) - qBlue(b)));
            if (difference > worst) {
                worst = difference;
                where = QPoint(x, y);
            }
        }
    }
    // Rounding in the painter's blend may move a channel by one or two; resampling moves edges
    // by far more.
    QVERIFY2(worst <= 2, qPrintable(QStringLiteral("off by %1 at %2,%3").arg(worst).arg(where.x()).arg(where.y())));
#endif
}

// The longer side decides, rounded to whole pixels, and the smallest rendering at least that large
// is taken. Scaling down keeps detail that scaling up could not bring back.
void TestElements::picture_picksTheNextLargerRendering_data()
{
    QTest::addColumn<QSizeF>("devicePixels");
    QTest::addColumn<int>("rendering");

    // The lightning is rendered at 64, 73, 89, 128, 146 and 178 pixels.
    QTest::newRow("smaller than any") << QSizeF(20, 20) << 64;
    QTest::newRow("exactly one") << QSizeF(73, 73) << 73;
    // 73.4 counts as 73. Going on to 89 would resample a picture that could be copied as it is.
    QTest::newRow("a fraction over one") << QSizeF(73.4, 73.4) << 73;
    QTest::newRow("one pixel over one") << QSizeF(74, 74) << 89;
    QTest::newRow("between, scaled down") << QSizeF(100, 100) << 128;
    // The longer side is 140, and 128 is too small for it, so 146 is used; the 60 plays no part.
    QTest::newRow("the taller side decides") << QSizeF(60, 140) << 146;
    QTest::newRow("larger than any: the largest") << QSizeF(400, 400) << 178;
}

void TestElements::picture_picksTheNextLargerRendering()
{
#ifndef QUENLO_PICTURES_PNG
    QSKIP("this build draws the pictures with Qt SVG (QUENLO_PICTURES=svg)");
#else
    QFETCH(QSizeF, devicePixels);
    QFETCH(int, rendering);

    const PictureSource source(QStringLiteral(":/pictures/lightning.svg"));
    QCOMPARE(source.imageFor(devicePixels).size(), QSize(rendering, rendering));
#endif
}

// The scale is the smaller of width / 1000 and height / 500, and the child's whole rectangle is
// multiplied by it.
void TestElements::page_scalesUniformly_data()
{
    QTest::addColumn<QSize>("pageSize");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QRect>("geometry");

    // design 1000 x 500, child at 100, 100, 200 x 50
    QTest::newRow("design size") << QSize(1000, 500) << 1.0 << QRect(100, 100, 200, 50);
    // 500 / 1000 = 0.5 against 500 / 500 = 1. The design then fills 250 of the 500 pixels in
    // height and stays at the top: y is 100 * 0.5 = 50, with no share of the spare height.
    QTest::newRow("narrow: width decides") << QSize(500, 500) << 0.5 << QRect(50, 50, 100, 25);
    // 2000 / 1000 = 2 against 500 / 500 = 1. The spare 1000 pixels in width are split, so x
    // becomes 500 + 100 = 600.
    QTest::newRow("wide: height decides, centred") << QSize(2000, 500) << 1.0 << QRect(600, 100, 200, 50);
    QTest::newRow("larger") << QSize(2000, 1000) << 2.0 << QRect(200, 200, 400, 100);
}

void TestElements::page_scalesUniformly()
{
    QFETCH(QSize, pageSize);
    QFETCH(qreal, scale);
    QFETCH(QRect, geometry);

    ScaledPage page(QSize(1000, 500));
    auto *rect = new RectElement(&page);
    page.place(rect, QRect(100, 100, 200, 50));
    page.show();
    // Shown before the resize, since a hidden widget gets its resize event only when it is shown.
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.resize(pageSize);
    // The window system may apply a new size late, and the scale can only be right after that.
    QTRY_COMPARE(page.size(), pageSize);

    QCOMPARE(page.scale(), scale);
    QCOMPARE(rect->geometry(), geometry);
    QCOMPARE(ScaledPage::scaleOf(rect), scale);
    // The design size stays what place() was given, whatever the scale.
    QCOMPARE(ScaledPage::designSizeOf(rect), QSizeF(200, 50));
}

// Ordinary widgets know nothing of the page's scale, so the page changes their fonts. Each size
// has to be worked out from the one the widget was placed with, or errors would add up with every
// resize.
void TestElements::page_scalesFontsOfOtherWidgetsWithoutCompounding()
{
    ScaledPage page(QSize(1000, 500));
    page.resize(1000, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *edit = new QLineEdit(&page);
    QFont font = edit->font();
    font.setPixelSize(28);
    // Set before place(), at scale 1, so 28 is the design size all later sizes refer to.
    edit->setFont(font);
    page.place(edit, QRect(128, 114, 300, 60));

    page.resize(500, 250);
    QCOMPARE(edit->font().pixelSize(), 14);
    page.resize(250, 125);
    // 28 * 0.25 = 7. Scaling the current 14 by 0.25 again would give 3.5.
    QCOMPARE(edit->font().pixelSize(), 7);
    page.resize(1000, 500);
    // Growing back returns exactly the first size; nothing was lost on the way down.
    QCOMPARE(edit->font().pixelSize(), 28);

    // an element keeps its design size and scales its painting instead
    auto *text = new TextElement(&page);
    text->setFontSize(30);
    page.place(text, QRect(0, 0, 100, 40));
    page.resize(500, 250);
    QCOMPARE(text->fontSize(), 30);
    QCOMPARE(text->designFont().pixelSize(), 30);
}

// ---- the order bar over the order button ----

void TestElements::orderBar_showsTheCaptionOfTheButtonBelow_data()
{
    QTest::addColumn<quint32>("fill");
    QTest::addColumn<bool>("written"); // the caption came from the refresh, not the design
    QTest::addColumn<bool>("barDraws");
    QTest::addColumn<bool>("inkExpected");

    // The bar draws the caption itself only when its fill is opaque and the caption was written as
    // plain text. The other two rows each lack one of these.
    QTest::newRow("no order: opaque red with the written caption") << 0xFFFF0000u << true << true << true;
    QTest::newRow("design: grey covers the placeholder") << 0xFFE0E0E0u << false << false << false;
    // The alpha of this fill is 0, so its blue is not seen and the button shows through with its
    // own caption.
    QTest::newRow("order: transparent, the button shows it") << 0x000000FFu << true << false << true;
}

void TestElements::orderBar_showsTheCaptionOfTheButtonBelow()
{
    QFETCH(quint32, fill);
    QFETCH(bool, written);
    QFETCH(bool, barDraws);
    QFETCH(bool, inkExpected);

    ScaledPage page(QSize(800, 200));
    page.resize(800, 200);
    auto *button = new MarkupButton(&page);
    page.place(button, QRect(80, 68, 633, 50));
    auto *bar = new RectElement(&page);
    // Same rectangle as the button and created after it, so the bar lies on top and hides the
    // button wherever its fill is opaque.
    page.place(bar, QRect(80, 68, 633, 50));
    bar->setOutline(Outline::Solid, 0xFFA9A9A9);
    bar->setCaptionSource(button);
    // The placeholder is set in each row. Where `written` is true the plain caption replaces it,
    // and otherwise it must stay hidden under the grey.
    button->setMarkup(QStringLiteral("<font size=\"28\"><b>F03-0006112</b></font>"));
    if (written) {
        button->setFontSize(28);
        button->setPlainCaption(QStringLiteral("kein Auftrag !"));
    }
    bar->setFill(fill);
    QCOMPARE(bar->drawsCaption(), barDraws);

    // Ink: dark text pixels; red has a full red channel, the button face is light.
    const QImage image = page.grab(bar->geometry().adjusted(3, 3, -3, -3)).toImage();
    int ink = 0, red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Each comparison adds 1 or 0. Ink needs a low red channel as well, so the red fill
            // itself never counts as text.
            ink += qRed(p) < 100 && qGreen(p) < 100;
            red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
        }
    }
    // The margin of 100 pixels keeps a few stray dark ones from passing for a caption.
    QCOMPARE(ink > 100, inkExpected);
    // True only for the red row: the grey has a green channel of 224 and the third fill an alpha
    // of 0. The letters may take up to four tenths of the area.
    if (qAlpha(fill) == 255 && qRed(fill) == 255 && qGreen(fill) == 0) // the red still fills the bar
        QVERIFY2(red > image.width() * image.height() * 6 / 10, qPrintable(QString::number(red)));
}

// ---- the PIN keypad ----

void TestElements::keypad_keysAreFingerSized()
{
    // The help page of the 1080 x 1920 view is drawn at scale 1.
    ScaledPage page(QSize(1080, 1871));
    page.resize(1080, 1871);
    auto *pad = new PinKeypad(&page);
    page.place(pad, QRect(QPoint(470, 114), PinKeypad::designSize()));
    QCOMPARE(pad->size(), PinKeypad::designSize());
    QList<QRect> seen;
    for (const QChar key : PinKeypad::keys()) {
        const QRect r = pad->keyRect(key);
        QVERIFY2(r.width() >= 90 && r.height() >= 90, qPrintable(QString::number(key.unicode())));
        QVERIFY(pad->rect().contains(r));
        // Compares with the keys seen so far, which covers each pair once.
        for (const QRect &other : seen)
            QVERIFY(!other.intersects(r));
        seen << r;
    }
    // Also makes sure the loop ran: with an empty list of keys the checks above would pass unseen.
    QCOMPARE(seen.size(), 11);
}

// `edits` counts the changes from the keyboard and from the pad together, as both reach the same
// line edit.
void TestElements::keypad_typesLikeAKeyboard_data()
{
    QTest::addColumn<QString>("typed"); // on a keyboard first
    QTest::addColumn<QString>("taps");  // then on the pad; '<' is the delete key
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("edits");     // typing changes the edit reported

    QTest::newRow("four digits") << QString() << QStringLiteral("1234") << QStringLiteral("1234") << 4;
    // The refused digit must not be reported either, so there are 4 edits for 5 taps.
    QTest::newRow("a fifth digit is dropped") << QString() << QStringLiteral("12345") << QStringLiteral("1234") << 4;
    // Four digits, one deletion and one digit make 6 edits. The deletion has to free a place under
    // the limit of four.
    QTest::newRow("delete one and type it again") << QString() << QStringLiteral("1234<4") << QStringLiteral("1234") << 6;
    QTest::newRow("delete on an empty edit") << QString() << QStringLiteral("<") << QString() << 0;
    QTest::newRow("letters from a keyboard, digits from the pad") << QStringLiteral("ab") << QStringLiteral("09")
                                                                   << QStringLiteral("ab09") << 4;
    // The limit of four is the pad's alone: the keyboard gets five characters in, and the pad can
    // still delete from them. Five typed and one deleted make 6.
    QTest::newRow("five from a keyboard, delete on the pad") << QStringLiteral("12345") << QStringLiteral("<")
                                                              << QStringLiteral("1234") << 6;
}

void TestElements::keypad_typesLikeAKeyboard()
{
    QFETCH(QString, typed);
    QFETCH(QString, taps);
    QFETCH(QString, text);
    QFETCH(int, edits);

    KeypadWindow window;
    QLineEdit *edit = window.edit;
    PinKeypad *pad = window.pad;
    // Only the display is masked; text() still returns what was typed.
    edit->setEchoMode(QLineEdit::Password);
    edit->setGeometry(10, 10, 300, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // QLineEdit sends textEdited for a user's edits but not for setText(), so the count shows that
    // the pad edits the way a keyboard does.
    QSignalSpy edited(edit, &QLineEdit::textEdited);
    QTest::keyClicks(edit, typed);
    for (const QChar c : taps) {
        // The delete key is known to the pad as a backspace character; '<' only stands for it in
        // the table, where it is easier to read.
        const QChar key = c == QLatin1Char('<') ? QLatin1Char('\b') : c;
        QTest::mouseClick(pad, Qt::LeftButton, {}, pad->keyRect(key).center());
    }
    QCOMPARE(edit->text(), text);
    QCOMPARE(edited.count(), edits);
}

void TestElements::keypad_disabledOrSlidOffIgnoresTaps()
{
    KeypadWindow window;
    QLineEdit *edit = window.edit;
    PinKeypad *pad = window.pad;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy edited(edit, &QLineEdit::textEdited);

    // A finger that goes down on one key and leaves on another types nothing.
    QTest::mousePress(pad, Qt::LeftButton, {}, pad->keyRect(QLatin1Char('1')).center());
    QTest::mouseMove(pad, pad->keyRect(QLatin1Char('2')).center());
    QTest::mouseRelease(pad, Qt::LeftButton, {}, pad->keyRect(QLatin1Char('2')).center());
    QCOMPARE(edited.count(), 0);

    pad->setEnabled(false);
    QTest::mouseClick(pad, Qt::LeftButton, {}, pad->keyRect(QLatin1Char('7')).center());
    // Qt itself keeps mouse events from a disabled widget, but a direct call to tap() gets past
    // that, so the pad has to check for itself.
    pad->tap(QLatin1Char('8'));
    QCOMPARE(edited.count(), 0);
    QVERIFY(edit->text().isEmpty());

    pad->setEnabled(true);
    QTest::mouseClick(pad, Qt::LeftButton, {}, pad->keyRect(QLatin1Char('7')).center());
    // Exactly "7": neither the key slid off nor the taps while disabled were kept for later.
    QCOMPARE(edit->text(), QStringLiteral("7"));
}

void TestElements::keypad_leavesTheFocusOnTheEdit()
{
    KeypadWindow window;
    QLineEdit *edit = window.edit;
    PinKeypad *pad = window.pad;
    window.show();
    // Waits for an active window, not merely an exposed one, because hasFocus() is true only in
    // the active window.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    edit->setFocus();
    QTRY_VERIFY(edit->hasFocus());

    // Sent to the window at the key's position there, the pad's corner plus the key's centre, so
    // the click finds its widget as a real one would.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, pad->geometry().topLeft() + pad->keyRect(QLatin1Char('5')).center());
    QVERIFY(edit->hasFocus());
    // A keyboard goes on typing where the pad left off.
    QTest::keyClick(window.windowHandle(), Qt::Key_6, Qt::NoModifier);
    // The 6 went to the window, which hands it to the widget with the focus. It follows the 5 only
    // if the edit kept both the focus and its cursor at the end.
    QCOMPARE(edit->text(), QStringLiteral("56"));
}

QUENLO_TEST_MAIN(TestElements)
#include "tst_elements.moc"
