// The main window's elements as the handlers find them: names, kinds, places, design texts
// and colours, stacking, the tab strip, the device layouts and how the pages scale.
#include "document_viewer/documentviewer.h"
#include "elements/lineelement.h"
#include "elements/markupbutton.h"
#include "elements/pictureelement.h"
#include "elements/pinkeypad.h"
#include "elements/rectelement.h"
#include "elements/scaledpage.h"
#include "elements/textelement.h"
#include "main_window/layout.h"
#include "support/test_main.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <memory>

using namespace quenlo;

// Builds main windows offscreen with buildMainWindowLayout and compares what stands in them with
// the layout's own element table and with numbers written out by hand. Data slots turn the table
// or literal rows into Qt Test data, and the slot of the same name then looks each element up by
// object name and checks its properties, its geometry or the pixels it draws. Two windows of 1080
// x 1920 are shared between tests, one in the design zoom and one in the fill zoom; tests of other
// sizes or layouts build their own. Because of the sharing, a test that hides an element or
// changes a text has to put it back.
Q_DECLARE_METATYPE(quenlo::DeviceLayout)
Q_DECLARE_METATYPE(quenlo::PageLayout)
Q_DECLARE_METATYPE(std::optional<QColor>)

namespace {

// A window of the given size with the layout built into it, shown offscreen.
struct Host {
    // The size is set before the layout is built and the window is exposed before the constructor
    // returns, so callers can read geometry and grab pixels at once. A QVERIFY would merely leave
    // the constructor and let the test go on with an unexposed window; qFatal ends the program
    // instead.
    explicit Host(DeviceLayout layout, QSize size = QSize(1080, 1920))
    {
        window.resize(size);
        tabs = buildMainWindowLayout(&window, layout);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qFatal("window not exposed");
    }
    // Searches the window's whole tree and matches both name and type, so an element of another
    // class under that name gives a null pointer just as a missing one does. Tests that
    // dereference the result should check it first.
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return window.findChild<T *>(name);
    }
    ScaledPage *page(const char *name) const { return find<ScaledPage>(QLatin1String(name)); }
    // Selecting a tab can leave show and layout events pending. Running the event loop once
    // delivers them, so a test may compare sizes on the page right after this call.
    void showTab(const char *pageName)
    {
        tabs->setCurrentWidget(find(QLatin1String(pageName)));
        QCoreApplication::processEvents();
    }

    QWidget window;
    // Lies inside the window's object tree, as the pages found through the window show, so the
    // window owns it and Host must not delete it.
    QTabWidget *tabs = nullptr;
};

// Rows of an image holding dark pixels, grouped into bands of consecutive rows.
int inkBands(const QImage &image)
{
    // Counts the changes from a blank row to an inked one. Rows reading blank, ink, ink, blank,
    // ink give 2. An image without dark pixels gives 0, and ink in the very first row counts
    // because inBand starts out false.
    int bands = 0;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        // One dark pixel settles the row, so the scan stops there. Gray runs from 0 for black to
        // 255 for white. A fully transparent pixel also has gray 0 and would count as ink, so this
        // suits images that include the background.
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = qGray(image.pixel(x, y)) < 100;
        if (ink && !inBand)
            ++bands;
        inBand = ink;
    }
    return bands;
}

// The class each kind of the element table is built as.
const char *className(ElementKind kind)
{
    // The strings carry the namespace because inventory() hands them to QObject::inherits, which
    // compares them with the full class name in the meta-object. There is no default branch, so a
    // compiler can warn when a new kind is added without a name here. The empty string after the
    // switch matches no class and makes that check fail.
    switch (kind) {
    case ElementKind::Text: return "quenlo::TextElement";
    case ElementKind::Rect: return "quenlo::RectElement";
    case ElementKind::Line: return "quenlo::LineElement";
    case ElementKind::Button: return "quenlo::MarkupButton";
    case ElementKind::Picture: return "quenlo::PictureElement";
    case ElementKind::Notice: return "quenlo::PanelTextElement";
    }
    return "";
}

} // namespace

// Qt Test runs the private slots in the order they are declared, after initTestCase, and calls a
// slot ending in _data before the test it belongs to. The order matters where tests share a
// window: what one leaves changed, the next one finds.
class TestLayout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void inventory_data();
    void inventory();
    void dashboard_stackingOrder();
    void backgrounds_data();
    void backgrounds();
    void texts_data();
    void texts();
    void dashboard_buttonsAndLine();
    void stateTextPlaceholder_wrapsIntoFourLines();
    void orderBackground_coversPlaceholder();
    void tabletView_isPixelForPixel();
    void tabletView_picturesHaveRenderingsOfTheirSize();
    void landscapeWindow_showsWholeDashboard();
    void tabs_data();
    void tabs();
    void deviceLayouts_data();
    void deviceLayouts();
    void helpTab();
    void freshness_liesInTheFreeAreaBelowTheMarkers();
    void pinKeypad_fingerSizedBesideTheEdit_data();
    void pinKeypad_fingerSizedBesideTheEdit();
    void tapOnPinLabel_reachesContactButtonBelow();
    void contactMarkup_escapesLabel_data();
    void contactMarkup_escapesLabel();
    void chooseDeviceLayout_forced_data();
    void chooseDeviceLayout_forced();
    void chooseDeviceLayout_autoDetectsTouchScreen();
    void deviceLayoutFromSystemMetrics_data();
    void deviceLayoutFromSystemMetrics();
    void designZoom_keepsTheDesignedPlaces_data();
    void designZoom_keepsTheDesignedPlaces();
    void fillZoom_rowTextsShareTheBoxesCentre_data();
    void fillZoom_rowTextsShareTheBoxesCentre();
    void fillZoom_valuesEndInsideTheirBoxes_data();
    void fillZoom_valuesEndInsideTheirBoxes();

private:
    // The dashboard in the fill zoom on a 1080 x 1920 panel, made on first use.
    Host &fill();

    // Window in the design zoom, made in initTestCase and used until the object is destroyed.
    // Tests may switch its tabs or hide elements for a moment, but the designed places and the
    // stacking are compared against it, so they must not be altered for good.
    std::unique_ptr<Host> m_tablet;
    // A window of its own, because fillDashboardWidth moves elements away from their designed
    // places, which would break the tests on m_tablet. Stays null until fill() is first called, so
    // go through fill() and not through this field.
    std::unique_ptr<Host> m_fill;
};

Host &TestLayout::fill()
{
    // Starts from the same tablet window as m_tablet and then applies the fill zoom to its tabs.
    // The events are processed once so that the moved elements have their geometry before the
    // first caller measures them. Later calls return the same window, including anything an
    // earlier test changed in it.
    if (!m_fill) {
        m_fill = std::make_unique<Host>(DeviceLayout::Tablet);
        fillDashboardWidth(m_fill->tabs);
        QCoreApplication::processEvents();
    }
    return *m_fill;
}

