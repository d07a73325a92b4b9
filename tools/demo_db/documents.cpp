#include "documents.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace quenlo::demo {

namespace {

// Every page is drawn in tenths of a millimetre and scaled to the device, so the PNG and the
// PDF of a drawing come from the same code.
constexpr double A4W = 2100, A4H = 2970;
constexpr double A3W = 4200, A3H = 2970;

const QString kCompany = u"Musterwerk GmbH"_s;
const QString kPlant = u"Werk Süd · Fertigung"_s;

QFont font(double size, bool bold = false)
{
    QFont f(u"Liberation Sans"_s);
    f.setPixelSize(int(std::lround(size)));
    f.setBold(bold);
    // No hinting: glyphs scale with the page, not with the device's pixel grid.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

QPen pen(double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen p(Qt::black, width, style, Qt::FlatCap, Qt::MiterJoin);
    return p;
}

// Fits the logical page into the device, keeping its proportions.
void scaleToDevice(QPainter &p, double logicalWidth, double logicalHeight)
{
    const double sx = p.device()->width() / logicalWidth;
    const double sy = p.device()->height() / logicalHeight;
    p.scale(std::min(sx, sy), std::min(sx, sy));
}

// QPdfWriter stamps the current time into /CreationDate; put the given one in its place,
// with the same length so that the cross-reference offsets stay right.
QByteArray withCreationDate(QByteArray pdf, const QDateTime &stamp)
{
    const QByteArray key = "/CreationDate (D:";
    const qsizetype at = pdf.indexOf(key);
    if (at < 0)
        return pdf;
    const qsizetype start = at + key.size();
    const qsizetype end = pdf.indexOf(')', start);
    if (end < 0)
        return pdf;
    QByteArray value = stamp.toString(u"yyyyMMddhhmmss"_s).toLatin1();
    const int offset = stamp.offsetFromUtc();
    if (offset == 0) {
        value += 'Z';
    } else {
        const int minutes = std::abs(offset) / 60;
        value += (offset < 0 ? '-' : '+');
        value += QByteArray::number(minutes / 60).rightJustified(2, '0') + '\'';
        value += QByteArray::number(minutes % 60).rightJustified(2, '0') + '\'';
    }
    if (value.size() == end - start)
        pdf.replace(start, value.size(), value);
    else // an offset of another length (summer time against UTC): at least the time is fixed
        pdf.replace(start, 14, value.left(14));
    return pdf;
}

template<typename Paint>
QByteArray renderPdf(const QPageSize &size, QPageLayout::Orientation orientation, const QString &title,
                     const QDateTime &stamp, Paint paint)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(size, orientation, QMarginsF(0, 0, 0, 0)));
        writer.setTitle(title);
        writer.setCreator(kCompany);
        QPainter p;
        if (!p.begin(&writer))
            throw std::runtime_error("PDF writer could not be started");
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
        p.end();
    }
    return withCreationDate(buffer.data(), stamp);
}

// ---------------------------------------------------------------- article data sheet

struct Row {
    QString label, value;
};

QList<Row> articleRows(const Article &a)
{
    return {
        {u"Artikelnummer"_s, a.number},
        {u"Benennung"_s, a.name},
        {u"Werkstoff"_s, a.material},
        {u"Rohteil"_s, a.blank},
        {u"Gewicht"_s, a.weight},
        {u"Zeichnungsnummer"_s, a.drawingNumber + u" Rev. "_s + a.revision},
        {u"Kunde"_s, a.customer},
        {u"Vorgabezeit je Stück"_s, QString::number(a.secondsPerPiece) + u" s"_s},
        {u"Verpackung"_s, a.packaging},
    };
}

// The article sheet's parts, top to bottom; each draws from y and returns the y below it.
constexpr double kSheetLeft = 150, kSheetRight = A4W - 150, kSheetWidth = kSheetRight - kSheetLeft;
constexpr double kSheetRowHeight = 90;

