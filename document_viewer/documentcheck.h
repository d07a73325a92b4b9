#pragma once
// Every PDF and picture is opened and its first page rendered in a worker process with a time
// and a memory limit before the terminal shows it: a document that hangs or swells the decoder
// costs the worker, never the screen. The worker is this program started in worker mode and
// kept alive between documents; verdicts are kept by the SHA-256 of the bytes.
#include "document_viewer/documentviewer.h"
#include "document_viewer/firstpages.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace quenlo {

// The command line switch that turns the program into the worker.
inline constexpr const char *kDocumentWorkerSwitch = "--document-worker";

// Limits of one check. Pages beyond these are refused before any layout: a shown page must fit
// in kMaxPagePixels both fitted to kLayoutWidth pixels and at kPixelsPerPoint (zoom 1).
struct DocumentLimits {
    int seconds = 10;
    qint64 memoryBytes = 1024LL * 1024 * 1024;
    static constexpr int kMaxPages = 1000;
    static constexpr qint64 kMaxPagePixels = 40LL * 1000 * 1000;
    static constexpr int kLayoutWidth = 2160;
    static constexpr double kPixelsPerPoint = 2.0;
    // Layout in the terminal asks for every page's size on the UI thread: a document whose
    // page sizes take longer than this to read in the worker is refused.
    static constexpr int kLayoutBudgetMs = 1500;
    // Pictures are handed over at most this large on their long side; the view fits them anyway.
    static constexpr int kMaxShownSide = 4096;
    // A PDF's page one is handed over up to this size (a screen's worth at twice its pixels);
    // a larger one the view renders itself.
    static constexpr qint64 kMaxHandedPagePixels = 4LL * 1000 * 1000;
};

struct DocumentCheck {
    bool shown = false;
    DocumentKind kind = DocumentKind::None;
    int pages = 0;    // counted by the worker; also for a refused document when it got that far
    QString message;  // for the user when refused: German, ends with " !"
    QImage picture;   // a shown picture, decoded and bounded; for a PDF, page one when asked for
    QByteArray hash;  // documentHash() of the checked bytes
    bool fromCache = false;
};

// Checks the bytes of a PDF or a picture of the given kind. Blocks until the worker answered or
// was killed at the limits; callable from any thread, one check runs at a time. A verdict
// already known for these bytes is answered from the cache. With a view's geometry, the worker
// renders a PDF's page one at the size that view asks for and hands it back (not from the
// cache).
DocumentCheck checkDocument(const QByteArray &bytes, DocumentKind kind, const PageGeometry *pageOne = nullptr);
// Checks a PDF or a picture in the background, one at a time, so that its verdict is known
// when it is tapped; other kinds and empty bytes are ignored. Returns at once. `then` runs
// after the check on the same low-priority thread.
void checkDocumentAhead(const QByteArray &bytes, std::function<void(const DocumentCheck &)> then = {},
                        std::optional<PageGeometry> pageOne = std::nullopt);
// The verdict known for a document hash (documentHash()), if any. A known picture comes
// without its pixels.
std::optional<DocumentCheck> cachedDocumentCheck(const QByteArray &hash);
void clearDocumentCheckCache();
// Requests this program sent to a worker (cache hits send none).
int documentChecksSent();

DocumentLimits documentLimits();
void setDocumentLimits(const DocumentLimits &limits);

// The worker program and its arguments; by default this program with kDocumentWorkerSwitch,
// or $QUENLO_DOCUMENT_WORKER. Programs that are not the terminal itself (tests, benchmarks)
// set the variable to the terminal's path.
void setDocumentWorkerProgram(const QString &program);
QString documentWorkerProgram();
// Starts the worker in the background so that the first document does not wait for it.
void prepareDocumentWorker();
// Process id of the running worker, 0 when none runs.
qint64 documentWorkerProcessId();

// The worker's main: answers requests on file descriptor 3 until it is closed.
int runDocumentWorker(int argc, char **argv);

} // namespace quenlo
