#pragma once
// A tab page laid out in design coordinates and scaled uniformly to its actual size, so
// that one arrangement reads the same on a 1080 x 1920 panel and on a landscape desktop.
#include <QMarginsF>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace quenlo {

// Marks a widget that paints itself in design coordinates (ScaledPage leaves its font
// alone). An element that draws beyond its box, such as a thick line's caps, says by how
// much, in design units, so that the page gives it the room.
class DesignPainted
{
public:
    virtual ~DesignPainted() = default;
    virtual QMarginsF designOverhang() const { return {}; }
};

class ScaledPage : public QWidget
{
    Q_OBJECT
public:
    explicit ScaledPage(QSize designSize, QWidget *parent = nullptr);

    QSize designSize() const { return m_designSize; }

    // The part of the design that must fit the page (default: all of it). A landscape screen
    // fits only the occupied part of a portrait arrangement, and so shows it larger.
    void setFitArea(const QRect &designArea);
    QRect fitArea() const;

    // Puts child (which must be a child of this page) at designRect, also stored as the
    // child's dynamic property "designRect". A child that does not paint in design units
    // (an edit, a grid, a push button) gets its font scaled with the page instead.
    void place(QWidget *child, const QRect &designRect);

    // min(width / design width, height / design height), from the current size (a hidden
    // page gets its resize event only when it is shown).
    qreal scale() const;
    // Where the design's top-left corner lies: the arrangement is centred horizontally.
    QPointF origin() const;

    QSize sizeHint() const override { return m_designSize; }
    QSize minimumSizeHint() const override { return {0, 0}; }

    // The scale a widget paints with: its page's scale, 1 on no page.
    static qreal scaleOf(const QWidget *widget);
    // The design box of a widget: its recorded design size, else its own size in design units.
    static QSizeF designSizeOf(const QWidget *widget);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChild(QWidget *child);
    void layoutChildren();

    QSize m_designSize;
    QRect m_fitArea;
};

} // namespace quenlo
