#pragma once
// A text without background, laid out in design units: the same line breaks at any scale.
#include "elements/scaledpage.h"

#include <QString>
#include <QStringList>
#include <QWidget>

namespace quenlo {

class TextElement : public QWidget, public DesignPainted
{
    Q_OBJECT
public:
    explicit TextElement(QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }

    // Pixel size at scale 1.
    void setFontSize(int pixelSize);
    int fontSize() const { return m_fontSize; }

    void setBold(bool bold);
    bool isBold() const { return m_bold; }

    void setFontFamilies(const QStringList &families);
    QStringList fontFamilies() const { return m_families; }

    void setTextColor(quint32 argb);
    quint32 textColor() const { return m_color; }

    void setHorizontalAlignment(Qt::Alignment alignment); // AlignLeft, AlignHCenter, AlignRight
    Qt::Alignment horizontalAlignment() const { return m_hAlign; }
    void setVerticalAlignment(Qt::Alignment alignment); // AlignTop, AlignVCenter, AlignBottom
    Qt::Alignment verticalAlignment() const { return m_vAlign; }

    // The font the text is laid out with, at design size.
    QFont designFont() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    int m_fontSize = 12;
    bool m_bold = true;
    quint32 m_color = 0xFF000000;
    QStringList m_families;
    Qt::Alignment m_hAlign = Qt::AlignHCenter;
    Qt::Alignment m_vAlign = Qt::AlignVCenter;
};

// A text on a filled panel: a notice that has to stand out from the dashboard around it.
class PanelTextElement : public TextElement
{
    Q_OBJECT
public:
    explicit PanelTextElement(QWidget *parent = nullptr);

    void setFill(quint32 argb);
    quint32 fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    quint32 m_fill = 0xFFFF0000;
};

// Arial where it is installed, else its metric twin.
QStringList defaultFontFamilies();

} // namespace quenlo