// Company, title, article.
void paintSheetHead(QPainter &p, const Article &a)
{
    const double left = kSheetLeft, right = kSheetRight, width = kSheetWidth;
    p.fillRect(QRectF(left, 150, width, 60), QColor(0x1F, 0x4E, 0x79));
    p.setPen(Qt::black);
    p.setFont(font(40, true));
    p.drawText(QRectF(left, 230, width / 2, 60), Qt::AlignLeft | Qt::AlignVCenter, kCompany);
    p.setFont(font(36));
    p.drawText(QRectF(left + width / 2, 230, width / 2, 60), Qt::AlignRight | Qt::AlignVCenter, kPlant);
    p.setFont(font(100, true));
    p.drawText(QRectF(left, 330, width, 130), Qt::AlignLeft | Qt::AlignVCenter, u"Artikeldatenblatt"_s);
    p.setFont(font(70, true));
    p.setPen(QColor(0x1F, 0x4E, 0x79));
    p.drawText(QRectF(left, 480, width, 100), Qt::AlignLeft | Qt::AlignVCenter, a.number);
    p.setPen(Qt::black);
    p.setFont(font(60));
    p.drawText(QRectF(left, 580, width, 90), Qt::AlignLeft | Qt::AlignVCenter, a.name);
    p.setPen(pen(6));
    p.drawLine(QPointF(left, 700), QPointF(right, 700));
}