void TestLayout::initTestCase()
{
    // Takes Host's default size of 1080 x 1920. With the tab strip 49 px high, 1871 px remain for
    // a page, and at that size the page scale is exactly 1, so design pixels and screen pixels are
    // the same in this window.
    m_tablet = std::make_unique<Host>(DeviceLayout::Tablet);
}

void TestLayout::inventory_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QRect>("rect");

    // The help tab's elements are not in the dashboard's table, so their rectangles are written
    // out here in design pixels as x, y, width and height. The name serves as the row's tag as
    // well, so a failure names the element.
    const auto row = [](const char *name, const char *type, QRect rect, const char *page = "TabItem1") {
        QTest::newRow(name) << QString::fromLatin1(page) << QString::fromLatin1(name) << QString::fromLatin1(type)
                            << rect;
    };
    const char *text = "quenlo::TextElement";
    const char *button = "quenlo::MarkupButton";

    // the dashboard: the one element table the page is built from
    for (const ElementSpec &e : dashboardElements(DeviceLayout::Tablet))
        QTest::newRow(e.name.data()) << QStringLiteral("TabItem1") << QString(e.name) << QString::fromLatin1(className(e.kind))
                                     << e.rect;
    // help tab
    row("TMSFNCButton3", button, {40, 330, 673, 120}, "TabItem4");
    row("TMSFNCButton4", button, {40, 30, 673, 120}, "TabItem4");
    row("TMSFNCButton5", button, {40, 480, 673, 120}, "TabItem4");
    row("TMSFNCButton6", button, {40, 180, 673, 120}, "TabItem4");
    row("Password", "QLineEdit", {128, 114, 300, 60}, "TabItem4");
    row("PasswordLabel", text, {265, 492, 120, 30}, "TabItem4");
    row("PasswordButton", "QPushButton", {388, 327, 80, 22}, "TabItem4");
    row("PinKeypad", "quenlo::PinKeypad", {490, 114, 418, 490}, "TabItem4");
}

void TestLayout::inventory()
{
    QFETCH(QString, page);
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QRect, rect);

    QWidget *element = m_tablet->find(name);
    QVERIFY2(element, qPrintable(name));
    // The element must be a direct child of its page. Stacking order and geometry are compared
    // among siblings elsewhere, and neither would be comparable if an element sat in a container
    // of its own.
    QCOMPARE(element->parentWidget()->objectName(), page);
    // inherits() also accepts subclasses, so an element may be built as a class derived from the
    // expected one.
    QVERIFY2(element->inherits(type.toLatin1()), element->metaObject()->className());
    // designRect holds the unscaled rectangle, so this check does not depend on the window's size.
    // If the property were missing, the empty variant would turn into a null rectangle and fail
    // against the expected one.
    QCOMPARE(element->property("designRect").toRect(), rect);
    // The help page is not the current tab at this point, so isVisible() would be false for its
    // elements. isVisibleTo() asks whether the element would show once its page does, which finds
    // just those hidden themselves.
    QVERIFY(element->isVisibleTo(element->parentWidget()));
    // one element per name in the whole window
    QCOMPARE(m_tablet->window.findChildren<QWidget *>(name).size(), 1);
}

void TestLayout::dashboard_stackingOrder()
{
    QStringList order;
    // Qt keeps a widget's children in stacking order, the lowest first, and moves a child to the
    // end of the list when it is raised. Comparing this list with the order of the table therefore
    // checks what covers what. Children that are not widgets take no part in stacking and are
    // skipped.
    for (QObject *child : m_tablet->page("TabItem1")->children()) {
        if (child->isWidgetType())
            order.append(child->objectName());
    }
    QStringList designed;
    for (const ElementSpec &e : dashboardElements(DeviceLayout::Tablet))
        designed.append(e.name);
    QCOMPARE(order, designed);
}

void TestLayout::backgrounds_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<quint32>("fill");
    QTest::addColumn<Outline>("outline");
    QTest::addColumn<quint32>("outlineColor");

    // The expected values come from the same table the page is built from. The test thus proves
    // that the builder hands fill and outline on to the widget unchanged, and a deliberate change
    // of colour in the table needs no change here.
    for (const ElementSpec &e : dashboardElements(DeviceLayout::Tablet)) {
        if (e.kind == ElementKind::Rect)
            QTest::newRow(e.name.data()) << QString(e.name) << e.fill << e.outline << e.outlineColor;
    }
}

void TestLayout::backgrounds()
{
    QFETCH(QString, name);
    QFETCH(quint32, fill);
    QFETCH(Outline, outline);
    QFETCH(quint32, outlineColor);

    auto *rect = m_tablet->find<RectElement>(name);
    QVERIFY(rect);
    QCOMPARE(rect->fill(), fill);
    QCOMPARE(rect->outline(), outline);
    // The outline's colour is compared for solid outlines alone, while the width of 1 is required
    // of each rectangle whatever its outline.
    if (outline == Outline::Solid)
        QCOMPARE(rect->outlineColor(), outlineColor);
    QCOMPARE(rect->outlineWidth(), 1.0);
}

void TestLayout::texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");
    QTest::addColumn<Qt::Alignment>("alignment");

    const auto row = [](const char *name, const char *text, int size, Qt::Alignment alignment) {
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromUtf8(text) << size << alignment;
    };
    const Qt::Alignment right = Qt::AlignRight;
    for (const ElementSpec &e : dashboardElements(DeviceLayout::Tablet)) {
        // Elements of the kind Notice are left out here: they are built as another class and get
        // their own row in inventory().
        if (e.kind == ElementKind::Text)
            QTest::newRow(e.name.data()) << QString(e.name) << e.content << e.fontSize << e.align;
    }
    // This label sits on the help tab and so is missing from the dashboard's table; its text, size
    // and alignment are given by hand.
    row("PasswordLabel", "Teile", 20, right);
}

void TestLayout::texts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, size);
    QFETCH(Qt::Alignment, alignment);

    auto *element = m_tablet->find<TextElement>(name);
    QVERIFY(element);
    QCOMPARE(element->text(), text);
    QCOMPARE(element->fontSize(), size);
    QCOMPARE(element->horizontalAlignment(), alignment);
    // QCOMPARE wants the same type on both sides, so the single flag is wrapped into
    // Qt::Alignment.
    QCOMPARE(element->verticalAlignment(), Qt::Alignment(Qt::AlignVCenter));
    QVERIFY(element->isBold());
    // value(0) gives an empty string when the font names no family, so the comparison fails
    // cleanly where indexing an empty list would stop the program.
    QCOMPARE(element->designFont().families().value(0), QStringLiteral("Arial"));
}

