#pragma once
// The one way into the documents for the rest of the program. Every PDF and picture is parsed
// and rendered in the render process, never here; this side holds bytes, verdicts and images.
// Word 97-2003, DOCX and RTF are converted to PDF by LibreOffice first. All calls are in the
// refresh's shape: plain values in, a plain result out, run off the UI thread.
#include "documents/kind.h"
#include "documents/pagefit.h"
#include "documents/renderlimits.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <functional>

namespace quenlo {

// Higher runs first. A read-ahead never delays a tap or the pages on screen.
enum class DocumentPriority { Ahead = 0, Neighbour = 1, Visible = 2, Tap = 3 };

struct OpenRequest {
    QByteArray bytes;
    PageFit fit; // page one comes back at pagePixelSize(its size, fit)
    DocumentPriority priority = DocumentPriority::Tap;
};

struct OpenedDocument {
    DocumentKind kind = DocumentKind::None; // of the bytes given: a Word file stays Word
    QByteArray hash;                        // documentHash() of the bytes given
    bool shown = false;
    QString message;        // when not shown: German, for the user, ends with " !"
    QList<QSizeF> pageSizes; // one per page, in points (a picture: its pixels)
    QImage pageOne;          // page one at pagePixelSize(pageSizes[0], fit); null when not shown,
                             // or when that is larger than one answer (the view asks for parts)
    bool fromCache = false;  // answered without asking the render process
};

struct PageRequest {
    QByteArray hash; // of a document opened before (OpenedDocument::hash)
    int page = 0;
    QSize pageSize; // the whole page's size in device pixels at the zoom wanted
    QRect clip;     // the part of that page wanted, in the same pixels; null: all of it
    DocumentPriority priority = DocumentPriority::Visible;
};

struct PageImage {
    QImage image;    // clip.size() (or pageSize) when shown
    QString message; // when the page cannot be shown: German, ends with " !"
    bool shown() const { return !image.isNull(); }
};

// Blocking: opens the document (converting Word/RTF first), lays out its pages and renders page
// one, within the time and memory limits. Call off the UI thread. A document refused once is
// answered from the refusals at once, also after a restart.
OpenedDocument openDocument(const OpenRequest &request);
// Blocking: one page, or a part of it, at the size asked for. Within the limits; a page that
// overruns them is answered with a message, and the render process is restarted for the next.
PageImage renderPage(const PageRequest &request);

// Drops results a newer request has made pointless. One per view (or per read-ahead slot);
// next() on the UI thread, isCurrent() from any thread.
class DocumentTicket
{
public:
    quint64 next() { return ++m_current; }
    bool isCurrent(quint64 id) const { return id == m_current.load(); }

private:
    std::atomic<quint64> m_current{0};
};

// Runs openDocument / renderPage on the documents' own thread, highest priority first; `then`
// runs on the receiver's thread, unless the receiver is gone. With a ticket, a job whose id is
// no longer current when its turn comes is skipped, and its result is never delivered.
void submitOpen(const OpenRequest &request, QObject *receiver, std::function<void(const OpenedDocument &)> then,
                DocumentTicket *ticket = nullptr, quint64 id = 0);
void submitRender(const PageRequest &request, QObject *receiver, std::function<void(const PageImage &)> then,
                  DocumentTicket *ticket = nullptr, quint64 id = 0);

RenderLimits renderLimits();
void setRenderLimits(const RenderLimits &limits);

// Starts the render process for taps in the background, so the first tap does not wait for it.
void prepareDocuments();
// Empties the documents' one cache (bytes, layouts, page ones); refusals stay.
void clearDocumentCache();
// Process id of the render process serving this priority, 0 when none runs.
qint64 renderProcessId(DocumentPriority priority = DocumentPriority::Tap);
// Requests sent to render processes so far (answers from the cache or the refusals send none).
int renderRequestsSent();

// Every background document job finished or abandoned, the render process and LibreOffice
// ended: called before the program's libraries go away. Later calls find nothing to do.
void shutDownDocuments();

} // namespace quenlo
