#include "main_window/applywrites.h"

#include "elements/markupbutton.h"
#include "elements/rectelement.h"
#include "elements/textelement.h"

#include <QHash>
#include <QLineEdit>
#include <QSet>

namespace quenlo {

namespace {

void unknownElement(const QString &name)
{
    Q_ASSERT_X(false, "applyElementWrites", qPrintable(QStringLiteral("no element named ") + name));
    static QSet<QString> logged; // the UI thread only
    if (!logged.contains(name)) {
        logged.insert(name);
        qWarning("Schreiben auf unbekanntes Element %s", qUtf8Printable(name));
    }
}

} // namespace

int applyElementWrites(QWidget *root, const ElementWrites &writes)
{
    if (!root)
        return 0;
    QHash<QString, QWidget *> found;
    int applied = 0;
    for (const ElementWrite &w : writes) {
        auto it = found.find(w.element);
        if (it == found.end())
            it = found.insert(w.element, root->findChild<QWidget *>(w.element));
        QWidget *target = it.value();
        if (!target) {
            unknownElement(w.element);
            continue;
        }
        switch (w.kind) {
        case ElementWrite::Kind::Text:
            if (auto *t = qobject_cast<TextElement *>(target))
                t->setText(w.value.toString());
            else if (auto *b = qobject_cast<MarkupButton *>(target))
                b->setPlainCaption(w.value.toString());
            else if (auto *e = qobject_cast<QLineEdit *>(target))
                e->setText(w.value.toString());
            break;
        case ElementWrite::Kind::Fill:
            if (auto *r = qobject_cast<RectElement *>(target))
                r->setFill(w.value.value<quint32>());
            break;
        case ElementWrite::Kind::Visible:
            target->setVisible(w.value.toBool());
            break;
        case ElementWrite::Kind::VAlign:
            if (auto *t = qobject_cast<TextElement *>(target))
                t->setVerticalAlignment(Qt::Alignment(w.value.toInt()));
            break;
        case ElementWrite::Kind::FontSize:
            if (auto *t = qobject_cast<TextElement *>(target))
                t->setFontSize(w.value.toInt());
            else if (auto *b = qobject_cast<MarkupButton *>(target))
                b->setFontSize(w.value.toInt());
            break;
        case ElementWrite::Kind::BringToFront:
            target->raise();
            break;
        }
        ++applied;
    }
    return applied;
}

} // namespace quenlo
