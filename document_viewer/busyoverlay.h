#pragma once
// "Dokument wird geladen …" with a turning spinner, laid over the whole viewer.
#include <QTimer>
#include <QWidget>

namespace quenlo {

class BusyOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget *parent);

    void setActive(bool active);
    bool isActive() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace quenlo
