#pragma once
// A translucent grey laid over a whole page (values that may be stale must not pass for live
// ones), leaving one element of the page uncovered at full strength. It lies beside the page,
// not on it, so that nothing the page brings to the front can rise above it; taps go through
// it to the page.
#include <QPointer>
#include <QWidget>

namespace quenlo {

class VeilElement : public QWidget
{
    Q_OBJECT
public:
    // Becomes a child of covered's parent and follows covered's place, size and visibility;
    // uncovered is an element on covered.
    VeilElement(QWidget *covered, QWidget *uncovered);

    void setDimmed(bool dimmed);
    bool isDimmed() const { return m_dimmed; }

    quint32 fill() const { return m_fill; }

    // The part left uncovered, in the veil's coordinates; empty while that element is hidden.
    QRect hole() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    QPointer<QWidget> m_covered;
    QPointer<QWidget> m_uncovered;
    bool m_dimmed = false;
    quint32 m_fill = 0x80606060;
};

} // namespace quenlo
