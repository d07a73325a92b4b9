#include "elements/drawabletext.h"

namespace quenlo {

QString drawableText(const QString &text)
{
    const auto control = [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
    bool clean = true;
    for (QChar c : text) {
        if (control(c.unicode()) && c != QLatin1Char('\n')) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            continue; // its "\n" follows
        if (c == u'\n' || !control(c))
            out.append(QChar(c));
    }
    return out;
}

} // namespace quenlo
