#pragma once
// Applies a refresh's element writes, in order, to the named elements below a root widget.
#include "dashboard/elementwrite.h"

#include <QWidget>

namespace quenlo {

// Unknown element names are skipped (returns how many writes were applied).
int applyElementWrites(QWidget *root, const ElementWrites &writes);

} // namespace quenlo
