#pragma once
// Text that reaches the screen from the database may hold any character. Control characters
// (ESC, NUL, tabs, C1 codes ...) are never drawn; the line breaks the program writes ("\r\n",
// and "\n") are kept, a lone "\r" is not.
#include <QString>

namespace quenlo {

QString drawableText(const QString &text);

} // namespace quenlo
