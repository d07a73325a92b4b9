#pragma once
// A touch list of entries with a caption line and a description line, a header above and a
// footer below. Rows are tall enough for a finger and the list scrolls kinetically by touch.
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QProxyStyle;

namespace quenlo {

class EntryList : public QWidget
{
    Q_OBJECT
public:
    explicit EntryList(QWidget *parent = nullptr);

    void clear();
    // Between these two the view is not repainted entry by entry.
    void beginUpdate();
    void endUpdate();
    int addEntry(const QString &caption, const QString &description);

    int count() const;
    QString caption(int index) const;
    QString description(int index) const;

    void setHeaderText(const QString &text);
    QString headerText() const;
    void setFooterText(const QString &text);
    QString footerText() const;

    // Scrolls so that the entry stands at the top of the view (as far as the list can scroll).
    // Also holds before the list has been shown: it is applied again on the first layout.
    void scrollToTop(int index);
    // The entry at the top of the view, -1 when the list is empty.
    int topIndex() const;

    // Row height of the design; rows grow with the scale.
    static constexpr int designRowHeight = 56;
    // The scroll bar, where shown, is at least this wide (a finger's width).
    static constexpr int minimumScrollBarWidth = 40;
    void setScale(qreal scale);
    qreal scale() const { return m_scale; }

    QListWidget *view() const { return m_view; }
    QLabel *header() const { return m_header; }
    QLabel *footer() const { return m_footer; }

signals:
    void entryClicked(int index);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyFonts();
    void applyWantedTop();

    QLabel *m_header;
    QListWidget *m_view;
    QLabel *m_footer;
    QProxyStyle *m_scrollBarStyle = nullptr;
    qreal m_scale = 1.0;
    int m_updateDepth = 0;
    int m_wantedTop = -1; // applied again until the list has been shown and laid out
};

} // namespace quenlo
