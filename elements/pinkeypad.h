#pragma once
// Keys 0-9 and a delete key for typing a personal code on a panel without a keyboard. A tap
// reaches the target edit as the key press a keyboard sends, so the edit and whatever listens
// to its typing react exactly as to typing; a keyboard keeps working beside it.
#include "elements/scaledpage.h"

#include <QPointer>
#include <QWidget>

#include <QLineEdit>

namespace quenlo {

class PinKeypad : public QWidget, public DesignPainted
{
    Q_OBJECT
public:
    // Three columns, four rows: 1 2 3 / 4 5 6 / 7 8 9 / - 0 delete. Sizes in design pixels.
    static constexpr int kColumns = 3;
    static constexpr int kRows = 4;
    static constexpr int kKeyWidth = 130;
    static constexpr int kKeyHeight = 112;
    static constexpr int kGap = 14;
    static constexpr QSize designSize() { return {kColumns * kKeyWidth + (kColumns - 1) * kGap,
                                                  kRows * kKeyHeight + (kRows - 1) * kGap}; }

    explicit PinKeypad(QWidget *parent = nullptr);

    void setTarget(QLineEdit *edit);
    QLineEdit *target() const { return m_target; }

    // A digit tapped while the edit already holds this many characters is dropped: the code
    // has four, and a fifth would only have to be deleted again.
    void setMaxLength(int length) { m_maxLength = length; }
    int maxLength() const { return m_maxLength; }

    // The keys by what they send: '0'..'9', and '\b' for delete.
    static QString keys();
    // Where a key lies, in widget pixels; empty for an unknown key.
    QRect keyRect(QChar key) const;

    // Sends the key to the edit as a key press and release, unless the pad is disabled or
    // the digit would exceed the maximum length.
    void tap(QChar key);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QChar keyAt(const QPoint &pos) const;
    QRectF designKeyRect(int index) const;
    void paintDeleteSymbol(QPainter &painter, const QRectF &key) const;

    QPointer<QLineEdit> m_target;
    int m_maxLength = 4;
    QChar m_pressed;  // the key under a finger that went down, while it stays on that key
    QChar m_downOn;   // the key the finger went down on
};

} // namespace quenlo
