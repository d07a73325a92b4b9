#include "elements/drawabletext.h"

namespace quenlo {

QString drawableText(const QString &text)
{
    const auto control = [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
    // Kept: "\n", and "\r" only as the first half of "\r\n".
    const auto kept = [&text](qsizetype i) {
        const char16_t c = text.at(i).unicode();
        return c == u'\n' || (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'));
    };
    qsizetype first = 0;
    while (first < text.size() && (!control(text.at(first).unicode()) || kept(first)))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    out.reserve(text.size());
    for (qsizetype i = first; i < text.size(); ++i) {
        if (!control(text.at(i).unicode()) || kept(i))
            out.append(text.at(i));
    }
    return out;
}

} // namespace quenlo