double paintArticleData(QPainter &p, const Article &a, double y)
{
    const double left = kSheetLeft, width = kSheetWidth;
    p.setFont(font(56, true));
    p.drawText(QRectF(left, y, width, 80), Qt::AlignLeft | Qt::AlignVCenter, u"Artikeldaten"_s);
    y += 100;
    const double rowH = kSheetRowHeight, labelW = 720;
    const QList<Row> rows = articleRows(a);
    for (int i = 0; i < rows.size(); ++i) {
        const QRectF row(left, y + i * rowH, width, rowH);
        if (i % 2 == 0)
            p.fillRect(row, QColor(0xEE, 0xF3, 0xF8));
        p.setPen(Qt::black);
        p.setFont(font(46, true));
        p.drawText(QRectF(row.left() + 25, row.top(), labelW - 25, rowH), Qt::AlignLeft | Qt::AlignVCenter,
                   rows[i].label);
        p.setFont(font(46));
        p.drawText(QRectF(row.left() + labelW, row.top(), width - labelW - 25, rowH),
                   Qt::AlignLeft | Qt::AlignVCenter, rows[i].value);
    }
    p.setPen(pen(3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(left, y, width, rows.size() * rowH));
    y += rows.size() * rowH + 70;
    return y;
}

// The features to check.
double paintChecks(QPainter &p, const Article &a, double y)
{
    const double left = kSheetLeft, right = kSheetRight, width = kSheetWidth, rowH = kSheetRowHeight;
    p.setFont(font(56, true));
    p.drawText(QRectF(left, y, width, 80), Qt::AlignLeft | Qt::AlignVCenter, u"Prüfmerkmale"_s);
    y += 100;
    const double cols[] = {0, 620, 1060, 1500, width};
    const QString heads[] = {u"Merkmal"_s, u"Sollwert"_s, u"Prüfmittel"_s, u"Häufigkeit"_s};
    p.fillRect(QRectF(left, y, width, rowH), QColor(0x1F, 0x4E, 0x79));
    p.setPen(Qt::white);
    p.setFont(font(42, true));
    for (int c = 0; c < 4; ++c)
        p.drawText(QRectF(left + cols[c] + 20, y, cols[c + 1] - cols[c] - 30, rowH), Qt::AlignLeft | Qt::AlignVCenter,
                   heads[c]);
    p.setPen(Qt::black);
    p.setFont(font(42));
    for (int i = 0; i < a.checks.size(); ++i) {
        const double top = y + (i + 1) * rowH;
        const Check &c = a.checks[i];
        const QString cells[] = {c.feature, c.nominal, c.gauge, c.frequency};
        for (int k = 0; k < 4; ++k)
            p.drawText(QRectF(left + cols[k] + 20, top, cols[k + 1] - cols[k] - 30, rowH),
                       Qt::AlignLeft | Qt::AlignVCenter, cells[k]);
        p.setPen(pen(2));
        p.drawLine(QPointF(left, top + rowH), QPointF(right, top + rowH));
        p.setPen(Qt::black);
    }
    p.setPen(pen(3));
    p.drawRect(QRectF(left, y, width, (a.checks.size() + 1) * rowH));
    y += (a.checks.size() + 1) * rowH + 70;
    return y;
}

void paintNotes(QPainter &p, double y)
{
    const double left = kSheetLeft, width = kSheetWidth;
    p.setFont(font(56, true));
    p.drawText(QRectF(left, y, width, 80), Qt::AlignLeft | Qt::AlignVCenter, u"Hinweise"_s);
    y += 100;
    p.setFont(font(44));
    const QString notes = u"Erstmuster nach jedem Rüsten vom Schichtleiter freigeben lassen. "
                          "Messwerte im Prüfprotokoll des Auftrags eintragen. Bei Abweichungen "
                          "Maschine anhalten und die Qualitätssicherung rufen."_s;
    p.drawText(QRectF(left, y, width, 260), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, notes);
}

void paintSheetFoot(QPainter &p, const Article &a)
{
    const double left = kSheetLeft, right = kSheetRight, width = kSheetWidth;
    p.setPen(pen(3));
    p.drawLine(QPointF(left, A4H - 200), QPointF(right, A4H - 200));
    p.setFont(font(36));
    p.drawText(QRectF(left, A4H - 180, width / 2, 60), Qt::AlignLeft | Qt::AlignVCenter,
               u"Freigabe: "_s + a.released + u" · Rev. "_s + a.revision);
    p.drawText(QRectF(left + width / 2, A4H - 180, width / 2, 60), Qt::AlignRight | Qt::AlignVCenter,
               u"Seite 1 von 1"_s);
}

void paintArticleSheet(QPainter &p, const Article &a)
{
    scaleToDevice(p, A4W, A4H);
    p.fillRect(QRectF(0, 0, A4W, A4H), Qt::white);
    paintSheetHead(p, a);
    double y = paintArticleData(p, a, 760);
    y = paintChecks(p, a, y);
    paintNotes(p, y);
    paintSheetFoot(p, a);
}

// ---------------------------------------------------------------- technical drawing

constexpr double kOutline = 7, kThin = 3.5, kDimText = 55;

void arrowHead(QPainter &p, QPointF tip, QPointF towards)
{
    const QPointF d = towards - tip;
    const double len = std::hypot(d.x(), d.y());
    if (len <= 0)
        return;
    const QPointF u = d / len, n(-u.y(), u.x());
    const double l = 35, w = 11;
    const QPointF poly[] = {tip, tip + u * l + n * w, tip + u * l - n * w};
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(poly, 3);
    p.restore();
}

// The text sits on a white ground, so that lines behind it break as on a drawn sheet.
void dimensionText(QPainter &p, const QRectF &box, const QString &text,
                   Qt::Alignment align = Qt::AlignHCenter | Qt::AlignBottom)
{
    const QFont f = font(kDimText);
    p.setFont(f);
    const QRectF bounds = QFontMetricsF(f).boundingRect(box, int(align), text);
    p.fillRect(bounds.adjusted(-8, 0, 8, 0), Qt::white);
    p.setPen(Qt::black);
    p.drawText(box, int(align), text);
}

// Horizontal dimension between x1 and x2 on the line y, extension lines from ref1/ref2.
void horizontalDimension(QPainter &p, double x1, double x2, double ref1, double ref2, double y, const QString &text)
{
    p.setPen(pen(kThin));
    const double over = y > ref1 ? 25 : -25;
    p.drawLine(QPointF(x1, ref1), QPointF(x1, y + over));
    p.drawLine(QPointF(x2, ref2), QPointF(x2, y + over));
    p.drawLine(QPointF(x1, y), QPointF(x2, y));
    arrowHead(p, QPointF(x1, y), QPointF(x2, y));
    arrowHead(p, QPointF(x2, y), QPointF(x1, y));
    dimensionText(p, QRectF((x1 + x2) / 2 - 300, y - 75, 600, 70), text);
}

// Vertical dimension between y1 and y2 at x, text turned to read from the right.
void verticalDimension(QPainter &p, double x, double y1, double y2, const QString &text)
{
    p.setPen(pen(kThin));
    p.drawLine(QPointF(x, y1), QPointF(x, y2));
    arrowHead(p, QPointF(x, y1), QPointF(x, y2));
    arrowHead(p, QPointF(x, y2), QPointF(x, y1));
    p.save();
    p.translate(x - 12, (y1 + y2) / 2);
    p.rotate(-90);
    dimensionText(p, QRectF(-300, -75, 600, 70), text);
    p.restore();
}

void centreLine(QPainter &p, QPointF a, QPointF b)
{
    QPen c = pen(kThin, Qt::CustomDashLine);
    c.setDashPattern({12, 4, 2, 4});
    p.setPen(c);
    p.drawLine(a, b);
}

QString mm(double v)
{
    QString s = QString::number(v, 'f', v == std::floor(v) ? 0 : 1);
    return s.replace(u'.', u',');
}

// Largest standard scale (units per mm) at which the part fits the view.
double fitScale(double partWidth, double partHeight, double viewWidth, double viewHeight, QString *label)
{
    struct Scale {
        double unitsPerMm;
        const char16_t *label;
    };
    static const Scale scales[] = {{50, u"5:1"}, {20, u"2:1"}, {10, u"1:1"}, {5, u"1:2"}, {2, u"1:5"}};
    for (const Scale &s : scales) {
        if (partWidth * s.unitsPerMm <= viewWidth && partHeight * s.unitsPerMm <= viewHeight) {
            *label = QString::fromUtf16(s.label);
            return s.unitsPerMm;
        }
    }
    *label = u"1:10"_s;
    return 1;
}

void drawShaft(QPainter &p, const Article &a, QString *scale)
{
    double length = 0, maxD = 0;
    for (const ShaftStep &s : a.shaft) {
        length += s.length;
        maxD = std::max(maxD, s.diameter);
    }
    const double k = fitScale(length, maxD, 3300, 1250, scale);
    const double cy = 1150;
    double x = 1900 - length * k / 2;
    const double x0 = x;

    centreLine(p, QPointF(x0 - 80, cy), QPointF(x0 + length * k + 80, cy));
    p.setPen(pen(kOutline));
    p.setBrush(Qt::NoBrush);
    QList<double> edges{x};
    for (const ShaftStep &s : a.shaft) {
        p.drawRect(QRectF(x, cy - s.diameter * k / 2, s.length * k, s.diameter * k));
        x += s.length * k;
        edges << x;
    }

    // Diameters on each step; lengths as a chain below, overall length above.
    for (int i = 0; i < a.shaft.size(); ++i) {
        const double r = a.shaft[i].diameter * k / 2;
        verticalDimension(p, edges[i] + (edges[i + 1] - edges[i]) * 0.62, cy - r, cy + r, u"Ø"_s + mm(a.shaft[i].diameter) + u" h7"_s);
    }
    const double below = cy + maxD * k / 2 + 140;
    for (int i = 0; i < a.shaft.size(); ++i) {
        const double r1 = (i > 0 ? std::max(a.shaft[i - 1].diameter, a.shaft[i].diameter) : a.shaft[i].diameter) * k / 2;
        const double r2 = (i + 1 < a.shaft.size() ? std::max(a.shaft[i].diameter, a.shaft[i + 1].diameter)
                                                   : a.shaft[i].diameter) * k / 2;
        horizontalDimension(p, edges[i], edges[i + 1], cy + r1 + 15, cy + r2 + 15, below, mm(a.shaft[i].length));
    }
    const double above = cy - maxD * k / 2 - 160;
    horizontalDimension(p, edges.first(), edges.last(), cy - a.shaft.first().diameter * k / 2 - 15,
                        cy - a.shaft.last().diameter * k / 2 - 15, above, mm(length) + u" ±0,1"_s);
}

void drawPlate(QPainter &p, const Article &a, QString *scale)
{
    const double k = fitScale(a.width + a.thickness + 40, a.height, 2700, 1150, scale);
    const double x0 = 500, y0 = 1150 - a.height * k / 2;
    const QRectF top(x0, y0, a.width * k, a.height * k);

    p.setPen(pen(kOutline));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(top, 5 * k, 5 * k);
    QList<double> holeXs;
    for (const Hole &h : a.holes) {
        const QPointF c(x0 + h.x * k, y0 + h.y * k);
        const double r = h.diameter * k / 2;
        p.setPen(pen(kOutline));
        p.drawEllipse(c, r, r);
        centreLine(p, c - QPointF(r + 40, 0), c + QPointF(r + 40, 0));
        centreLine(p, c - QPointF(0, r + 40), c + QPointF(0, r + 40));
        // One label per diameter, at its first hole, with the number of such holes.
        const auto sameSize = [&](const Hole &o) { return o.diameter == h.diameter; };
        if (std::find_if(a.holes.begin(), a.holes.end(), sameSize)->x == h.x
            && std::find_if(a.holes.begin(), a.holes.end(), sameSize)->y == h.y) {
            const auto count = std::count_if(a.holes.begin(), a.holes.end(), sameSize);
            const QString label = (count > 1 ? QString::number(count) + u"x "_s : QString()) + u"Ø"_s
                                  + mm(h.diameter) + u" H7"_s;
            dimensionText(p, QRectF(c.x() + r + 10, c.y() - r - 80, 500, 70), label, Qt::AlignLeft | Qt::AlignBottom);
        }
        if (!holeXs.contains(h.x))
            holeXs << h.x;
    }
    std::sort(holeXs.begin(), holeXs.end());

    // Hole positions from the left edge, one level each; outline below and left.
    double level = y0 - 110;
    for (double hx : holeXs) {
        horizontalDimension(p, x0, x0 + hx * k, y0 - 15, y0 - 15, level, mm(hx));
        level -= 110;
    }
    horizontalDimension(p, x0, x0 + a.width * k, y0 + a.height * k + 15, y0 + a.height * k + 15,
                        y0 + a.height * k + 150, mm(a.width));
    p.setPen(pen(kThin));
    p.drawLine(QPointF(x0 - 15, y0), QPointF(x0 - 175, y0));
    p.drawLine(QPointF(x0 - 15, y0 + a.height * k), QPointF(x0 - 175, y0 + a.height * k));
    verticalDimension(p, x0 - 150, y0, y0 + a.height * k, mm(a.height));

    // Side view with the thickness.
    const double sx = x0 + a.width * k + 350;
    p.setPen(pen(kOutline));
    p.drawRect(QRectF(sx, y0, a.thickness * k, a.height * k));
    horizontalDimension(p, sx, sx + a.thickness * k, y0 + a.height * k + 15, y0 + a.height * k + 15,
                        y0 + a.height * k + 150, mm(a.thickness));
}

void drawCap(QPainter &p, const Article &a, QString *scale)
{
    const double k = fitScale(a.width, a.height, 2400, 1000, scale);
    const double cx = 1900, y0 = 1150 - a.height * k / 2;
    const double r = a.width * k / 2, ri = (a.width - 2 * a.thickness) * k / 2;
    const QRectF outer(cx - r, y0, 2 * r, a.height * k);
    // The cavity reaches past the open end, so that no edge is left across it.
    const QRectF inner(cx - ri, y0 + a.thickness * k, 2 * ri, (a.height - a.thickness) * k + 20);

    QPainterPath section;
    section.addRect(outer);
    QPainterPath cavity;
    cavity.addRect(inner);
    section = section.subtracted(cavity);

    // Hatching of the cut walls.
    p.save();
    p.setClipPath(section);
    p.setPen(pen(kThin));
    for (double d = -a.height * k; d < 2 * r + a.height * k; d += 30)
        p.drawLine(QPointF(outer.left() + d, outer.bottom()), QPointF(outer.left() + d + a.height * k, outer.top()));
    p.restore();

    p.setPen(pen(kOutline));
    p.setBrush(Qt::NoBrush);
    p.drawPath(section);
    centreLine(p, QPointF(cx, y0 - 80), QPointF(cx, y0 + a.height * k + 80));

    horizontalDimension(p, cx - r, cx + r, outer.bottom() + 15, outer.bottom() + 15, outer.bottom() + 260,
                        u"Ø"_s + mm(a.width));
    horizontalDimension(p, cx - ri, cx + ri, outer.bottom() + 15, outer.bottom() + 15, outer.bottom() + 130,
                        u"Ø"_s + mm(a.width - 2 * a.thickness));
    p.setPen(pen(kThin));
    p.drawLine(QPointF(outer.right() + 15, outer.top()), QPointF(outer.right() + 175, outer.top()));
    p.drawLine(QPointF(outer.right() + 15, outer.bottom()), QPointF(outer.right() + 175, outer.bottom()));
    verticalDimension(p, outer.right() + 150, outer.top(), outer.bottom(), mm(a.height));
    p.setFont(font(70, true));
    p.setPen(Qt::black);
    p.drawText(QRectF(cx - 400, y0 - 260, 800, 100), Qt::AlignCenter, u"Schnitt A-A"_s);
}

void drawTitleBlock(QPainter &p, const Article &a, const QString &scale)
{
    const double w = 1900, rowH = 95, headH = 130;
    const double x = A3W - 100 - w, y = A3H - 100 - headH - 5 * rowH;
    p.fillRect(QRectF(x, y, w, headH + 5 * rowH), Qt::white);
    p.setPen(pen(kOutline));
    p.drawRect(QRectF(x, y, w, headH + 5 * rowH));
    p.setPen(pen(kThin));
    p.drawLine(QPointF(x, y + headH), QPointF(x + w, y + headH));
    p.setFont(font(60, true));
    p.setPen(Qt::black);
    p.drawText(QRectF(x + 30, y, w / 2, headH), Qt::AlignLeft | Qt::AlignVCenter, kCompany);
    p.setFont(font(40));
    p.drawText(QRectF(x + w / 2, y, w / 2 - 30, headH), Qt::AlignRight | Qt::AlignVCenter, kPlant);

    const Row rows[5][2] = {
        {{u"Benennung"_s, a.name}, {u"Artikel-Nr."_s, a.number}},
        {{u"Zeichnungs-Nr."_s, a.drawingNumber}, {u"Revision"_s, a.revision}},
        {{u"Werkstoff"_s, a.material}, {u"Gewicht"_s, a.weight}},
        {{u"Maßstab"_s, scale}, {u"Allgemeintoleranz"_s, u"ISO 2768-m"_s}},
        {{u"Oberfläche"_s, u"Ra 3,2"_s}, {u"Freigabe"_s, a.released}},
    };
    const double half = w / 2, labelW = 330;
    for (int r = 0; r < 5; ++r) {
        const double top = y + headH + r * rowH;
        p.setPen(pen(kThin));
        if (r > 0)
            p.drawLine(QPointF(x, top), QPointF(x + w, top));
        p.drawLine(QPointF(x + half, top), QPointF(x + half, top + rowH));
        for (int c = 0; c < 2; ++c) {
            const double left = x + c * half;
            p.setPen(Qt::black);
            p.setFont(font(30));
            p.drawText(QRectF(left + 20, top, labelW, rowH), Qt::AlignLeft | Qt::AlignVCenter, rows[r][c].label);
            p.setFont(font(44, true));
            p.drawText(QRectF(left + labelW, top, half - labelW - 15, rowH), Qt::AlignLeft | Qt::AlignVCenter,
                       rows[r][c].value);
        }
    }
}

void paintDrawing(QPainter &p, const Article &a)
{
    scaleToDevice(p, A3W, A3H);
    p.fillRect(QRectF(0, 0, A3W, A3H), Qt::white);
    p.setPen(pen(kOutline));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(200, 100, A3W - 300, A3H - 200)); // wide left margin for filing

    QString scale;
    switch (a.shape) {
    case Shape::Shaft: drawShaft(p, a, &scale); break;
    case Shape::Plate: drawPlate(p, a, &scale); break;
    case Shape::Cap: drawCap(p, a, &scale); break;
    }

    p.setFont(font(48));
    p.setPen(Qt::black);
    p.drawText(QRectF(280, A3H - 420, 1900, 280), Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap,
               u"Nicht bemaßte Kanten 0,5 x 45° gefast.\nGrat entfernen. Maße in mm."_s);
    drawTitleBlock(p, a, scale);
}