void TestLayout::dashboard_buttonsAndLine()
{
    auto *order = m_tablet->find<MarkupButton>(QStringLiteral("TMSFNCButton1"));
    auto *machine = m_tablet->find<MarkupButton>(QStringLiteral("TMSFNCButton2"));
    // The number's size comes from the mark-up, 28, while the button's own font size, checked
    // further down, stays at 14. The mark-up must therefore win over the button's font for the
    // caption.
    QCOMPARE(order->markup(), QStringLiteral("<font size=\"28\"><b>F03-0006112</b></font>"));
    QCOMPARE(order->plainText(), QStringLiteral("F03-0006112"));
    QCOMPARE(machine->plainText(), QStringLiteral("C02"));
    // One line holding one run: its text, its size and whether it is bold. The extra parentheses
    // are needed because the preprocessor would otherwise split the macro's arguments at the
    // commas inside the braces.
    QCOMPARE(machine->captionLines().value(0), (MarkupLine{{QStringLiteral("C02"), 28, true}}));
    for (auto *button : {order, machine}) {
        QCOMPARE(button->fontSize(), 14);
        QVERIFY(button->isBold());
        QCOMPARE(button->fontFamilies().value(0), QStringLiteral("Arial"));
    }

    auto *line = m_tablet->find<LineElement>(QStringLiteral("Line1"));
    QCOMPARE(line->color(), 0xFF90EE90u);
    QCOMPARE(line->thickness(), 10.0);
    QVERIFY(line->roundedEnds());

    QCOMPARE(m_tablet->find<PictureElement>(QStringLiteral("TMSFMXImage1"))->picture(),
             QStringLiteral(":/pictures/lightning.svg"));
    QVERIFY(m_tablet->find<PictureElement>(QStringLiteral("TMSFMXImage1"))->hasPicture());
}

void TestLayout::stateTextPlaceholder_wrapsIntoFourLines()
{
    auto *text = m_tablet->find<TextElement>(QStringLiteral("Text1"));
    QCOMPARE(text->fontSize(), 30);
    QCOMPARE(text->horizontalAlignment(), Qt::Alignment(Qt::AlignHCenter));
    const QString placeholder = text->text();
    // With no line breaks in the text, the four lines counted at the end can come from word
    // wrapping alone. A break slipped into the placeholder would make that count meaningless.
    QVERIFY(!placeholder.contains(QLatin1Char('\n')) && !placeholder.contains(QLatin1Char('\r')));
    const QStringList words = placeholder.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QCOMPARE(words.first(), QStringLiteral("Zustand"));
    QVERIFY(placeholder.contains(QStringLiteral("  2:23:34 Std.  ")));
    QCOMPARE(words.last(), QStringLiteral("Betriebsbereit"));

    // The blank runs alone make the box show each part on a line of its own.
    auto *spanner = m_tablet->find(QStringLiteral("TMSFMXImage2"));
    // The page is grabbed, not the text element, so whatever lies over the text is in the picture
    // too. The marker's dark pixels could join two lines into one band or add a band. It is shown
    // again before the comparison, so a failing count does not leave it hidden in the shared
    // window.
    spanner->hide();
    const QImage image = text->parentWidget()->grab(text->geometry()).toImage();
    spanner->show();
    QCOMPARE(inkBands(image), 4);
}

void TestLayout::orderBackground_coversPlaceholder()
{
    auto *button = m_tablet->find(QStringLiteral("TMSFNCButton1"));
    auto *back = m_tablet->find<RectElement>(QStringLiteral("FA_Back"));
    QCOMPARE(back->geometry(), button->geometry());
    QWidget *page = back->parentWidget();
    // Both have the same geometry, so the background covers the button as long as it comes later
    // in the list of children, which is the stacking order from bottom to top.
    QVERIFY(page->children().indexOf(back) > page->children().indexOf(button));

    // The lightning marker lies over both; it is not what is tested here.
    auto *marker = m_tablet->find(QStringLiteral("TMSFMXImage1"));
    marker->hide();
    // Two pixels are cut off on each side to keep the rectangle's outline, 1 px wide, out of the
    // picture. What remains must be one flat colour, and a single pixel of the order number
    // showing through would fail the loop below.
    const QRect inside = back->geometry().adjusted(2, 2, -2, -2);
    const QImage covered = page->grab(inside).toImage();
    for (int y = 0; y < covered.height(); ++y) {
        for (int x = 0; x < covered.width(); ++x)
            QCOMPARE(covered.pixelColor(x, y), QColor::fromRgba(0xFFE0E0E0));
    }
    // without it the order number shows
    back->hide();
    // The counter-check: without it the test would also pass if the button drew nothing at all.
    // The page and the button's fill may be any light colour, since just pixels darker than gray
    // 100 count as ink.
    const QImage uncovered = page->grab(inside).toImage();
    back->show();
    marker->show();
    QVERIFY(inkBands(uncovered) > 0);
}

void TestLayout::tabletView_isPixelForPixel()
{
    ScaledPage *page = m_tablet->page("TabItem1");
    // 1920 less the 49 px of the tab strip leaves 1871. The scale must be exactly 1, for any other
    // value would move the rounded geometries compared below.
    QCOMPARE(page->size(), QSize(1080, 1871));
    QCOMPARE(page->scale(), 1.0);
    int checked = 0;
    for (QObject *object : page->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        QRect expected = child->property("designRect").toRect();
        // A line's widget is larger than its design rectangle by the overhang the element reports,
        // so that the thick stroke and its round ends have room. The expected rectangle grows by
        // the same margins before it is compared.
        if (auto *line = qobject_cast<LineElement *>(child))
            expected = expected.marginsAdded(QMarginsF(line->designOverhang()).toMargins());
        QCOMPARE(child->geometry(), expected);
        ++checked;
    }
    // Guards against a loop that ran over too few children: an empty page would otherwise pass
    // without a single comparison.
    QCOMPARE(checked, dashboardElements(DeviceLayout::Tablet).size());
}

