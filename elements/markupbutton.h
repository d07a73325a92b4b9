#pragma once
// A push button whose caption is either a small mark-up (<FONT size="N">, <B>, <BR>) or
// plain text shown literally, with an optional picture at one side. The caption is laid
// out in design units and scales with its page.
#include "elements/pictureelement.h"
#include "elements/scaledpage.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace quenlo {

struct MarkupRun {
    QString text;
    int pixelSize = 14;
    bool bold = false;
    bool operator==(const MarkupRun &) const = default;
};
using MarkupLine = QList<MarkupRun>;

// Tags and attribute names are matched regardless of case. <FONT size="N"> sets the pixel
// size (at scale 1) until its </FONT>, <B> turns bold on until </B>, <BR> and line breaks
// in the text start a new line; any other tag is dropped. The entities &amp; &lt; &gt;
// &quot; &apos; &nbsp; and &#N; / &#xN; are decoded, a lone '<' or '&' stays as it is.
QList<MarkupLine> parseMarkup(const QString &markup, int defaultPixelSize, bool defaultBold);

// The caption a mark-up shows, lines joined by "\n".
QString markupPlainText(const QString &markup);

class MarkupButton : public QAbstractButton, public DesignPainted
{
    Q_OBJECT
public:
    explicit MarkupButton(QWidget *parent = nullptr);
    ~MarkupButton() override;

    void setMarkup(const QString &markup);
    // The mark-up shown, or empty while a plain caption is shown.
    QString markup() const { return m_isMarkup ? m_caption : QString(); }
    // Shown literally: "<" stays "<". Line breaks (CR LF, LF) start a new line.
    void setPlainCaption(const QString &text);
    bool hasPlainCaption() const { return !m_isMarkup; }
    // The caption without its mark-up.
    QString plainText() const;

    // Size (pixels at scale 1) of a plain caption and of mark-up outside <FONT>.
    void setFontSize(int pixelSize);
    int fontSize() const { return m_fontSize; }
    void setBold(bool bold);
    bool isBold() const { return m_bold; }
    void setFontFamilies(const QStringList &families);
    QStringList fontFamilies() const { return m_families; }

    // size in pixels at scale 1; side Qt::LeftEdge or Qt::RightEdge (top/bottom are treated
    // as right). An empty path removes the picture.
    void setPicture(const QString &resourcePath, int size, Qt::Edge side = Qt::RightEdge);
    QString picturePath() const { return m_picturePath; }
    int pictureSize() const { return m_pictureSize; }
    Qt::Edge pictureSide() const { return m_pictureSide; }

    // What the caption is laid out from.
    QList<MarkupLine> captionLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where the caption goes (beside the picture), in widget pixels.
    QRectF captionArea() const;
    // Draws the caption centred in area (widget pixels) with painter; also for an element
    // that lies above this button and shows its caption (the order bar).
    void paintCaption(QPainter &painter, const QRectF &area) const;

signals:
    // The caption or its font changed.
    void captionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont runFont(const MarkupRun &run) const;
    QSizeF captionSize(const QList<MarkupLine> &lines) const;

    QString m_caption;
    bool m_isMarkup = false;
    int m_fontSize = 14;
    bool m_bold = true;
    QStringList m_families;
    QString m_picturePath;
    int m_pictureSize = 0;
    Qt::Edge m_pictureSide = Qt::RightEdge;
    std::unique_ptr<PictureSource> m_picture;
};

} // namespace quenlo