// ---------------------------------------------------------------- RTF

QByteArray rtfTableRow(const QStringList &cells, const QList<int> &rightEdges, bool head)
{
    QByteArray row = "\\trowd\\trgaph108\\trleft0";
    for (int edge : rightEdges) {
        if (head)
            row += "\\clcbpat2";
        row += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10"
               "\\cellx" + QByteArray::number(edge);
    }
    row += '\n';
    for (const QString &cell : cells)
        row += "\\pard\\intbl\\sa60\\fs26" + QByteArray(head ? "\\b " : " ") + rtfEscape(cell)
               + (head ? "\\b0" : "") + "\\cell\n";
    row += "\\row\n";
    return row;
}

QByteArray rtfHead()
{
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0\n"
           "{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\n"
           "{\\colortbl;\\red31\\green78\\blue121;\\red220\\green230\\blue240;}\n"
           "\\paperw11906\\paperh16838\\margl1134\\margr1134\\margt1134\\margb1134\n";
}

QByteArray rtfParagraph(const QString &text, int halfPoints, bool bold = false, int spaceAfter = 120)
{
    return "\\pard\\plain\\f0\\sa" + QByteArray::number(spaceAfter) + "\\fs" + QByteArray::number(halfPoints)
           + (bold ? "\\b " : " ") + rtfEscape(text) + (bold ? "\\b0" : "") + "\\par\n";
}

} // namespace