// Built without Qt SVG, each drawing must have been rendered at the size this view shows it,
// and twice that, or it is scaled and soft (QUENLO_PICTURE_SIZES in cmake/QuenloPictures.cmake).
void TestLayout::tabletView_picturesHaveRenderingsOfTheirSize()
{
#ifndef QUENLO_PICTURES_PNG
    QSKIP("this build draws the pictures with Qt SVG (QUENLO_PICTURES=svg)");
#else
    // Both pages are laid out at the dashboard's scale (1 on this view).
    const qreal scale = m_tablet->page("TabItem1")->scale();
    // Pairs each picture's path with the box it is shown in. Dashboard pictures fill their widget,
    // so its size is taken as it is, while a button states its picture's side in design pixels,
    // which has to be multiplied by the page scale: 64 stays 64 on this view.
    QList<std::pair<QString, QSizeF>> shown;
    for (auto *picture : m_tablet->page("TabItem1")->findChildren<PictureElement *>())
        shown.append({picture->picture(), QSizeF(picture->size())});
    for (auto *button : m_tablet->page("TabItem4")->findChildren<MarkupButton *>()) {
        if (!button->picturePath().isEmpty())
            shown.append({button->picturePath(), QSizeF(button->pictureSize(), button->pictureSize()) * scale});
    }
    // The set drops repeated paths, and comparing it with the three expected drawings makes sure
    // that the loop below tests each of them. A drawing newly used on one of these pages must be
    // added here.
    QSet<QString> drawings;
    for (const auto &entry : shown)
        drawings.insert(entry.first);
    QCOMPARE(drawings, (QSet<QString>{QStringLiteral(":/pictures/lightning.svg"), QStringLiteral(":/pictures/spanner.svg"),
                                      QStringLiteral(":/pictures/envelope.svg")}));
    for (const auto &[path, box] : shown) {
        const PictureSource source(path);
        QVERIFY2(source.isValid(), qPrintable(path));
        for (qreal ratio : {1.0, 2.0}) {
            // Fits the drawing into its box without distorting it, then multiplies for the
            // screen's pixel ratio. A drawing of 100 x 50 in a box of 64 x 64 would become 64 x
            // 32, and 128 x 64 at ratio 2. An image of exactly that size must come back, or the
            // build lacks the rendering.
            const QSize fitted = (source.naturalSize().scaled(box, Qt::KeepAspectRatio) * ratio).toSize();
            QVERIFY2(source.imageFor(QSizeF(fitted)).size() == fitted,
                     qPrintable(QStringLiteral("%1 at %2 x %3").arg(path).arg(fitted.width()).arg(fitted.height())));
        }
    }
#endif
}

void TestLayout::landscapeWindow_showsWholeDashboard()
{
    Host host(DeviceLayout::Desktop, QSize(1920, 1080));
    ScaledPage *page = host.page("TabItem1");
    // Height is the limit in a landscape window. With a strip of 49 px, 1031 px remain for the
    // page, against 1871 px at scale 1, which makes a scale of about 0.55, between the two bounds.
    QVERIFY(page->scale() < 1.0);
    QVERIFY(page->scale() > 0.5);
    const QRect designBox(QPoint(0, 0), kPageDesignSize);
    for (QObject *object : page->children()) {
        auto *child = qobject_cast<QWidget *>(object);
        const QRect design = child->property("designRect").toRect();
        if (!designBox.contains(design)) // the markers reaching into the tab strip are cut in the design too
            continue;
        QVERIFY2(page->rect().contains(child->geometry()), qPrintable(child->objectName()));
        // uniform: proportions kept
        QVERIFY(qAbs(child->width() - design.width() * page->scale()) <= 1.0);
        // The geometry is in whole pixels while the scaled size is not, so a difference of up to
        // one pixel is accepted as rounding.
        QVERIFY(qAbs(child->height() - design.height() * page->scale()) <= 1.0);
    }
    // the text keeps its design size and is drawn scaled
    QCOMPARE(host.find<TextElement>(QStringLiteral("Text1"))->fontSize(), 30);
}

void TestLayout::tabs_data()
{
    QTest::addColumn<QSize>("windowSize");
    QTest::newRow("1080 x 1920") << QSize(1080, 1920);
    QTest::newRow("1920 x 1080") << QSize(1920, 1080);
    QTest::newRow("657 x 690") << QSize(657, 690);
    QTest::newRow("490 x 750: narrower than the captions want") << QSize(490, 750);
}

void TestLayout::tabs()
{
    QFETCH(QSize, windowSize);
    Host host(DeviceLayout::Tablet, windowSize);
    QTabWidget *tabs = host.tabs;
    QCOMPARE(tabs->objectName(), QStringLiteral("TabControl1"));
    QCOMPARE(tabs->geometry(), QRect(QPoint(0, 0), windowSize));
    QCOMPARE(host.window.windowTitle(), QStringLiteral("Quenlo"));

    // The order of the tabs does not follow the numbers in their names: TabItem5 stands before
    // TabItem4. TabItem6 is the last and the one hidden tab, which is why the checks on the strip
    // below stop after five headers.
    const QStringList pages = {"TabItem1", "TabItem2", "TabItem3", "TabItem5", "TabItem4", "TabItem6"};
    const QStringList captions = {"Quenlo", "Artikel", "Zeichnung", "Wartungen", "Help", "TabItem6"};
    QCOMPARE(tabs->count(), pages.size());
    for (int i = 0; i < tabs->count(); ++i) {
        QCOMPARE(tabs->widget(i)->objectName(), pages[i]);
        QCOMPARE(tabs->tabText(i), captions[i]);
        QCOMPARE(tabs->isTabVisible(i), i < 5);
    }
    QCOMPARE(tabs->currentIndex(), 0);

    QTabBar *bar = tabs->tabBar();
    QCOMPARE(bar->font().pixelSize(), 14);
    QVERIFY(bar->font().bold());
    // Holds where the next header must start, so the loop proves that the headers leave no gap and
    // do not overlap. QRect::right() is the last pixel inside, hence the + 1. At 657 px a fifth is
    // 131.4, so headers of 131 and 132 px both pass, but together they must end at exactly 657.
    int right = 0;
    for (int i = 0; i < 5; ++i) {
        const QRect header = bar->tabRect(i);
        QCOMPARE(header.height(), 49);
        QCOMPARE(header.left(), right);
        QVERIFY2(qAbs(header.width() - windowSize.width() / 5.0) <= 1.0, qPrintable(QString::number(header.width())));
        right = header.right() + 1;
    }
    QCOMPARE(right, windowSize.width());
    QCOMPARE(bar->mapTo(&host.window, QPoint(0, 0)), QPoint(0, 0));
    // the pages take the whole area below the strip
    QCOMPARE(host.find(QStringLiteral("TabItem1"))->size(), QSize(windowSize.width(), windowSize.height() - 49));
}

