#pragma once
// A straight line from the top-left to the bottom-right corner of its box.
#include "elements/scaledpage.h"

#include <QWidget>

namespace quenlo {

class LineElement : public QWidget, public DesignPainted
{
    Q_OBJECT
public:
    explicit LineElement(QWidget *parent = nullptr);

    void setColor(quint32 argb);
    quint32 color() const { return m_color; }
    void setThickness(qreal designPixels);
    qreal thickness() const { return m_thickness; }
    void setRoundedEnds(bool rounded);
    bool roundedEnds() const { return m_rounded; }

    // A thick line is wider than its box (a 1 px wide box carries a 10 px bar).
    QMarginsF designOverhang() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    quint32 m_color = 0xFF000000;
    qreal m_thickness = 1.0;
    bool m_rounded = false;
};

} // namespace quenlo
