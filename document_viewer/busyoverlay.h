#pragma once
// A turning spinner with a line of text ("Dokument wird geladen …"), laid over the whole of
// its parent while a wait lasts.
#include <QTimer>
#include <QWidget>

namespace quenlo {

class BusyOverlay : public QWidget
{
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget *parent, const QString &text = QStringLiteral("Dokument wird geladen …"));
    QString text() const { return m_text; }

    void setActive(bool active);
    bool isActive() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTimer m_timer;
    int m_angle = 0;
    QString m_text;
};

} // namespace quenlo
