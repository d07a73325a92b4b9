#pragma once
// What one render process may spend: its own header, so that the process's client needs
// nothing of the documents' entry that calls it.
#include <QtGlobal>

namespace quenlo {

// Limits of the render process (settings documents/render_timeout and
// documents/render_memory_mb; these defaults otherwise).
struct RenderLimits {
    int openSeconds = 10; // opening a document and rendering its page one
    int pageSeconds = 10; // one page or part of one
    qint64 memoryBytes = 1024LL * 1024 * 1024;
};

} // namespace quenlo
