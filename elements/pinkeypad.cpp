#include "elements/pinkeypad.h"

#include "elements/textelement.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quenlo {

namespace {

// The grid row by row; a blank is a place without a key.
const QString kGrid = QStringLiteral("123456789 0\b");
const QChar kDelete = QLatin1Char('\b');

} // namespace

PinKeypad::PinKeypad(QWidget *parent) : QWidget(parent)
{
    // The edit keeps the focus, so a keyboard goes on typing into it.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PinKeypad::setTarget(QLineEdit *edit)
{
    m_target = edit;
}

QString PinKeypad::keys()
{
    return QStringLiteral("0123456789\b");
}

QRectF PinKeypad::designKeyRect(int index) const
{
    const int column = index % kColumns;
    const int row = index / kColumns;
    return QRectF(column * (kKeyWidth + kGap), row * (kKeyHeight + kGap), kKeyWidth, kKeyHeight);
}

QRect PinKeypad::keyRect(QChar key) const
{
    const qsizetype index = key == QLatin1Char(' ') ? -1 : kGrid.indexOf(key);
    if (index < 0)
        return {};
    const QSize design = designSize();
    const qreal sx = width() / qreal(design.width());
    const qreal sy = height() / qreal(design.height());
    const QRectF r = designKeyRect(int(index));
    return QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy).toRect();
}

QChar PinKeypad::keyAt(const QPoint &pos) const
{
    for (const QChar key : kGrid) {
        if (key != QLatin1Char(' ') && keyRect(key).contains(pos))
            return key;
    }
    return {};
}

void PinKeypad::tap(QChar key)
{
    if (!m_target || !isEnabled() || !keys().contains(key))
        return;
    if (key != kDelete && m_target->text().size() >= m_maxLength)
        return;
    const int code = key == kDelete ? Qt::Key_Backspace : Qt::Key_0 + key.digitValue();
    const QString text = key == kDelete ? QString() : QString(key);
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(m_target, &press);
    // The press may have started a check that closed the panel and the edit with it.
    if (!m_target)
        return;
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QCoreApplication::sendEvent(m_target, &release);
}

void PinKeypad::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_downOn = keyAt(event->position().toPoint());
    m_pressed = m_downOn;
    update();
}

void PinKeypad::mouseMoveEvent(QMouseEvent *event)
{
    // A finger that slides off its key lets go of it, as on a button.
    const QChar under = keyAt(event->position().toPoint()) == m_downOn ? m_downOn : QChar();
    if (under != m_pressed) {
        m_pressed = under;
        update();
    }
}

void PinKeypad::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QChar key = !m_downOn.isNull() && keyAt(event->position().toPoint()) == m_downOn ? m_downOn : QChar();
    m_downOn = QChar();
    m_pressed = QChar();
    update();
    if (!key.isNull())
        tap(key);
}

void PinKeypad::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange) {
        m_downOn = QChar();
        m_pressed = QChar();
        update();
    }
    QWidget::changeEvent(event);
}

void PinKeypad::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSize design = designSize();
    // Drawn in design units, so the keys keep their proportions on every view.
    painter.scale(width() / qreal(design.width()), height() / qreal(design.height()));

    const bool enabled = isEnabled();
    QFont font;
    font.setFamilies(defaultFontFamilies());
    font.setPixelSize(52);
    font.setBold(true);
    painter.setFont(font);

    for (int i = 0; i < kGrid.size(); ++i) {
        const QChar key = kGrid.at(i);
        if (key == QLatin1Char(' '))
            continue;
        const QRectF box = designKeyRect(i).adjusted(1, 1, -1, -1);
        const bool down = key == m_pressed;
        painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 2));
        painter.setBrush(!enabled ? QColor(0xEE, 0xEE, 0xEE) : down ? QColor(0xB0, 0xC4, 0xDE) : QColor(0xE1, 0xE1, 0xE1));
        painter.drawRoundedRect(box, 10, 10);
        painter.setPen(enabled ? Qt::black : QColor(0xA0, 0xA0, 0xA0));
        if (key == kDelete)
            paintDeleteSymbol(painter, box);
        else
            painter.drawText(box, Qt::AlignCenter, QString(key));
    }
}

// A left-pointing tag with a cross in it, drawn rather than taken from a font that may lack it.
void PinKeypad::paintDeleteSymbol(QPainter &painter, const QRectF &key) const
{
    const QPointF c = key.center();
    const qreal w = 64, h = 44;
    QPainterPath tag;
    tag.moveTo(c.x() - w / 2, c.y());
    tag.lineTo(c.x() - w / 2 + h / 2, c.y() - h / 2);
    tag.lineTo(c.x() + w / 2, c.y() - h / 2);
    tag.lineTo(c.x() + w / 2, c.y() + h / 2);
    tag.lineTo(c.x() - w / 2 + h / 2, c.y() + h / 2);
    tag.closeSubpath();
    QPen pen(painter.pen().color(), 5);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tag);
    const QPointF x(c.x() + h / 4 + 2, c.y());
    const qreal d = 10;
    painter.drawLine(x + QPointF(-d, -d), x + QPointF(d, d));
    painter.drawLine(x + QPointF(-d, d), x + QPointF(d, -d));
}

} // namespace quenlo
