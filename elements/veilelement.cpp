#include "elements/veilelement.h"

#include <QEvent>
#include <QPainter>
#include <QPaintEvent>

namespace quenlo {

VeilElement::VeilElement(QWidget *covered, QWidget *uncovered)
    : QWidget(covered->parentWidget()), m_covered(covered), m_uncovered(uncovered)
{
    // The page's buttons stay usable: the machine can be changed while its data are away.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    covered->installEventFilter(this);
    if (uncovered)
        uncovered->installEventFilter(this);
}

void VeilElement::setDimmed(bool dimmed)
{
    if (dimmed == m_dimmed)
        return;
    m_dimmed = dimmed;
    follow();
}

QRect VeilElement::hole() const
{
    if (!m_covered || !m_uncovered || m_uncovered->isHidden())
        return {};
    return QRect(m_uncovered->mapTo(m_covered, QPoint(0, 0)), m_uncovered->size());
}

void VeilElement::follow()
{
    // Only over its own page: the parent also holds the other tabs.
    const bool show = m_dimmed && m_covered && !m_covered->isHidden();
    if (show) {
        setGeometry(m_covered->geometry());
        raise();
    }
    setVisible(show);
    update();
}

bool VeilElement::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        if (watched == m_covered)
            follow();
        else if (watched == m_uncovered)
            update();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void VeilElement::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setClipRegion(QRegion(event->rect()).subtracted(QRegion(hole())));
    painter.fillRect(rect(), QColor::fromRgba(m_fill));
}

} // namespace quenlo