QByteArray rtfEscape(const QString &text)
{
    QByteArray out;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += char(c);
        } else if (c == u'\n') {
            out += "\\line ";
        } else if (c < 0x20) {
            continue;
        } else if (c < 0x80) {
            out += char(c);
        } else if (c <= 0xFF) {
            // Latin-1 and code page 1252 agree from 0xA0 up, which holds the German letters.
            out += "\\'" + QByteArray::number(c, 16).rightJustified(2, '0');
        } else {
            out += "\\u" + QByteArray::number(qint16(c)) + '?';
        }
    }
    return out;
}

QByteArray articleSheetPdf(const Article &a, const QDateTime &stamp)
{
    return renderPdf(QPageSize(QPageSize::A4), QPageLayout::Portrait, u"Artikeldatenblatt "_s + a.number, stamp,
                     [&](QPainter &p) { paintArticleSheet(p, a); });
}

QByteArray drawingPdf(const Article &a, const QDateTime &stamp)
{
    return renderPdf(QPageSize(QPageSize::A3), QPageLayout::Landscape, u"Zeichnung "_s + a.drawingNumber, stamp,
                     [&](QPainter &p) { paintDrawing(p, a); });
}

QByteArray drawingPng(const Article &a)
{
    QImage image(2100, 1485, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        paintDrawing(p, a);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("PNG could not be written");
    return png;
}

QByteArray articleSheetRtf(const Article &a)
{
    QByteArray rtf = rtfHead();
    rtf += "{\\info{\\title " + rtfEscape(u"Artikeldatenblatt "_s + a.number) + "}{\\author " + rtfEscape(kCompany)
           + "}}\n";
    rtf += rtfParagraph(kCompany + u" · "_s + kPlant, 20, false, 240);
    rtf += rtfParagraph(u"Artikeldatenblatt"_s, 48, true);
    rtf += "\\pard\\plain\\f0\\sa120\\fs36\\b\\cf1 " + rtfEscape(a.number) + "\\cf0\\b0\\par\n";
    rtf += rtfParagraph(a.name, 32, false, 360);
    rtf += rtfParagraph(u"Artikeldaten"_s, 30, true);
    for (const Row &row : articleRows(a))
        rtf += rtfTableRow({row.label, row.value}, {3400, 9638}, false);
    rtf += "\\pard\\plain\\f0\\sa240\\par\n";
    rtf += rtfParagraph(u"Prüfmerkmale"_s, 30, true);
    const QList<int> edges{2800, 4900, 7600, 9638};
    rtf += rtfTableRow({u"Merkmal"_s, u"Sollwert"_s, u"Prüfmittel"_s, u"Häufigkeit"_s}, edges, true);
    for (const Check &c : a.checks)
        rtf += rtfTableRow({c.feature, c.nominal, c.gauge, c.frequency}, edges, false);
    rtf += "\\pard\\plain\\f0\\sa240\\par\n";
    rtf += rtfParagraph(u"Hinweise"_s, 30, true);
    rtf += rtfParagraph(u"Erstmuster nach jedem Rüsten vom Schichtleiter freigeben lassen. Messwerte im "
                        "Prüfprotokoll des Auftrags eintragen. Bei Abweichungen Maschine anhalten und die "
                        "Qualitätssicherung rufen."_s,
                        26, false, 360);
    rtf += rtfParagraph(u"Freigabe: "_s + a.released + u" · Rev. "_s + a.revision, 20);
    rtf += "}\n";
    return rtf;
}

QByteArray workInstructionRtf()
{
    QByteArray rtf = rtfHead();
    rtf += "{\\info{\\title Arbeitsanweisung AA-S01-0301}{\\author " + rtfEscape(kCompany) + "}}\n";
    rtf += rtfParagraph(kCompany + u" · "_s + kPlant, 20, false, 240);
    rtf += rtfParagraph(u"Arbeitsanweisung AA-S01-0301"_s, 48, true);
    rtf += rtfParagraph(u"Abdeckkappe 9100-0301-00 auf Spritzgussmaschine S01"_s, 32, false, 360);

    rtf += rtfParagraph(u"1. Sicherheit"_s, 30, true);
    rtf += rtfParagraph(u"Schutzbrille und Hitzeschutzhandschuhe tragen. Nicht in den Werkzeugbereich greifen, "
                        "solange die Schutztür geschlossen werden kann."_s,
                        26, false, 240);

    rtf += rtfParagraph(u"2. Prozessparameter"_s, 30, true);
    const QList<int> edges{4600, 7200, 9638};
    rtf += rtfTableRow({u"Parameter"_s, u"Sollwert"_s, u"Toleranz"_s}, edges, true);
    const QStringList params[] = {
        {u"Massetemperatur"_s, u"285 °C"_s, u"± 5 °C"_s},
        {u"Werkzeugtemperatur"_s, u"80 °C"_s, u"± 3 °C"_s},
        {u"Einspritzdruck"_s, u"950 bar"_s, u"± 50 bar"_s},
        {u"Nachdruck"_s, u"620 bar"_s, u"± 30 bar"_s},
        {u"Kühlzeit"_s, u"9,5 s"_s, u"± 0,5 s"_s},
        {u"Zykluszeit"_s, u"18 s"_s, u"max. 19 s"_s},
    };
    for (const QStringList &row : params)
        rtf += rtfTableRow(row, edges, false);
    rtf += "\\pard\\plain\\f0\\sa240\\par\n";

    rtf += rtfParagraph(u"3. Arbeitsschritte"_s, 30, true);
    const QString steps[] = {
        u"Granulat PA6 GF30 mindestens 4 Stunden bei 80 °C trocknen."_s,
        u"Werkzeug auf Temperatur bringen und die ersten 10 Schuss verwerfen."_s,
        u"Erstmuster auf Maß, Grat und Bindenaht prüfen und vom Schichtleiter freigeben lassen."_s,
        u"Teile vom Band in den Karton mit Zwischenlage legen, 200 Stück je Karton."_s,
        u"Jeden vollen Karton mit Auftragsnummer und Datum beschriften."_s,
    };
    int n = 0;
    for (const QString &s : steps)
        rtf += rtfParagraph(QString::number(++n) + u". "_s + s, 26, false, 80);
    rtf += "\\pard\\plain\\f0\\sa240\\par\n";

    rtf += rtfParagraph(u"4. Prüfung"_s, 30, true);
    rtf += rtfParagraph(u"Stündlich 5 Teile messen: Außendurchmesser Ø62 ±0,15, Höhe 28 ±0,1. Ergebnisse in das "
                        "Prüfprotokoll eintragen. Bei zwei Teilen außer Toleranz Maschine anhalten und die "
                        "Qualitätssicherung rufen."_s,
                        26, false, 360);
    rtf += rtfParagraph(u"Freigabe: 05.02.2024 · Rev. C"_s, 20);
    rtf += "}\n";
    return rtf;
}

} // namespace quenlo::demo
