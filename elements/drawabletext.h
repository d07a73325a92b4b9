#pragma once
// Text that reaches the screen from the database may hold any character. Control characters
// (ESC, NUL, tabs, C1 codes ...) are never drawn; the one line break kept is "\n", the one
// the program writes itself ("\r\n" becomes "\n").
#include <QString>

namespace quenlo {

QString drawableText(const QString &text);

} // namespace quenlo
