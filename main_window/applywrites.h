#pragma once
// Applies a refresh's element writes, in order, to the named elements below a root widget.
#include "dashboard/elementwrite.h"

#include <QWidget>

namespace quenlo {

// Returns how many writes were applied. A name that no element below root has is a
// programming error: it asserts in a debug build, and elsewhere is logged once and skipped.
int applyElementWrites(QWidget *root, const ElementWrites &writes);

} // namespace quenlo