void TestLayout::deviceLayouts_data()
{
    QTest::addColumn<DeviceLayout>("layout");
    QTest::addColumn<QSize>("clientSize");
    QTest::addColumn<PageLayout>("article");
    // An empty optional means that the viewer has no background set, which is not the same as
    // silver. The tablet row expects it so for the drawing, while the other two viewers are silver
    // in every layout.
    QTest::addColumn<std::optional<QColor>>("drawingBackground");
    QTest::addColumn<PageLayout>("drawing");
    QTest::addColumn<QString>("maintenanceMarker");
    QTest::addColumn<bool>("gridKeepsProportions");

    const QColor silver(0xC0, 0xC0, 0xC0);
    QTest::newRow("tablet") << DeviceLayout::Tablet << QSize(1080, 1920) << PageLayout::AutoFitPagesInWindow
                            << std::optional<QColor>() << PageLayout::AutoFitPagesInWindow
                            << QStringLiteral(":/pictures/spanner.svg") << true;
    QTest::newRow("desktop") << DeviceLayout::Desktop << QSize(657, 690) << PageLayout::AsSpecifiedInDocument
                             << std::optional<QColor>(silver) << PageLayout::CustomPages
                             << QStringLiteral(":/pictures/lightning.svg") << false;
    QTest::newRow("base") << DeviceLayout::Base << QSize(490, 750) << PageLayout::AsSpecifiedInDocument
                          << std::optional<QColor>(silver) << PageLayout::CustomPages
                          << QStringLiteral(":/pictures/lightning.svg") << false;
}

void TestLayout::deviceLayouts()
{
    QFETCH(DeviceLayout, layout);
    QFETCH(QSize, clientSize);
    QFETCH(PageLayout, article);
    QFETCH(std::optional<QColor>, drawingBackground);
    QFETCH(PageLayout, drawing);
    QFETCH(QString, maintenanceMarker);
    QFETCH(bool, gridKeepsProportions);

    // The window is then built at the size the layout itself asks for, so each row checks a layout
    // at its own measure and not at the tablet's.
    QCOMPARE(layoutClientSize(layout), clientSize);
    Host host(layout, clientSize);
    const QColor silver(0xC0, 0xC0, 0xC0);

    auto *vdocument1 = host.find<DocumentViewer>(QStringLiteral("VDocument1"));
    auto *vdocument2 = host.find<DocumentViewer>(QStringLiteral("VDocument2"));
    auto *vdocument0 = host.find<DocumentViewer>(QStringLiteral("VDocument0"));
    QVERIFY(vdocument1 && vdocument2 && vdocument0);
    QCOMPARE(vdocument1->parentWidget()->objectName(), QStringLiteral("TabItem2"));
    QCOMPARE(vdocument2->parentWidget()->objectName(), QStringLiteral("TabItem3"));
    QCOMPARE(vdocument0->parentWidget()->objectName(), QStringLiteral("TabItem6"));
    QCOMPARE(vdocument1->pageLayout(), article);
    QCOMPARE(vdocument1->background(), std::optional<QColor>(silver));
    QCOMPARE(vdocument2->pageLayout(), drawing);
    QCOMPARE(vdocument2->background(), drawingBackground);
    QCOMPARE(vdocument0->pageLayout(), PageLayout::Default);
    QCOMPARE(vdocument0->background(), std::optional<QColor>(silver));

    // the viewers fill their tabs
    host.showTab("TabItem2");
    QCOMPARE(vdocument1->geometry(), vdocument1->parentWidget()->rect());

    auto *marker = host.find<PictureElement>(QStringLiteral("TMSFMXImage2"));
    QCOMPARE(marker->picture(), maintenanceMarker);
    QVERIFY(marker->hasPicture());

    host.showTab("TabItem5");
    auto *grid = host.find<QTableWidget>(QStringLiteral("TMSFNCGrid1"));
    QVERIFY(grid);
    QWidget *gridPage = grid->parentWidget();
    QCOMPARE(gridPage->objectName(), QStringLiteral("TabItem5"));
    // On the tablet the grid spans the page's width and its height follows at 1244 to 1080: a page
    // 1080 wide gives a grid 1244 high, within one pixel, and leaves the rest of the page free
    // below. In the other layouts it fills the whole page.
    if (gridKeepsProportions) {
        QCOMPARE(grid->width(), gridPage->width());
        QVERIFY(qAbs(grid->height() - grid->width() * 1244.0 / 1080.0) <= 1.0);
        QCOMPARE(grid->pos(), QPoint(0, 0));
    } else {
        QCOMPARE(grid->geometry(), gridPage->rect());
    }
    QCOMPARE(grid->columnCount(), 1);
    QCOMPARE(grid->rowCount(), 0);
    QCOMPARE(grid->columnWidth(0), 68);
    QCOMPARE(grid->font().families().value(0), QStringLiteral("Segoe UI"));
    QCOMPARE(grid->palette().color(QPalette::Active, QPalette::Highlight), QColor(0xB0, 0xC4, 0xDE));
    // The inactive group is checked as well because Qt paints the selection from it when the
    // window loses the focus; the marked row must keep its colour then.
    QCOMPARE(grid->palette().color(QPalette::Inactive, QPalette::Highlight), QColor(0xB0, 0xC4, 0xDE));
    QCOMPARE(grid->palette().color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::white));
    // Grabs a small piece of the header that starts at 10, 5, inside the first column's 68 px and
    // away from its border, so the pixel read is the section's background.
    const QImage header = grid->horizontalHeader()->grab(QRect(10, 5, 20, 10)).toImage();
    QCOMPARE(header.pixelColor(0, 0), QColor(0xE6, 0xE6, 0xE6));
}

void TestLayout::helpTab()
{
    for (const char *name : {"TMSFNCButton3", "TMSFNCButton4", "TMSFNCButton5", "TMSFNCButton6"}) {
        auto *button = m_tablet->find<MarkupButton>(QLatin1String(name));
        QCOMPARE(button->plainText(), QString());
        QCOMPARE(button->picturePath(), QStringLiteral(":/pictures/envelope.svg"));
        QCOMPARE(button->pictureSize(), 64);
        QCOMPARE(button->pictureSide(), Qt::RightEdge);
        QCOMPARE(button->fontFamilies().value(0), QStringLiteral("Segoe UI"));
    }
    // contact 1 to 4 read from the top
    QStringList fromTop;
    QList<MarkupButton *> buttons = m_tablet->page("TabItem4")->findChildren<MarkupButton *>();
    // Sorted by their place on the page, because the numbers in the names do not follow it. The
    // design tops are 30 for TMSFNCButton4, 180 for TMSFNCButton6, 330 for TMSFNCButton3 and 480
    // for TMSFNCButton5, which is the order expected below.
    std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->y() < b->y(); });
    for (auto *button : buttons)
        fromTop.append(button->objectName());
    QCOMPARE(fromTop, (QStringList{"TMSFNCButton4", "TMSFNCButton6", "TMSFNCButton3", "TMSFNCButton5"}));

    // The help tab stays current in the shared window when this test ends. A later test that needs
    // a certain tab has to select it itself.
    m_tablet->showTab("TabItem4");
    auto *password = m_tablet->find<QLineEdit>(QStringLiteral("Password"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->font().pixelSize(), 28);
    QVERIFY(password->text().isEmpty());
    // tall enough for its 28 px characters
    QVERIFY(password->height() >= password->sizeHint().height());

    auto *passwordButton = m_tablet->find<QPushButton>(QStringLiteral("PasswordButton"));
    QCOMPARE(passwordButton->text(), QStringLiteral("PasswordButton"));
    QCOMPARE(passwordButton->size(), QSize(80, 22));

    // stacking: the PIN panel lies over the contact buttons
    const QStringList order = [&] {
        QStringList names;
        for (QObject *child : m_tablet->page("TabItem4")->children())
            if (child->isWidgetType())
                names.append(child->objectName());
        return names;
    }();
    // The last name lies on top. The keypad must be last because its rectangle, 418 wide from x =
    // 490, reaches over the contact buttons, which extend to x = 713.
    QCOMPARE(order, (QStringList{"TMSFNCButton3", "TMSFNCButton4", "TMSFNCButton5", "TMSFNCButton6", "Password",
                                 "PasswordLabel", "PasswordButton", "PinKeypad"}));
}

