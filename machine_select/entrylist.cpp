#include "machine_select/entrylist.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QScroller>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quenlo {
namespace {

constexpr int DescriptionRole = Qt::UserRole + 1;

QFont sansFont(int pixelSize, bool bold)
{
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    f.setPixelSize(qMax(1, pixelSize));
    f.setBold(bold);
    return f;
}

// Caption in bold on the first line, description smaller and grey on the second.
class EntryDelegate : public QStyledItemDelegate
{
public:
    explicit EntryDelegate(EntryList *list) : QStyledItemDelegate(list), m_list(list) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), qRound(EntryList::designRowHeight * m_list->scale())};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        const qreal s = m_list->scale();
        const QRect area = option.rect.adjusted(qRound(10 * s), qRound(4 * s), -qRound(10 * s), -qRound(4 * s));
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette &pal = option.palette;

        painter->save();
        const QRect captionRect(area.left(), area.top(), area.width(), area.height() * 11 / 20);
        const QRect descriptionRect(area.left(), captionRect.bottom() + 1, area.width(),
                                    area.bottom() - captionRect.bottom());
        painter->setFont(sansFont(qRound(20 * s), true));
        painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(captionRect, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                            Qt::ElideRight, captionRect.width()));
        painter->setFont(sansFont(qRound(14 * s), false));
        painter->setPen(selected ? pal.color(QPalette::HighlightedText) : QColor(0x60, 0x60, 0x60));
        painter->drawText(descriptionRect, Qt::AlignLeft | Qt::AlignVCenter,
                          painter->fontMetrics().elidedText(index.data(DescriptionRole).toString(),
                                                            Qt::ElideRight, descriptionRect.width()));
        painter->restore();
    }

private:
    EntryList *m_list;
};

// A scroll bar wide enough for a finger (the platform's is about 14 px).
class WideScrollBarStyle : public QProxyStyle
{
public:
    int extent = EntryList::minimumScrollBarWidth;

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return extent;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

EntryList::EntryList(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_header = new QLabel(QStringLiteral("Header"), this);
    m_header->setObjectName(QStringLiteral("header"));
    m_footer = new QLabel(this);
    m_footer->setObjectName(QStringLiteral("footer"));
    for (QLabel *label : {m_header, m_footer}) {
        label->setAlignment(Qt::AlignCenter);
        label->setAutoFillBackground(true);
        QPalette pal = label->palette();
        pal.setColor(QPalette::Window, QColor(0xE6, 0xE6, 0xE6));
        pal.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(pal);
    }

    m_view = new QListWidget(this);
    m_view->setObjectName(QStringLiteral("entries"));
    m_view->setItemDelegate(new EntryDelegate(this));
    m_view->setUniformItemSizes(true);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setFocusPolicy(Qt::StrongFocus);
    // A finger drags the list, and it runs on after a flick.
    QScroller::grabGesture(m_view->viewport(), QScroller::TouchGesture);
    m_scrollBarStyle = new WideScrollBarStyle;
    m_scrollBarStyle->setParent(this);
    m_view->setStyle(m_scrollBarStyle);
    m_view->verticalScrollBar()->setStyle(m_scrollBarStyle);
    setFocusProxy(m_view);
    setFocusPolicy(Qt::StrongFocus);

    layout->addWidget(m_header);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_footer);

    connect(m_view, &QListWidget::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            emit entryClicked(index.row());
    });
    applyFonts();
}

void EntryList::clear()
{
    m_view->clear();
    m_wantedTop = -1;
}

void EntryList::beginUpdate()
{
    if (m_updateDepth++ == 0)
        m_view->setUpdatesEnabled(false);
}

void EntryList::endUpdate()
{
    if (m_updateDepth > 0 && --m_updateDepth == 0)
        m_view->setUpdatesEnabled(true);
}

int EntryList::addEntry(const QString &caption, const QString &description)
{
    auto *item = new QListWidgetItem(caption);
    item->setData(DescriptionRole, description);
    m_view->addItem(item);
    return m_view->count() - 1;
}

int EntryList::count() const
{
    return m_view->count();
}

QString EntryList::caption(int index) const
{
    const QListWidgetItem *item = m_view->item(index);
    return item ? item->text() : QString();
}

QString EntryList::description(int index) const
{
    const QListWidgetItem *item = m_view->item(index);
    return item ? item->data(DescriptionRole).toString() : QString();
}

void EntryList::setHeaderText(const QString &text)
{
    m_header->setText(text);
}

QString EntryList::headerText() const
{
    return m_header->text();
}

void EntryList::setFooterText(const QString &text)
{
    m_footer->setText(text);
}

QString EntryList::footerText() const
{
    return m_footer->text();
}

void EntryList::scrollToTop(int index)
{
    if (index < 0 || index >= count())
        return;
    m_wantedTop = index;
    applyWantedTop();
    if (isVisible())
        m_wantedTop = -1;
}

int EntryList::topIndex() const
{
    if (count() == 0)
        return -1;
    const QModelIndex top = m_view->indexAt(QPoint(m_view->viewport()->width() / 2, 1));
    return top.isValid() ? top.row() : -1;
}

void EntryList::setScale(qreal scale)
{
    if (scale <= 0 || qFuzzyCompare(scale, m_scale))
        return;
    // Row heights change with the scale; keep the same entry at the top.
    const int top = m_wantedTop >= 0 ? m_wantedTop : topIndex();
    m_scale = scale;
    applyFonts();
    m_view->doItemsLayout();
    if (top >= 0) {
        m_wantedTop = top;
        applyWantedTop();
        if (isVisible())
            m_wantedTop = -1;
    }
}

void EntryList::applyFonts()
{
    const QFont bar = sansFont(qRound(16 * m_scale), true);
    for (QLabel *label : {m_header, m_footer}) {
        label->setFont(bar);
        label->setFixedHeight(qRound(32 * m_scale));
    }
    m_view->setFont(sansFont(qRound(20 * m_scale), true));
    static_cast<WideScrollBarStyle *>(m_scrollBarStyle)->extent = qMax(minimumScrollBarWidth, qRound(24 * m_scale));
    m_view->verticalScrollBar()->updateGeometry();
    m_view->updateGeometry();
}

void EntryList::applyWantedTop()
{
    if (m_wantedTop < 0 || m_wantedTop >= count())
        return;
    // The view lays its items out lazily; before the first show its size and scroll range
    // are only known after an explicit layout pass.
    if (layout())
        layout()->activate();
    m_view->doItemsLayout();
    m_view->scrollToItem(m_view->item(m_wantedTop), QAbstractItemView::PositionAtTop);
}

void EntryList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_wantedTop >= 0) {
        applyWantedTop();
        m_wantedTop = -1;
    }
}

void EntryList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_wantedTop >= 0)
        applyWantedTop();
}

} // namespace quenlo
