#pragma once
// A refresh produces an ordered list of writes to named dashboard elements; the UI thread
// applies them in order.
#include <QList>
#include <QString>
#include <QVariant>

namespace quenlo {

struct ElementWrite {
    enum class Kind {
        Text,         // value: QString (a button takes it as plain text)
        Fill,         // value: quint32 ARGB
        Visible,      // value: bool
        VAlign,       // value: int, Qt::AlignTop / Qt::AlignVCenter / Qt::AlignBottom
        FontSize,     // value: int (points of the design, scaled with the page)
        BringToFront, // value: none
    };
    QString element;
    Kind kind;
    QVariant value;

    bool operator==(const ElementWrite &o) const
    {
        return element == o.element && kind == o.kind && value == o.value;
    }
};

using ElementWrites = QList<ElementWrite>;

inline ElementWrite writeText(const QString &e, const QString &t) { return {e, ElementWrite::Kind::Text, t}; }
inline ElementWrite writeFill(const QString &e, quint32 argb) { return {e, ElementWrite::Kind::Fill, QVariant::fromValue(argb)}; }
inline ElementWrite writeVisible(const QString &e, bool v) { return {e, ElementWrite::Kind::Visible, v}; }
inline ElementWrite writeVAlign(const QString &e, int a) { return {e, ElementWrite::Kind::VAlign, a}; }
inline ElementWrite writeFontSize(const QString &e, int s) { return {e, ElementWrite::Kind::FontSize, s}; }
inline ElementWrite writeToFront(const QString &e) { return {e, ElementWrite::Kind::BringToFront, QVariant()}; }

} // namespace quenlo
