#include "elements/textelement.h"

#include "elements/drawabletext.h"

#include <QFontMetricsF>
#include <QPainter>

namespace quenlo {

QStringList defaultFontFamilies()
{
    return {QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};
}

TextElement::TextElement(QWidget *parent) : QWidget(parent), m_families(defaultFontFamilies())
{
    // Taps go through a label to what lies below it (the PIN panel's label sits on a
    // contact button).
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TextElement::setText(const QString &raw)
{
    const QString text = drawableText(raw);
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void TextElement::setFontSize(int pixelSize)
{
    m_fontSize = qMax(1, pixelSize);
    update();
}

void TextElement::setBold(bool bold)
{
    m_bold = bold;
    update();
}

void TextElement::setFontFamilies(const QStringList &families)
{
    m_families = families;
    update();
}

void TextElement::setTextColor(quint32 argb)
{
    m_color = argb;
    update();
}

void TextElement::setHorizontalAlignment(Qt::Alignment alignment)
{
    m_hAlign = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void TextElement::setVerticalAlignment(Qt::Alignment alignment)
{
    m_vAlign = alignment & Qt::AlignVertical_Mask;
    update();
}

QFont TextElement::designFont() const
{
    QFont font;
    font.setFamilies(m_families);
    font.setPixelSize(m_fontSize);
    font.setBold(m_bold);
    return font;
}

QSize TextElement::sizeHint() const
{
    const QFontMetricsF metrics(designFont());
    return metrics.boundingRect(m_text).size().toSize();
}

void TextElement::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const qreal s = ScaledPage::scaleOf(this);
    painter.scale(s, s);
    painter.setFont(designFont());
    painter.setPen(QColor::fromRgba(m_color));

    // Database texts break lines with CR LF; a lone CR counts as a break as well.
    QString shown = m_text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));

    const QRectF box(QPointF(0, 0), ScaledPage::designSizeOf(this));
    painter.drawText(box, int(m_hAlign | m_vAlign) | Qt::TextWordWrap, shown);
}

PanelTextElement::PanelTextElement(QWidget *parent) : TextElement(parent) {}

void PanelTextElement::setFill(quint32 argb)
{
    m_fill = argb;
    update();
}

void PanelTextElement::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(m_fill));
    }
    TextElement::paintEvent(event);
}

} // namespace quenlo