void TestLayout::freshness_liesInTheFreeAreaBelowTheMarkers()
{
    const QList<ElementSpec> elements = dashboardElements(DeviceLayout::Tablet);
    const auto mark = std::find_if(elements.begin(), elements.end(), [](const ElementSpec &e) { return e.name == el::Freshness; });
    QVERIFY(mark != elements.end());
    // Collects the lowest pixel row used by the other elements. QRect::bottom() is the last row
    // inside, so a top greater than it means that not a single row is shared. The check against
    // kPageDesignSize then makes sure the free area used is still on the page.
    int lowest = 0;
    for (const ElementSpec &e : elements) {
        if (e.name == el::Freshness)
            continue;
        QVERIFY2(!e.rect.intersects(mark->rect), e.name.data());
        lowest = qMax(lowest, e.rect.bottom());
    }
    QVERIFY(mark->rect.top() > lowest);
    QVERIFY(QRect(QPoint(0, 0), kPageDesignSize).contains(mark->rect));
    // Drawn last, so that nothing a refresh brings to the front can cover it.
    QCOMPARE(elements.last().name, el::Freshness);
}

// The layout travels through the table as an int and is cast back when the window is built. The
// minimum key size is in pixels of the window, so the smaller desktop window is allowed smaller
// keys.
void TestLayout::pinKeypad_fingerSizedBesideTheEdit_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<QSize>("windowSize");
    QTest::addColumn<int>("minimumKey");
    QTest::newRow("1080 x 1920 panel") << int(DeviceLayout::Tablet) << QSize(1080, 1920) << 90;
    QTest::newRow("657 x 690 desktop") << int(DeviceLayout::Desktop) << QSize(657, 690) << 60;
}

void TestLayout::pinKeypad_fingerSizedBesideTheEdit()
{
    QFETCH(int, layout);
    QFETCH(QSize, windowSize);
    QFETCH(int, minimumKey);

    Host host(DeviceLayout(layout), windowSize);
    host.showTab("TabItem4");
    auto *pad = host.find<PinKeypad>(el::PinKeypad);
    auto *edit = host.find<QLineEdit>(el::Password);
    QVERIFY(pad && edit);
    QCOMPARE(pad->target(), edit);
    // In the design the edit spans x = 128 to 428 and the keypad starts at 490, so 62 px lie
    // between them. The overlap is checked on the real geometry, after scaling.
    QVERIFY(!pad->geometry().intersects(edit->geometry()));
    QVERIFY(pad->parentWidget()->rect().contains(pad->geometry()));
    for (const QChar key : PinKeypad::keys()) {
        // Each key is measured, not the keypad as a whole, since one narrow key would be enough to
        // make the PIN hard to type.
        const QRect r = pad->keyRect(key);
        QVERIFY2(r.width() >= minimumKey && r.height() >= minimumKey, qPrintable(QString::number(r.width())));
    }
}

void TestLayout::tapOnPinLabel_reachesContactButtonBelow()
{
    m_tablet->showTab("TabItem4");
    auto *label = m_tablet->find(QStringLiteral("PasswordLabel"));
    auto *contact4 = m_tablet->find<MarkupButton>(QStringLiteral("TMSFNCButton5"));
    QSignalSpy clicked(contact4, &QAbstractButton::clicked);
    // The label, 120 x 30 at 265, 492, lies wholly inside TMSFNCButton5, 673 x 120 at 40, 480, and
    // above it. Its centre is therefore a point where both could take the tap, and the keypad
    // starts too far right to interfere.
    const QPoint point = label->mapTo(&m_tablet->window, label->rect().center());
    // The click goes to the window's handle and not to a widget, so Qt has to find the receiver
    // itself as it does for a real tap. Sent to the button directly, it would arrive even if the
    // label swallowed taps.
    QTest::mouseClick(m_tablet->window.windowHandle(), Qt::LeftButton, {}, point);
    QTRY_COMPARE(clicked.count(), 1);
    m_tablet->showTab("TabItem1");
}

void TestLayout::contactMarkup_escapesLabel_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("plain") << QStringLiteral("Schichtleiter");
    // Holds an ampersand, a tag and quotes. Unescaped, the tag would be read as formatting and
    // vanish from the plain text, so the label would not come back as it was entered.
    QTest::newRow("mark-up characters") << QStringLiteral("Müller & <b>Söhne</b> \"Q\"");
    QTest::newRow("empty") << QString();
}

void TestLayout::contactMarkup_escapesLabel()
{
    QFETCH(QString, label);
    const QString markup = contactMarkup(label);
    QVERIFY(markup.startsWith(QStringLiteral("<font size=\"20\"><b>")));
    QVERIFY(markup.endsWith(QStringLiteral("</b></font>")));

    MarkupButton button;
    button.setMarkup(markup);
    // A round trip: the label is escaped into mark-up, parsed by the button and must come out
    // unchanged. The single run expected below also shows that a tag inside the label has not
    // split the caption. For an empty label the runs are not compared, just that the plain text is
    // empty.
    QCOMPARE(button.plainText(), label);
    if (!label.isEmpty())
        QCOMPARE(button.captionLines().value(0), (MarkupLine{{label, 20, true}}));
}

void TestLayout::chooseDeviceLayout_forced_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<DeviceLayout>("layout");
    QTest::newRow("tablet") << QStringLiteral("tablet") << DeviceLayout::Tablet;
    // The setting is compared without regard to blanks around it or, as the row "base" also shows,
    // to upper and lower case.
    QTest::newRow("Tablet with blanks") << QStringLiteral(" Tablet ") << DeviceLayout::Tablet;
    QTest::newRow("desktop") << QStringLiteral("desktop") << DeviceLayout::Desktop;
    QTest::newRow("base") << QStringLiteral("BASE") << DeviceLayout::Base;
}

