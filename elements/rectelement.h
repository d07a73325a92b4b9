#pragma once
// A filled rectangle with a solid, gradient or no outline; the coloured panels and value
// backgrounds of the dashboard.
#include "elements/markupbutton.h"
#include "elements/scaledpage.h"

#include <QPointer>
#include <QWidget>

class QPainter;

namespace quenlo {


// Gradient: black at the top edge running to white at the bottom edge.
enum class Outline { Solid, Gradient, None };

class RectElement : public QWidget, public DesignPainted
{
    Q_OBJECT
public:
    using Outline = quenlo::Outline;

    explicit RectElement(QWidget *parent = nullptr);

    void setFill(quint32 argb);
    quint32 fill() const { return m_fill; }

    // width in design pixels; drawn at least one screen pixel wide so that it never fades.
    void setOutline(Outline outline, quint32 argb = 0xFF000000, qreal width = 1.0);
    Outline outline() const { return m_outline; }
    quint32 outlineColor() const { return m_outlineColor; }
    qreal outlineWidth() const { return m_outlineWidth; }

    // A panel lying above a button with the same bounds (the order bar over the order button)
    // would hide its caption whenever its fill is opaque. It draws that button's caption above
    // its own fill once the caption has been written at run time; the design placeholder
    // stays covered, and a fully transparent fill leaves the button's own caption to show.
    void setCaptionSource(MarkupButton *button);
    MarkupButton *captionSource() const { return m_captionSource; }
    // Whether the caption of the source is drawn by this panel right now.
    bool drawsCaption() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintPanel(QPainter &painter);

    quint32 m_fill = 0xFFE0E0E0;
    Outline m_outline = Outline::Solid;
    quint32 m_outlineColor = 0xFF000000;
    qreal m_outlineWidth = 1.0;
    QPointer<MarkupButton> m_captionSource;
};

} // namespace quenlo
