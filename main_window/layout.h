#pragma once
// The main window's elements: the tab control with the dashboard, the two document tabs,
// the maintenance grid, the help tab and the hidden document tab, each element named as
// the handlers find it (objectName).
#include "dashboard/elementnames.h"
#include "elements/rectelement.h"

#include <QHash>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

class QTabWidget;
class QWidget;

namespace quenlo {

// Tablet: 1080 x 1920 panel; Desktop: 657 x 690 window; Base: 490 x 750. All three show the
// 1080 x 1920 arrangement scaled to fit; they differ in the viewers' settings, the
// maintenance marker's picture and the client size.
enum class DeviceLayout { Tablet, Desktop, Base };

// "tablet", "desktop" and "base" force a layout; "auto" (or anything else) detects it.
DeviceLayout chooseDeviceLayout(const QString &setting);
// Tablet when the device has a touch screen (on Windows: a Tablet PC with a multi-touch
// digitizer), else Desktop.
DeviceLayout detectDeviceLayout();
// Windows' answer from its system metrics SM_TABLETPC and SM_DIGITIZER: Tablet for a Tablet PC
// whose digitizer takes several touches at once.
DeviceLayout deviceLayoutFromSystemMetrics(int tabletPc, int digitizer);

QSize layoutClientSize(DeviceLayout layout);

enum class ElementKind { Text, Rect, Line, Button, Picture, Notice };

// One dashboard element as designed.
struct ElementSpec {
    QLatin1String name;
    ElementKind kind;
    QRect rect;
    QString content = {}; // text, button mark-up or picture path
    int fontSize = 0;
    Qt::Alignment align = Qt::AlignHCenter;
    quint32 fill = 0xFFE0E0E0;
    Outline outline = Outline::Solid;
    quint32 outlineColor = 0xFF000000;
};

// The dashboard's elements in stacking order (bottom first): the one table that the page
// is built from.
QList<ElementSpec> dashboardElements(DeviceLayout layout);

// Fills window (a QVBoxLayout without margins) with TabControl1 and returns it.
QTabWidget *buildMainWindowLayout(QWidget *window, DeviceLayout layout);

// The dashboard's occupied part scaled to the full width of its tab (display/zoom=fill),
// for reading from a distance; the other views do so already.
void fillDashboardWidth(QTabWidget *tabs);
// Where the fill zoom puts the value grid's texts and boxes, the row labels, the column
// headings and the shift markers' digits, in design units; the rest stays as designed. Each
// row's texts share their boxes' vertical centre, values end a few pixels inside their boxes,
// and equal columns have equal boxes.
QHash<QString, QRect> fillZoomPlaces();

// A contact button's caption: the label, HTML-escaped, bold at size 20.
QString contactMarkup(const QString &label);

// Design size of the dashboard and help pages: the tab content of the 1080 x 1920 view.
inline constexpr QSize kPageDesignSize{1080, 1871};

} // namespace quenlo