void TestLayout::chooseDeviceLayout_forced()
{
    QFETCH(QString, setting);
    QFETCH(DeviceLayout, layout);
    QCOMPARE(chooseDeviceLayout(setting), layout);
}

void TestLayout::chooseDeviceLayout_autoDetectsTouchScreen()
{
    // The offscreen platform has mouse and keyboard only (and a test machine is no Tablet PC).
    for (const QString &setting : {QStringLiteral("auto"), QString(), QStringLiteral("surface")})
        QCOMPARE(chooseDeviceLayout(setting), DeviceLayout::Desktop);
#ifdef Q_OS_WIN
    QSKIP("Windows tells a tablet by its system metrics, not by Qt's input devices");
#endif

    // Deleting a device unregisters it again.
    const std::unique_ptr<QPointingDevice> pad(QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad));
    QCOMPARE(chooseDeviceLayout(QStringLiteral("auto")), DeviceLayout::Desktop);
    const std::unique_ptr<QPointingDevice> screen(QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen));
    QCOMPARE(chooseDeviceLayout(QStringLiteral("auto")), DeviceLayout::Tablet);
    // A layout named in the setting wins over the touch screen that is still registered here.
    QCOMPARE(chooseDeviceLayout(QStringLiteral("desktop")), DeviceLayout::Desktop);
}

void TestLayout::deviceLayoutFromSystemMetrics_data()
{
    QTest::addColumn<int>("tabletPc");
    QTest::addColumn<int>("digitizer");
    QTest::addColumn<DeviceLayout>("layout");
    // SM_DIGITIZER's bits: 0x01 integrated touch, 0x40 multi-input, 0x80 ready.
    QTest::newRow("desktop, no digitizer") << 0 << 0 << DeviceLayout::Desktop;
    // 0xC1 is 0x80 + 0x40 + 0x01. The tablet layout needs a tablet PC and the multi-input bit 0x40
    // together: 0x40 alone is enough on a tablet PC, 0x81 lacks it and gives the desktop, and
    // without a tablet PC even 0xC1 does.
    QTest::newRow("tablet, multi-touch ready") << 1 << 0xC1 << DeviceLayout::Tablet;
    QTest::newRow("tablet, multi-input bit alone") << 1 << 0x40 << DeviceLayout::Tablet;
    QTest::newRow("tablet, single touch") << 1 << 0x81 << DeviceLayout::Desktop;
    QTest::newRow("multi-touch screen on a desktop") << 0 << 0xC1 << DeviceLayout::Desktop;
}

void TestLayout::deviceLayoutFromSystemMetrics()
{
    QFETCH(int, tabletPc);
    QFETCH(int, digitizer);
    QFETCH(DeviceLayout, layout);
    // The namespace is needed because the test slot has the same name and hides the function
    // inside this class.
    QCOMPARE(quenlo::deviceLayoutFromSystemMetrics(tabletPc, digitizer), layout);
}

// The rectangles are literal numbers and not taken from the element table, so a change to the
// design's places in the table is noticed here. Example: Gteile ends at 223 + 154 = 377 and its
// box GteileB at 224 + 153 = 377, which is the flush edge the row speaks of.
void TestLayout::designZoom_keepsTheDesignedPlaces_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    // The design's own offsets, which the fill zoom evens out: here they stay.
    QTest::newRow("scrap of the shift, 4 px above its row") << QStringLiteral("S0Schrott") << QRect(546, 662, 154, 40);
    QTest::newRow("order's count box 1 px right") << QStringLiteral("GteileB") << QRect(224, 624, 153, 35);
    QTest::newRow("count flush with its box") << QStringLiteral("Gteile") << QRect(223, 624, 154, 41);
    QTest::newRow("previous shift's box 3 px right") << QStringLiteral("S1TeileB") << QRect(227, 883, 153, 35);
    QTest::newRow("percent box 34 high") << QStringLiteral("I_ProcentB") << QRect(459, 496, 172, 34);
    QTest::newRow("label 2 px right") << QStringLiteral("Text2") << QRect(91, 448, 105, 41);
    QTest::newRow("heading") << QStringLiteral("Text18") << QRect(572, 589, 120, 30);
    QTest::newRow("marker digit") << QStringLiteral("S1") << QRect(316, 1062, 48, 40);
}

void TestLayout::designZoom_keepsTheDesignedPlaces()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    QWidget *element = m_tablet->find(name);
    QVERIFY(element);
    QCOMPARE(element->property("designRect").toRect(), rect);
    // The page scale is 1 in this window, so the geometry must equal the design rectangle without
    // rounding. From the second row on the fill window exists already, so this also shows that its
    // zoom left this window alone.
    QCOMPARE(element->geometry(), rect);
    // The fill zoom moves it, in its own window only.
    QVERIFY(fillZoomPlaces().contains(name));
    QVERIFY(fill().find(name)->property("designRect").toRect() != rect);
}

void TestLayout::fillZoom_rowTextsShareTheBoxesCentre_data()
{
    QTest::addColumn<QStringList>("texts"); // the row label first
    QTest::addColumn<QStringList>("boxes");
    const auto row = [](const char *name, QStringList texts, QStringList boxes) {
        QTest::newRow(name) << texts << boxes;
    };
    // Each row names the texts of one dashboard line and the boxes behind them. The marker rows
    // have a single text and no row label, and the test tells them apart by that count.
    row("Soll", {"Text2", "Soll"}, {"SollB"});
    row("Ist", {"Text4", "Ist", "I_Prozent"}, {"IstB", "I_ProcentB"});
    row("Rest", {"Text3", "Rest", "R_Prozent"}, {"RestB", "R_ProzentB"});
    row("Gesamt", {"Text8", "Gteile", "GZustand", "GSchrott"}, {"GteileB", "GZustandB", "GSchrottB"});
    row("Schicht", {"Text9", "S0Teile", "S0Zustand", "S0Schrott"}, {"S0TeileB", "S0ZustandB", "S0SchrottB"});
    row("Zeiten", {"Text10", "SollZeit", "IstZeit", "EffZeit"}, {"SollZeitB", "IstZeitB", "EffZeitB"});
    row("Schicht-1", {"Text19", "S1Teile", "S1Zustand", "S1Schrott"}, {"S1TeileB", "S1ZustandB", "S1SchrottB"});
    row("Schicht-2", {"Text20", "S2Teile", "S2Zustand", "S2Schrott"}, {"S2TeileB", "S2ZustandB", "S2SchrottB"});
    row("marker 1", {"S1"}, {"R1"});
    row("marker 2", {"S2"}, {"R2"});
    row("marker 3", {"S3"}, {"R3"});
}

