#pragma once
// Documents refused once stay refused: a hostile document costs its wait once, not on every
// tap and not again after a restart. Kept by content hash in memory and on disk beside the
// conversion cache (same folder rules); a changed document has another hash and is tried again.
// Thread-safe.
#include <QByteArray>
#include <QString>
#include <optional>

namespace quenlo {

// The German message a document with this hash was refused with, if it was.
std::optional<QString> knownRefusal(const QByteArray &hash);
// Only for what the document itself caused (damaged, too big, too slow), never for a missing
// converter or a render process that could not start.
void rememberRefusal(const QByteArray &hash, const QString &message);
// Forgets the refusals held in memory (the disk stays, as after a restart).
void forgetRefusalsInMemory();

} // namespace quenlo
