#include "main_window/layout.h"

#include "document_viewer/documentviewer.h"
#include "elements/lineelement.h"
#include "elements/markupbutton.h"
#include "elements/pictureelement.h"
#include "elements/pinkeypad.h"
#include "elements/rectelement.h"
#include "elements/scaledpage.h"
#include "elements/textelement.h"
#include "main_window/kiosk.h"

#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScroller>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace quenlo {

namespace {

constexpr int kTabHeaderHeight = 49;
// The part of the dashboard's design that holds elements.
constexpr QRect kDashboardOccupied(70, 0, 654, 1186);

constexpr quint32 kBlack = 0xFF000000;
constexpr quint32 kDefaultFill = 0xFFE0E0E0;
constexpr quint32 kPaleGreen = 0xFF98FB98;
constexpr quint32 kLightGreen = 0xFF90EE90;
constexpr quint32 kSpringGreen = 0xFF00FF7F;
constexpr quint32 kLightYellow = 0xFFFFFFE0;
constexpr quint32 kLightCoral = 0xFFF08080;
constexpr quint32 kWhite = 0xFFFFFFFF;
constexpr quint32 kLightGrey = 0xFFD3D3D3;
constexpr quint32 kDarkGrey = 0xFFA9A9A9;
constexpr quint32 kSilver = 0xFFC0C0C0;

const QString kLightning = QStringLiteral(":/pictures/lightning.svg");
const QString kSpanner = QStringLiteral(":/pictures/spanner.svg");
const QString kEnvelope = QStringLiteral(":/pictures/envelope.svg");

QStringList segoeFamilies()
{
    return {QStringLiteral("Segoe UI"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
}

// ---- the dashboard, one entry per element, in stacking order (bottom first) ----

using Kind = ElementKind;
using Element = ElementSpec;

Element text(QLatin1String name, QRect rect, const QString &content, int size, Qt::Alignment align = Qt::AlignHCenter)
{
    return {.name = name, .kind = Kind::Text, .rect = rect, .content = content, .fontSize = size, .align = align};
}

Element rectangle(QLatin1String name, QRect rect, quint32 fill = kDefaultFill, Outline outline = Outline::Solid,
               quint32 outlineColor = kBlack)
{
    return {.name = name, .kind = Kind::Rect, .rect = rect, .fill = fill, .outline = outline, .outlineColor = outlineColor};
}

// Row labels of the quantity block and the count grid.
Element rowLabel(QLatin1String name, int x, int y, int width, const QString &content)
{
    return text(name, QRect(x, y, width, 41), content, 28, Qt::AlignLeft);
}

Element value(QLatin1String name, QRect rect, const QString &content = QString())
{
    return text(name, rect, content, 28, Qt::AlignRight);
}

Element columnHeading(QLatin1String name, int x, int y, const QString &content)
{
    return text(name, QRect(x, y, 120, 30), content, 20, Qt::AlignRight);
}

Element valueBackground(QLatin1String name, QRect rect, quint32 fill)
{
    return rectangle(name, rect, fill, Outline::Gradient);
}

Element countBackground(QLatin1String name, int x, int y, quint32 fill)
{
    return valueBackground(name, QRect(x, y, 153, 35), fill);
}

Element button(QLatin1String name, QRect rect, const QString &markup)
{
    return {.name = name, .kind = Kind::Button, .rect = rect, .content = markup, .fontSize = 14};
}

// White bold text on a filled panel.
Element notice(QLatin1String name, QRect rect, const QString &content, int size, quint32 fill)
{
    return {.name = name, .kind = Kind::Notice, .rect = rect, .content = content, .fontSize = size, .fill = fill};
}

Element picture(QLatin1String name, QRect rect, const QString &path)
{
    return {.name = name, .kind = Kind::Picture, .rect = rect, .content = path};
}

QString stateTextPlaceholder()
{
    // One line: the blank runs make the word wrap put each part on a line of its own.
    const QString gap(60, QLatin1Char(' '));
    return QStringLiteral("Zustand seit") + gap + QStringLiteral("2:23:34 Std.") + gap
           + QStringLiteral("Max Mustermann") + gap + QStringLiteral("Betriebsbereit");
}

} // namespace

// A table, one line per element: kept whole so that the stacking reads from top to bottom.
QList<ElementSpec> dashboardElements(DeviceLayout layout)
{
    const QString zero = QStringLiteral("0 Stk.");
    const QString zeroPercent = QStringLiteral("0 %");
    const Element line{.name = el::Line1, .kind = Kind::Line, .rect = QRect(395, -16, 1, 89), .fill = kLightGreen};

    return {
        rectangle(el::Rectangle1, QRect(191, 112, 410, 18), kPaleGreen, Outline::Solid, kDarkGrey),
        line,
        button(el::TMSFNCButton1, QRect(80, 68, 633, 50), QStringLiteral("<font size=\"28\"><b>F03-0006112</b></font>")),
        button(el::TMSFNCButton2, QRect(80, 128, 633, 46), QStringLiteral("<font size=\"28\"><b>C02</b></font>")),
        rectangle(el::Rectangle2, QRect(80, 174, 633, 267), kPaleGreen),
        rectangle(el::Rectangle7, QRect(80, 440, 633, 145), kWhite),
        rowLabel(el::Text3, 91, 539, 105, QStringLiteral("Rest:")),
        rowLabel(el::Text4, 91, 493, 105, QStringLiteral("Ist:")),
        rectangle(el::Rectangle8, QRect(80, 584, 633, 209), kPaleGreen, Outline::None),
        rectangle(el::Rectangle9, QRect(80, 793, 634, 41), kWhite, Outline::None),
        rectangle(el::Rectangle10, QRect(80, 835, 634, 134), kPaleGreen, Outline::None),
        rectangle(el::Rectangle11, QRect(237, 1011, 321, 44)),
        rectangle(el::Rectangle12, QRect(237, 969, 321, 44)),
        text(el::Text5, QRect(79, 792, 634, 43), QStringLiteral("vorherige Schichten"), 28),
        text(el::Text6, QRect(237, 970, 320, 40), QString(), 28),
        rectangle(el::R1, QRect(314, 1054, 50, 50)),
        rectangle(el::R3, QRect(430, 1054, 50, 50)),
        rectangle(el::R2, QRect(372, 1054, 50, 50)),
        text(el::S3, QRect(431, 1062, 48, 40), QStringLiteral("3"), 28),
        text(el::S2, QRect(373, 1062, 48, 40), QStringLiteral("2"), 28),
        text(el::S1, QRect(316, 1062, 48, 40), QStringLiteral("1"), 28),
        rectangle(el::FA_Back, QRect(80, 68, 633, 50), kDefaultFill, Outline::Solid, kDarkGrey),
        text(el::Text7, QRect(237, 1014, 320, 40), QString(), 28),
        value(el::Soll, QRect(208, 446, 237, 40)),
        value(el::Ist, QRect(208, 494, 237, 40)),
        value(el::Rest, QRect(209, 542, 237, 40)),
        rowLabel(el::Text2, 91, 448, 105, QStringLiteral("Soll:")),
        value(el::I_Prozent, QRect(471, 495, 153, 40), zeroPercent),
        value(el::R_Prozent, QRect(472, 542, 153, 40), zeroPercent),
        rowLabel(el::Text8, 89, 624, 128, QStringLiteral("Gesamt:")),
        rowLabel(el::Text9, 89, 668, 128, QStringLiteral("Schicht:")),
        value(el::GZustand, QRect(386, 624, 154, 40), zero),
        value(el::GSchrott, QRect(546, 624, 154, 40), zero),
        value(el::S0Schrott, QRect(546, 662, 154, 40), zero),
        value(el::S0Zustand, QRect(386, 666, 154, 40), zero),
        value(el::S0Teile, QRect(223, 666, 154, 41), zero),
        columnHeading(el::Text16, 253, 589, QStringLiteral("Teile")),
        columnHeading(el::Text17, 417, 589, QStringLiteral("Zust.-Prod")),
        columnHeading(el::Text18, 572, 589, QStringLiteral("Schrott")),
        rowLabel(el::Text19, 89, 877, 144, QStringLiteral("Schicht-1:")),
        rowLabel(el::Text20, 89, 921, 144, QStringLiteral("Schicht-2:")),
        columnHeading(el::Text21, 253, 840, QStringLiteral("Teile")),
        value(el::S2Schrott, QRect(546, 921, 154, 40), zero),
        value(el::S2Zustand, QRect(386, 921, 154, 40), zero),
        columnHeading(el::Text24, 417, 840, QStringLiteral("Zust.-Prod")),
        value(el::S2Teile, QRect(223, 921, 154, 40), zero),
        value(el::S1Schrott, QRect(546, 877, 154, 40), zero),
        columnHeading(el::Text27, 572, 840, QStringLiteral("Schrott")),
        value(el::S1Zustand, QRect(386, 877, 154, 40), zero),
        countBackground(el::GteileB, 224, 624, kSpringGreen),
        countBackground(el::S0TeileB, 223, 667, kSpringGreen),
        countBackground(el::S1TeileB, 227, 883, kLightGreen),
        countBackground(el::S2TeileB, 227, 923, kLightGreen),
        countBackground(el::GZustandB, 387, 624, kLightYellow),
        countBackground(el::S0ZustandB, 387, 667, kLightYellow),
        countBackground(el::S1ZustandB, 387, 883, kLightYellow),
        countBackground(el::S2ZustandB, 387, 923, kLightYellow),
        countBackground(el::GSchrottB, 547, 624, kLightCoral),
        countBackground(el::S0SchrottB, 547, 667, kLightCoral),
        countBackground(el::S1SchrottB, 547, 883, kLightCoral),
        countBackground(el::S2SchrottB, 547, 923, kLightCoral),
        value(el::S1Teile, QRect(223, 877, 154, 40), zero),
        value(el::Gteile, QRect(223, 624, 154, 41), zero),
        valueBackground(el::I_ProcentB, QRect(459, 496, 172, 34), kWhite),
        valueBackground(el::SollB, QRect(214, 451, 237, 35), kWhite),
        valueBackground(el::R_ProzentB, QRect(459, 543, 172, 35), kWhite),
        valueBackground(el::IstB, QRect(214, 495, 237, 35), kWhite),
        valueBackground(el::RestB, QRect(214, 543, 237, 35), kWhite),
        rowLabel(el::Text10, 89, 745, 128, QStringLiteral("Zeiten:")),
        columnHeading(el::Text11, 253, 716, QStringLiteral("Soll-Zeit")),
        columnHeading(el::Text12, 417, 716, QStringLiteral("Ist-Zeit")),
        columnHeading(el::Text13, 572, 716, QStringLiteral("eff.-Zeit")),
        value(el::SollZeit, QRect(223, 748, 154, 40)),
        countBackground(el::SollZeitB, 223, 748, kLightGrey),
        value(el::IstZeit, QRect(386, 748, 154, 40)),
        countBackground(el::IstZeitB, 387, 748, kLightGrey),
        countBackground(el::EffZeitB, 547, 748, kLightGrey),
        value(el::EffZeit, QRect(546, 748, 154, 40)),
        text(el::Text1, QRect(152, 200, 497, 209), stateTextPlaceholder(), 30),
        picture(el::TMSFMXImage1, QRect(348, -9, 89, 98), kLightning),
        picture(el::TMSFMXImage2, QRect(358, 175, 73, 82), layout == DeviceLayout::Tablet ? kSpanner : kLightning),
        // Below the marker row, where the design has nothing; until a refresh has read the
        // machine's row there are no data to show.
        notice(el::Freshness, QRect(80, 1120, 633, 56), QStringLiteral("Noch keine Daten"), 28, 0xFFFF0000),
    };
}

namespace {

QWidget *createElement(const Element &def, QWidget *parent)
{
    switch (def.kind) {
    case Kind::Text: {
        auto *element = new TextElement(parent);
        element->setText(def.content);
        element->setFontSize(def.fontSize);
        element->setHorizontalAlignment(def.align);
        element->setVerticalAlignment(Qt::AlignVCenter);
        return element;
    }
    case Kind::Rect: {
        auto *element = new RectElement(parent);
        element->setFill(def.fill);
        element->setOutline(def.outline, def.outlineColor);
        return element;
    }
    case Kind::Line: {
        auto *element = new LineElement(parent);
        element->setColor(def.fill);
        element->setThickness(10);
        element->setRoundedEnds(true);
        return element;
    }
    case Kind::Button: {
        auto *element = new MarkupButton(parent);
        element->setFontSize(def.fontSize);
        element->setMarkup(def.content);
        return element;
    }
    case Kind::Picture: {
        auto *element = new PictureElement(parent);
        element->setPicture(def.content);
        return element;
    }
    case Kind::Notice: {
        auto *element = new PanelTextElement(parent);
        element->setText(def.content);
        element->setFontSize(def.fontSize);
        element->setFill(def.fill);
        element->setTextColor(0xFFFFFFFF);
        return element;
    }
    }
    return nullptr;
}

ScaledPage *buildDashboard(DeviceLayout layout)
{
    auto *page = new ScaledPage(kPageDesignSize);
    page->setObjectName(el::TabItem1);
    for (const Element &def : dashboardElements(layout)) {
        QWidget *element = createElement(def, page);
        element->setObjectName(def.name);
        page->place(element, def.rect);
    }
    // With no order the bar is opaque red; "kein Auftrag !" must still be read on it.
    if (auto *bar = page->findChild<RectElement *>(el::FA_Back, Qt::FindDirectChildrenOnly))
        bar->setCaptionSource(page->findChild<MarkupButton *>(el::TMSFNCButton1, Qt::FindDirectChildrenOnly));
    // The arrangement is a portrait column; on the smaller views only its occupied part
    // needs to fit, so it reads larger there.
    if (layout != DeviceLayout::Tablet)
        page->setFitArea(kDashboardOccupied);
    return page;
}

// ---- help tab ----

ScaledPage *buildHelpPage(DeviceLayout layout)
{
    auto *page = new ScaledPage(kPageDesignSize);
    page->setObjectName(el::TabItem4);

    // Contact i (from 0) stands 150 px below contact i - 1; the buttons are stacked in the
    // order of their names, as designed.
    std::array<QLatin1String, 4> stacked = std::to_array(el::kContactButtons);
    // compare() rather than <: GCC 12 at -O3 (the Windows release build) takes the memcmp that
    // < inlines inside std::sort for an overread and stops the build.
    std::sort(stacked.begin(), stacked.end(), [](QLatin1String a, QLatin1String b) { return a.compare(b) < 0; });
    for (QLatin1String name : stacked) {
        const auto index = std::find(std::begin(el::kContactButtons), std::end(el::kContactButtons), name)
                           - std::begin(el::kContactButtons);
        auto *button = new MarkupButton(page);
        button->setObjectName(name);
        button->setFontFamilies(segoeFamilies());
        button->setMarkup(QString());
        button->setPicture(kEnvelope, 64, Qt::RightEdge);
        page->place(button, QRect(40, 30 + 150 * int(index), 673, 120));
    }

    auto *password = new QLineEdit(page);
    password->setObjectName(el::Password);
    password->setEchoMode(QLineEdit::Password);
    QFont passwordFont = password->font();
    passwordFont.setPixelSize(28);
    password->setFont(passwordFont);
    // Wider and taller than the platform's 100 x 22 so that the 28 px characters show whole.
    page->place(password, QRect(128, 114, 300, 60));

    auto *label = new TextElement(page);
    label->setObjectName(el::PasswordLabel);
    label->setText(QStringLiteral("Teile"));
    label->setFontSize(20);
    label->setHorizontalAlignment(Qt::AlignRight);
    page->place(label, QRect(265, 492, 120, 30));

    // As designed, the caption is the platform default: the button's own name.
    auto *passwordButton = new QPushButton(el::PasswordButton, page);
    passwordButton->setObjectName(el::PasswordButton);
    QFont buttonFont = passwordButton->font();
    buttonFont.setFamilies(segoeFamilies());
    buttonFont.setPixelSize(11); // the caption just fits the platform's 80 x 22
    passwordButton->setFont(buttonFont);
    passwordButton->setStyleSheet(QStringLiteral(
        "QPushButton { border: 1px solid #ADADAD; border-radius: 3px; background: #E1E1E1; padding: 0; }"
        "QPushButton:pressed { background: #CCE4F7; border-color: #005499; }"));
    page->place(passwordButton, QRect(388, 327, 80, 22));

    // Keys for the code beside the edit, where the hidden contact buttons leave room: panels
    // at the machine seldom have a keyboard.
    auto *keypad = new PinKeypad(page);
    keypad->setObjectName(el::PinKeypad);
    keypad->setTarget(password);
    page->place(keypad, QRect(QPoint(490, 114), PinKeypad::designSize()));
    if (layout != DeviceLayout::Tablet)
        page->setFitArea(QRect(30, 20, 888, 590));
    return page;
}

// ---- document tabs ----

QWidget *buildViewerPage(QLatin1String pageName, QLatin1String viewerName, std::optional<QColor> background,
                         PageLayout pageLayout)
{
    auto *page = new QWidget;
    page->setObjectName(pageName);
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    auto *viewer = new DocumentViewer(page);
    viewer->setObjectName(viewerName);
    viewer->setBackground(background);
    viewer->setPageLayout(pageLayout);
    viewer->setPageSpacing(4, 4);
    box->addWidget(viewer);
    return page;
}

// ---- maintenance tab ----

QTableWidget *createMaintenanceGrid(QWidget *parent)
{
    auto *grid = new QTableWidget(0, 1, parent);
    grid->setObjectName(el::TMSFNCGrid1);
    QFont font = grid->font();
    font.setFamilies(segoeFamilies());
    font.setPixelSize(14);
    grid->setFont(font);
    grid->setColumnWidth(0, 68);
    QPalette palette = grid->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor::fromRgba(0xFFB0C4DE));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    grid->setPalette(palette);
    grid->horizontalHeader()->setStyleSheet(QStringLiteral(
        "QHeaderView::section { background-color: #E6E6E6; border: none;"
        " border-right: 1px solid #C8C8C8; border-bottom: 1px solid #C8C8C8; padding: 2px; }"));
    grid->verticalHeader()->setStyleSheet(grid->horizontalHeader()->styleSheet());
    // A finger drags the grid; the pinch and rotate gestures of a touch panel have nothing to act on.
    QScroller::grabGesture(grid->viewport(), QScroller::TouchGesture);
    return grid;
}

QWidget *buildMaintenancePage(DeviceLayout layout)
{
    if (layout == DeviceLayout::Tablet) {
        // The grid keeps the proportions of a 1080 x 1244 box, scaled into the tab.
        auto *page = new ScaledPage(QSize(1080, 1244));
        page->setObjectName(el::TabItem5);
        page->place(createMaintenanceGrid(page), QRect(0, 0, 1080, 1244));
        return page;
    }
    auto *page = new QWidget;
    page->setObjectName(el::TabItem5);
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(createMaintenanceGrid(page));
    return page;
}

// ---- tab control ----

// Headers 49 high; the expanding bar spreads the full width evenly over the visible tabs.
class StretchedTabBar : public QTabBar
{
public:
    using QTabBar::QTabBar;

protected:
    QSize tabSizeHint(int index) const override
    {
        QSize hint = QTabBar::tabSizeHint(index);
        hint.setHeight(kTabHeaderHeight);
        return hint;
    }
};

class TabControl : public QTabWidget
{
public:
    explicit TabControl(QWidget *parent) : QTabWidget(parent)
    {
        setTabBar(new StretchedTabBar(this));
        // Document mode gives the bar the full width and the pages the whole area below it.
        setDocumentMode(true);
        tabBar()->setExpanding(true);
        tabBar()->setUsesScrollButtons(false);
        tabBar()->setElideMode(Qt::ElideRight);
        tabBar()->setDrawBase(false);
        QFont font;
        font.setFamilies(defaultFontFamilies());
        font.setPixelSize(14);
        font.setBold(true);
        tabBar()->setFont(font);
    }
};

} // namespace

DeviceLayout deviceLayoutFromSystemMetrics(int tabletPc, int digitizer)
{
    constexpr int kMultiInput = 0x40; // NID_MULTI_INPUT
    return tabletPc != 0 && (digitizer & kMultiInput) != 0 ? DeviceLayout::Tablet : DeviceLayout::Desktop;
}

DeviceLayout detectDeviceLayout()
{
#ifdef Q_OS_WIN
    return deviceLayoutFromSystemMetrics(GetSystemMetrics(SM_TABLETPC), GetSystemMetrics(SM_DIGITIZER));
#else
    return hasTouchScreen() ? DeviceLayout::Tablet : DeviceLayout::Desktop;
#endif
}

DeviceLayout chooseDeviceLayout(const QString &setting)
{
    const QString forced = setting.trimmed().toLower();
    if (forced == QLatin1String("tablet"))
        return DeviceLayout::Tablet;
    if (forced == QLatin1String("desktop"))
        return DeviceLayout::Desktop;
    if (forced == QLatin1String("base"))
        return DeviceLayout::Base;
    return detectDeviceLayout();
}

QSize layoutClientSize(DeviceLayout layout)
{
    switch (layout) {
    case DeviceLayout::Tablet:
        return {1080, 1920};
    case DeviceLayout::Desktop:
        return {657, 690};
    case DeviceLayout::Base:
        return {490, 750};
    }
    return {1080, 1920};
}

namespace {

// The fill zoom enlarges the design's small offsets (a value 4 px above its row, a value
// flush with its box's edge) until they show; there the value grid is laid out by rows and
// columns instead.
struct GridRow {
    int top; // of the row's boxes
    QLatin1String label;
    std::array<QLatin1String, 3> values; // empty where the row has no such column
    std::array<QLatin1String, 3> boxes;
};

constexpr int kBoxHeight = 35;
constexpr int kLabelLeft = 86; // "Schicht-1:" ends well before its row's first box
// Between a value's last character and its box's right edge.
constexpr int kValueInset = 6;

const QLatin1String kNone("");

// Texts of an odd height, like the boxes, so that both share one centre exactly.
void placeInRow(QHash<QString, QRect> &places, QLatin1String name, const QRect &designed, int boxTop, int right)
{
    QRect r = designed;
    r.setHeight(r.height() | 1);
    r.moveTop(boxTop + (kBoxHeight - r.height()) / 2);
    if (right >= 0)
        r.moveRight(right);
    places.insert(name, r);
}

} // namespace

QHash<QString, QRect> fillZoomPlaces()
{
    QHash<QString, QRect> designed;
    for (const ElementSpec &e : dashboardElements(DeviceLayout::Tablet))
        designed.insert(e.name, e.rect);

    // Quantity block: value and percent columns; count grid: three columns of equal boxes
    // with equal gaps.
    const std::array<QRect, 3> quantityColumns{QRect(214, 0, 237, kBoxHeight), QRect(459, 0, 172, kBoxHeight), QRect()};
    const std::array<QRect, 3> countColumns{QRect(227, 0, 153, kBoxHeight), QRect(387, 0, 153, kBoxHeight),
                                            QRect(547, 0, 153, kBoxHeight)};
    struct Block {
        const std::array<QRect, 3> &columns;
        QList<GridRow> rows;
        QList<std::array<QLatin1String, 3>> headings;
    };
    const QList<Block> blocks{
        {quantityColumns,
         {{451, el::Text2, {el::Soll, kNone, kNone}, {el::SollB, kNone, kNone}},
          {497, el::Text4, {el::Ist, el::I_Prozent, kNone}, {el::IstB, el::I_ProcentB, kNone}},
          {543, el::Text3, {el::Rest, el::R_Prozent, kNone}, {el::RestB, el::R_ProzentB, kNone}}},
         {}},
        {countColumns,
         {{624, el::Text8, {el::Gteile, el::GZustand, el::GSchrott}, {el::GteileB, el::GZustandB, el::GSchrottB}},
          {667, el::Text9, {el::S0Teile, el::S0Zustand, el::S0Schrott}, {el::S0TeileB, el::S0ZustandB, el::S0SchrottB}},
          {748, el::Text10, {el::SollZeit, el::IstZeit, el::EffZeit}, {el::SollZeitB, el::IstZeitB, el::EffZeitB}},
          {880, el::Text19, {el::S1Teile, el::S1Zustand, el::S1Schrott}, {el::S1TeileB, el::S1ZustandB, el::S1SchrottB}},
          {923, el::Text20, {el::S2Teile, el::S2Zustand, el::S2Schrott}, {el::S2TeileB, el::S2ZustandB, el::S2SchrottB}}},
         {{el::Text16, el::Text17, el::Text18}, {el::Text11, el::Text12, el::Text13}, {el::Text21, el::Text24, el::Text27}}},
    };

    QHash<QString, QRect> places;
    for (const Block &block : blocks) {
        for (const GridRow &row : block.rows) {
            QRect label = designed.value(row.label);
            label.moveLeft(kLabelLeft);
            placeInRow(places, row.label, label, row.top, -1);
            for (size_t c = 0; c < row.values.size(); ++c) {
                if (row.boxes[c].isEmpty())
                    continue;
                const QRect box = block.columns[c].translated(0, row.top);
                places.insert(row.boxes[c], box);
                placeInRow(places, row.values[c], designed.value(row.values[c]), row.top, box.right() - kValueInset);
            }
        }
        // A column heading ends where the values below it end.
        for (const auto &headings : block.headings) {
            for (size_t c = 0; c < headings.size(); ++c) {
                QRect heading = designed.value(headings[c]);
                heading.moveRight(block.columns[c].right() - kValueInset);
                places.insert(headings[c], heading);
            }
        }
    }
    // The shift markers' digits stand in the middle of their squares.
    for (const auto &[digit, square] : {std::pair{el::S1, el::R1}, std::pair{el::S2, el::R2}, std::pair{el::S3, el::R3}})
        places.insert(digit, designed.value(square));
    return places;
}

void fillDashboardWidth(QTabWidget *tabs)
{
    for (int i = 0; tabs && i < tabs->count(); ++i) {
        auto *page = qobject_cast<ScaledPage *>(tabs->widget(i));
        if (!page || page->objectName() != el::TabItem1)
            continue;
        const QHash<QString, QRect> places = fillZoomPlaces();
        for (auto it = places.cbegin(); it != places.cend(); ++it) {
            if (auto *child = page->findChild<QWidget *>(it.key(), Qt::FindDirectChildrenOnly))
                page->place(child, it.value());
        }
        page->setFitArea(kDashboardOccupied);
    }
}

QString contactMarkup(const QString &label)
{
    return QStringLiteral("<font size=\"20\"><b>") + label.toHtmlEscaped() + QStringLiteral("</b></font>");
}

QTabWidget *buildMainWindowLayout(QWidget *window, DeviceLayout layout)
{
    window->setWindowTitle(QStringLiteral("Quenlo"));
    auto *box = qobject_cast<QBoxLayout *>(window->layout());
    if (!box) {
        box = new QVBoxLayout(window);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
    }

    auto *tabs = new TabControl(window);
    tabs->setObjectName(el::TabControl1);
    tabs->setTabPosition(QTabWidget::North);

    const bool tablet = layout == DeviceLayout::Tablet;
    const QColor silver = QColor::fromRgba(kSilver);

    tabs->addTab(buildDashboard(layout), QStringLiteral("Quenlo"));
    tabs->addTab(buildViewerPage(el::TabItem2, el::VDocument1, silver,
                                 tablet ? PageLayout::AutoFitPagesInWindow : PageLayout::AsSpecifiedInDocument),
                 QStringLiteral("Artikel"));
    tabs->addTab(buildViewerPage(el::TabItem3, el::VDocument2, tablet ? std::nullopt : std::optional<QColor>(silver),
                                 tablet ? PageLayout::AutoFitPagesInWindow : PageLayout::CustomPages),
                 QStringLiteral("Zeichnung"));
    tabs->addTab(buildMaintenancePage(layout), QStringLiteral("Wartungen"));
    tabs->addTab(buildHelpPage(layout), QStringLiteral("Help"));
    const int hidden = tabs->addTab(buildViewerPage(el::TabItem6, el::VDocument0, silver, PageLayout::Default),
                                    QString(el::TabItem6));
    tabs->setTabVisible(hidden, false);
    tabs->setCurrentIndex(0);

    box->addWidget(tabs);
    return tabs;
}

} // namespace quenlo