void TestLayout::fillZoom_rowTextsShareTheBoxesCentre()
{
    QFETCH(QStringList, texts);
    QFETCH(QStringList, boxes);
    Host &host = fill();
    // Divides by 2.0 to keep half pixels. In the design, Gteile has its centre at 624 + 20.5 =
    // 644.5 and its box at 624 + 17.5 = 641.5; such a difference of 3 px is more than the one
    // pixel allowed below.
    const auto centreY = [](const QWidget *w) { return w->y() + w->height() / 2.0; };
    const auto centreX = [](const QWidget *w) { return w->x() + w->width() / 2.0; };

    const QWidget *first = host.find(boxes.first());
    QVERIFY(first);
    for (const QString &name : boxes) {
        const QWidget *box = host.find(name);
        QVERIFY2(box, qPrintable(name));
        // Once the boxes of a row are known to share top and height, the first can stand for the
        // whole row in the checks that follow.
        QCOMPARE(box->y(), first->y());
        QCOMPARE(box->height(), first->height());
    }
    for (const QString &name : texts) {
        const QWidget *text = host.find(name);
        QVERIFY2(text, qPrintable(name));
        QVERIFY2(qAbs(centreY(text) - centreY(first)) <= 1.0,
                 qPrintable(QStringLiteral("%1 at %2, its row at %3").arg(name).arg(centreY(text)).arg(centreY(first))));
    }
    // A marker's digit also stands in the middle of its square across.
    if (texts.size() == 1)
        QVERIFY(qAbs(centreX(host.find(texts.first())) - centreX(first)) <= 1.0);
    if (texts.size() == 1)
        return;
    // The row labels share one left edge, and each label's ink ends clear of the row's boxes.
    QWidget *label = host.find(texts.first());
    // The label Text8 serves as the reference for the common left edge, so its own row passes this
    // line trivially.
    QCOMPARE(label->x(), host.find(QStringLiteral("Text8"))->x());
    // Here the label is grabbed by itself, without the page behind it. Pixels it leaves unpainted
    // are transparent with gray 0, so the test for alpha below is needed to keep them from
    // counting as ink.
    const QImage image = label->grab().toImage();
    int inkRight = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 128 && qGray(p) < 60)
                inkRight = qMax(inkRight, x);
        }
    }
    // Must come before the distance is checked: with inkRight still at -1, a label that drew
    // nothing would look as if it ended far from the box.
    QVERIFY(inkRight >= 0);
    const qreal clear = 7 * host.page("TabItem1")->scale(); // design px, as between the boxes
    QVERIFY2(first->x() - (label->x() + inkRight) >= clear,
             qPrintable(QStringLiteral("ink ends at %1, box at %2").arg(label->x() + inkRight).arg(first->x())));
}

void TestLayout::fillZoom_valuesEndInsideTheirBoxes_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text"); // the widest the demo plant shows
    const auto row = [](const char *value, const char *box, const char *text) {
        QTest::newRow(value) << QString::fromLatin1(value) << QString::fromLatin1(box) << QString::fromUtf8(text);
    };
    row("Soll", "SollB", "5.000 Stk.");
    row("Ist", "IstB", "2.555 Stk.");
    row("Rest", "RestB", "2.445 Stk.");
    row("I_Prozent", "I_ProcentB", "51,10 %");
    row("R_Prozent", "R_ProzentB", "48,90 %");
    row("Gteile", "GteileB", "2.555 Stk.");
    row("GZustand", "GZustandB", "44 Stk.");
    row("GSchrott", "GSchrottB", "222 Stk.");
    row("S0Teile", "S0TeileB", "188 Stk.");
    row("S0Zustand", "S0ZustandB", "0 Stk.");
    row("S0Schrott", "S0SchrottB", "2 Stk.");
    row("SollZeit", "SollZeitB", "50,00 sec.");
    row("IstZeit", "IstZeitB", "50,00 sec.");
    row("EffZeit", "EffZeitB", "43,21 sec.");
    row("S1Teile", "S1TeileB", "596 Stk.");
    row("S1Zustand", "S1ZustandB", "0 Stk.");
    row("S1Schrott", "S1SchrottB", "5 Stk.");
    row("S2Teile", "S2TeileB", "582 Stk.");
    row("S2Zustand", "S2ZustandB", "0 Stk.");
    row("S2Schrott", "S2SchrottB", "5 Stk.");
}

// The ink of the text inside the box, as drawn: at least a few pixels clear of every edge.
void TestLayout::fillZoom_valuesEndInsideTheirBoxes()
{
    QFETCH(QString, value);
    QFETCH(QString, box);
    QFETCH(QString, text);
    Host &host = fill();
    auto *element = host.find<TextElement>(value);
    QWidget *background = host.find(box);
    QVERIFY(element && background);
    // The window is shared by the rows, so the text is kept and put back right after the grab,
    // before the first check that can end the test. Raising the element does change the stacking,
    // but in the fill window, whose stacking order is not tested.
    const QString before = element->text();
    element->setText(text);
    element->raise(); // as the window does with every value it writes

    const int clear = 5; // pixels between the text and the box's edge
    // Inside the outline, which is dark at the top: ink reaching this area's edge ran over.
    const QRect area = background->geometry();
    const QRect inside = area.adjusted(2, 2, -2, -2);
    const QImage image = background->parentWidget()->grab(inside).toImage();
    element->setText(before);
    // The bounds start out reversed, so the first dark pixel sets all four of them. If none is
    // found, right stays at -1, which the check after the loop reports.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < 60) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    QVERIFY2(right >= 0, "no text drawn");
    // The image's origin is the corner of the cut-out area, so the ink is moved back into the
    // page's coordinates, in which the box is measured.
    const QRect ink = QRect(QPoint(left, top), QPoint(right, bottom)).translated(inside.topLeft());
    // The ink must keep 5 px from the sides and 3 px from the top and bottom. A box of 153 x 35
    // would leave 143 x 29 for it.
    const QRect inner = area.adjusted(clear, 3, -clear, -3);
    QVERIFY2(inner.contains(ink), qPrintable(QStringLiteral("ink %1,%2 %3x%4 in box %5,%6 %7x%8")
                                                 .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())
                                                 .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())));
    // Right-aligned: every value ends about as far from its box's right edge.
    const int gap = area.right() - ink.right();
    QVERIFY2(gap <= 16, qPrintable(QString::number(gap)));
}

// Q_OBJECT stands in a .cpp file here, so the moc include on the next line has to follow the
// class; without it the meta-object that lists the test slots would be undefined.
QUENLO_TEST_MAIN(TestLayout)
#include "tst_layout.moc"
