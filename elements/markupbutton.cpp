#include "elements/markupbutton.h"

#include "elements/drawabletext.h"
#include "elements/textelement.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionButton>

namespace quenlo {

namespace {

// Space between the picture and the button's edge, at scale 1.
constexpr qreal kPictureMargin = 12.0;

// Decodes the entity starting at text[i] == '&' and moves i to its last character.
QString decodeEntity(const QString &text, qsizetype &i)
{
    const qsizetype end = text.indexOf(QLatin1Char(';'), i + 1);
    if (end < 0 || end - i > 10)
        return QStringLiteral("&");
    const QString name = text.mid(i + 1, end - i - 1);
    QString decoded;
    if (name.compare(QLatin1String("amp"), Qt::CaseInsensitive) == 0)
        decoded = QStringLiteral("&");
    else if (name.compare(QLatin1String("lt"), Qt::CaseInsensitive) == 0)
        decoded = QStringLiteral("<");
    else if (name.compare(QLatin1String("gt"), Qt::CaseInsensitive) == 0)
        decoded = QStringLiteral(">");
    else if (name.compare(QLatin1String("quot"), Qt::CaseInsensitive) == 0)
        decoded = QStringLiteral("\"");
    else if (name.compare(QLatin1String("apos"), Qt::CaseInsensitive) == 0)
        decoded = QStringLiteral("'");
    else if (name.compare(QLatin1String("nbsp"), Qt::CaseInsensitive) == 0)
        decoded = QString(QChar(0x00A0));
    else if (name.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const bool hex = name.size() > 1 && (name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X'));
        const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
        if (ok && code > 0 && code <= 0x10FFFF) {
            const char32_t c = code;
            decoded = QString::fromUcs4(&c, 1);
        }
    }
    if (decoded.isEmpty())
        return QStringLiteral("&");
    i = end;
    return decoded;
}

int sizeAttribute(const QString &tag, int fallback)
{
    static const QRegularExpression size(QStringLiteral(R"(\bsize\s*=\s*["']?\s*(\d+))"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = size.match(tag);
    if (!match.hasMatch())
        return fallback;
    const int value = match.captured(1).toInt();
    return value > 0 ? value : fallback;
}

// The state while reading a caption: the lines so far, the open <font size> and <b> tags, and
// the text not yet put into a run.
struct MarkupParser
{
    MarkupParser(int basePixelSize, bool baseBold) : defaultPixelSize(basePixelSize), defaultBold(baseBold) {}

    int pixelSize() const { return sizes.isEmpty() ? defaultPixelSize : sizes.last(); }

    // Ends the pending text as a run, joined to the last one when it looks the same.
    void flush()
    {
        if (pending.isEmpty())
            return;
        const MarkupRun run{pending, pixelSize(), defaultBold || boldDepth > 0};
        MarkupLine &line = lines.last();
        if (!line.isEmpty() && line.last().pixelSize == run.pixelSize && line.last().bold == run.bold)
            line.last().text += run.text;
        else
            line.append(run);
        pending.clear();
    }

    void lineBreak()
    {
        flush();
        lines.append(MarkupLine());
    }

    // The text between < and >; unknown tags are dropped.
    void applyTag(QString tag)
    {
        const bool closing = tag.startsWith(QLatin1Char('/'));
        if (closing)
            tag = tag.mid(1).trimmed();
        qsizetype nameEnd = 0;
        while (nameEnd < tag.size() && tag[nameEnd].isLetter())
            ++nameEnd;
        const QString name = tag.left(nameEnd).toLower();
        if (name == QLatin1String("font")) {
            flush();
            if (closing) {
                if (!sizes.isEmpty())
                    sizes.removeLast();
            } else {
                sizes.append(sizeAttribute(tag, pixelSize()));
            }
        } else if (name == QLatin1String("b")) {
            flush();
            boldDepth = closing ? qMax(0, boldDepth - 1) : boldDepth + 1;
        } else if (name == QLatin1String("br")) {
            lineBreak();
        }
    }

    const int defaultPixelSize;
    const bool defaultBold;
    QList<MarkupLine> lines = QList<MarkupLine>(1);
    QList<int> sizes;
    int boldDepth = 0;
    QString pending;
};

} // namespace

QList<MarkupLine> parseMarkup(const QString &markup, int defaultPixelSize, bool defaultBold)
{
    MarkupParser parser(defaultPixelSize, defaultBold);
    for (qsizetype i = 0; i < markup.size(); ++i) {
        const QChar c = markup[i];
        if (c == QLatin1Char('<')) {
            const qsizetype close = markup.indexOf(QLatin1Char('>'), i + 1);
            if (close < 0) {
                parser.pending += c;
                continue;
            }
            parser.applyTag(markup.mid(i + 1, close - i - 1).trimmed());
            i = close;
        } else if (c == QLatin1Char('&')) {
            parser.pending += decodeEntity(markup, i);
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            parser.lineBreak();
            if (c == QLatin1Char('\r') && i + 1 < markup.size() && markup[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            parser.pending += c;
        }
    }
    parser.flush();
    return parser.lines;
}

QString markupPlainText(const QString &markup)
{
    QStringList lines;
    for (const MarkupLine &line : parseMarkup(markup, 14, false)) {
        QString text;
        for (const MarkupRun &run : line)
            text += run.text;
        lines.append(text);
    }
    return lines.join(QLatin1Char('\n'));
}

MarkupButton::MarkupButton(QWidget *parent) : QAbstractButton(parent), m_families(defaultFontFamilies())
{
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus); // a touch terminal: no focus frames on the captions
}

MarkupButton::~MarkupButton() = default;

void MarkupButton::setMarkup(const QString &markup)
{
    m_caption = drawableText(markup);
    m_isMarkup = true;
    setAccessibleName(plainText());
    updateGeometry();
    update();
    emit captionChanged();
}

void MarkupButton::setPlainCaption(const QString &text)
{
    m_caption = drawableText(text);
    m_isMarkup = false;
    setAccessibleName(text);
    updateGeometry();
    update();
    emit captionChanged();
}

QString MarkupButton::plainText() const
{
    return m_isMarkup ? markupPlainText(m_caption) : m_caption;
}

void MarkupButton::setFontSize(int pixelSize)
{
    m_fontSize = qMax(1, pixelSize);
    updateGeometry();
    update();
    emit captionChanged();
}

void MarkupButton::setBold(bool bold)
{
    m_bold = bold;
    update();
    emit captionChanged();
}

void MarkupButton::setFontFamilies(const QStringList &families)
{
    m_families = families;
    updateGeometry();
    update();
    emit captionChanged();
}

void MarkupButton::setPicture(const QString &resourcePath, int size, Qt::Edge side)
{
    m_picturePath = resourcePath;
    m_pictureSize = resourcePath.isEmpty() ? 0 : qMax(0, size);
    m_pictureSide = side == Qt::LeftEdge ? Qt::LeftEdge : Qt::RightEdge;
    m_picture = resourcePath.isEmpty() ? nullptr : std::make_unique<PictureSource>(resourcePath);
    updateGeometry();
    update();
}

QList<MarkupLine> MarkupButton::captionLines() const
{
    if (m_isMarkup)
        return parseMarkup(m_caption, m_fontSize, m_bold);
    QList<MarkupLine> lines;
    QString text = m_caption;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        MarkupLine runs;
        if (!line.isEmpty())
            runs.append(MarkupRun{line, m_fontSize, m_bold});
        lines.append(runs);
    }
    return lines;
}

QFont MarkupButton::runFont(const MarkupRun &run) const
{
    QFont font;
    font.setFamilies(m_families);
    font.setPixelSize(run.pixelSize);
    font.setBold(run.bold);
    return font;
}

QSizeF MarkupButton::captionSize(const QList<MarkupLine> &lines) const
{
    QSizeF total;
    for (const MarkupLine &line : lines) {
        qreal width = 0;
        qreal height = QFontMetricsF(runFont(MarkupRun{QString(), m_fontSize, m_bold})).height();
        if (!line.isEmpty())
            height = 0;
        for (const MarkupRun &run : line) {
            const QFontMetricsF metrics(runFont(run));
            width += metrics.horizontalAdvance(run.text);
            height = qMax(height, metrics.height());
        }
        total.setWidth(qMax(total.width(), width));
        total.setHeight(total.height() + height);
    }
    return total;
}

QSize MarkupButton::sizeHint() const
{
    const QSizeF caption = captionSize(captionLines());
    qreal width = caption.width() + 24;
    qreal height = caption.height() + 12;
    if (m_pictureSize > 0) {
        width += m_pictureSize + 2 * kPictureMargin;
        height = qMax(height, m_pictureSize + 8.0);
    }
    const qreal s = ScaledPage::scaleOf(this);
    return QSizeF(width * s, qMax<qreal>(height, 44.0) * s).toSize();
}

QSize MarkupButton::minimumSizeHint() const
{
    return {16, 16};
}

void MarkupButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QStyleOptionButton option;
    option.initFrom(this);
    option.features = QStyleOptionButton::None;
    option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    if (isCheckable() && isChecked())
        option.state |= QStyle::State_On;
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

    QRectF area = captionArea();
    if (m_picture && m_picture->isValid() && m_pictureSize > 0) {
        const qreal s = ScaledPage::scaleOf(this);
        const qreal side = m_pictureSize * s;
        const qreal margin = kPictureMargin * s;
        const qreal x = m_pictureSide == Qt::LeftEdge ? margin : width() - margin - side;
        m_picture->paint(&painter, QRectF(x, (height() - side) / 2.0, side, side));
    }
    if (isDown()) {
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
    paintCaption(painter, area);
}

QRectF MarkupButton::captionArea() const
{
    QRectF area = rect();
    if (m_picture && m_picture->isValid() && m_pictureSize > 0) {
        const qreal s = ScaledPage::scaleOf(this);
        const qreal side = m_pictureSize * s;
        const qreal margin = kPictureMargin * s;
        if (m_pictureSide == Qt::LeftEdge)
            area.setLeft(margin + side + margin);
        else
            area.setRight(width() - margin - side - margin);
    }
    return area;
}

void MarkupButton::paintCaption(QPainter &painter, const QRectF &captionArea) const
{
    // The caption is laid out at design size and drawn scaled, so it breaks nowhere new.
    const qreal s = ScaledPage::scaleOf(this);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setClipRect(rect());
    painter.scale(s, s);
    const QRectF area(captionArea.topLeft() / s, captionArea.size() / s);
    const QList<MarkupLine> lines = captionLines();
    const QSizeF total = captionSize(lines);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));

    qreal y = area.top() + (area.height() - total.height()) / 2.0;
    const qreal emptyLineHeight = QFontMetricsF(runFont(MarkupRun{QString(), m_fontSize, m_bold})).height();
    for (const MarkupLine &line : lines) {
        if (line.isEmpty()) {
            y += emptyLineHeight;
            continue;
        }
        qreal lineWidth = 0, ascent = 0, descent = 0;
        for (const MarkupRun &run : line) {
            const QFontMetricsF metrics(runFont(run));
            lineWidth += metrics.horizontalAdvance(run.text);
            ascent = qMax(ascent, metrics.ascent());
            descent = qMax(descent, metrics.height() - metrics.ascent());
        }
        qreal x = area.left() + (area.width() - lineWidth) / 2.0;
        for (const MarkupRun &run : line) {
            const QFont font = runFont(run);
            painter.setFont(font);
            painter.drawText(QPointF(x, y + ascent), run.text);
            x += QFontMetricsF(font).horizontalAdvance(run.text);
        }
        y += ascent + descent;
    }
    painter.restore();
}

} // namespace quenlo
