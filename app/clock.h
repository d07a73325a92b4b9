#pragma once
// The one clock of the program. Tests pin it to a fixed local time.
#include <QDateTime>

namespace quenlo {

QDateTime now();                         // current local time (or the pinned one)
void pinClock(const QDateTime &fixed);   // tests: now() returns this from here on
void unpinClock();

} // namespace quenlo
