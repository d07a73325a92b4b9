#pragma once
// The terminal holds the database password while it connects: no core dump of it may land on
// the disk, and no other process of the same user may read its memory through ptrace.

namespace quenlo {

// Switches core dumps off for this process and the ones it starts. Call first in main().
void keepSecretsOutOfCoreDumps();

} // namespace quenlo
