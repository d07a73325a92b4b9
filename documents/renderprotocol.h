#pragma once
// What the terminal and its render process say to each other over the render process's standard
// channels. Both ends are this program, so the framing only has to survive a process that dies
// or stalls halfway: every message is a fixed header (magic, length) and a QDataStream payload.
#include "documents/kind.h"
#include "documents/pagefit.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

class QIODevice;

namespace quenlo::render {

// The command line switch that turns the program into the render process.
inline constexpr const char *kRenderWorkerSwitch = "--render-worker";
// Its first message, once warmed up: from then on a request's time is the request's own.
inline constexpr const char *kReady = "ready";

// Limits the render process keeps whatever it is asked.
inline constexpr int kMaxPages = 1000;
// A shown page must fit in this many pixels both fitted to kLayoutWidth pixels and at
// kPixelsPerPoint (zoom 1): a forged page size is refused before any layout.
inline constexpr qint64 kMaxPagePixels = 40LL * 1000 * 1000;
inline constexpr int kLayoutWidth = 2160;
inline constexpr double kPixelsPerPoint = 2.0;
// Every image answered is at most this large; a zoomed view asks for the part it shows.
inline constexpr qint64 kMaxAnswerPixels = 16LL * 1000 * 1000;
// A page rendered for a part of it may be this large on either side (the part stays bounded).
inline constexpr int kMaxPageSide = 1 << 18;
// Pictures beyond these are refused before they are decoded: a black-and-white scan of an A0
// drawing at 300 dpi still fits, a forged header claiming gigapixels does not.
inline constexpr int kMaxPictureSide = 32768;
inline constexpr qint64 kMaxPicturePixels = 150LL * 1000 * 1000;
inline constexpr int kPictureAllocationLimitMb = 512;
// A decoded picture is kept at most this large; zooming further enlarges what is kept.
inline constexpr qint64 kMaxKeptPicturePixels = 40LL * 1000 * 1000;
inline constexpr qint64 kMaxDocumentBytes = 512LL * 1024 * 1024;
// Documents the render process keeps open, so page requests need no second parse.
inline constexpr int kOpenDocuments = 4;

enum class Op : quint32 { Open = 1, Render = 2 };

enum class Status : quint32 {
    Shown = 0,
    DamagedPdf = 1,
    DamagedPicture = 2,
    TooComplex = 3,
    NotOpen = 4,    // asked for a page of a document it does not hold: send the bytes again
    PageFailed = 5, // this page only
};

struct OpenMessage {
    QByteArray hash;
    DocumentKind kind = DocumentKind::None;
    QByteArray bytes; // empty: the render process may still hold the document by its hash
    // Large documents come as a file instead: the render process reads it at once, and the
    // terminal removes it after the answer. A pipe would carry 20 MB in 16 KB steps.
    QString bytesFile;
    bool withPageOne = false;
    PageFit fit;
    // Which page sizes come back. A large drawing's sizes cost as much as a third of page one, so
    // a tap asks one process for page one and another for the layout, at the same time.
    enum class Layout : quint32 {
        AllPages = 0,  // held afterwards
        PageOne = 1,   // the rest is laid out when the document is opened again with AllPages
        LayoutOnly = 2 // no page is rendered and nothing is held
    };
    Layout layout = Layout::AllPages;
};

struct RenderMessage {
    QByteArray hash;
    int page = 0;
    QSize pageSize;
    QRect clip; // null: the whole page
};

struct Answer {
    Status status = Status::TooComplex;
    int pages = 0; // counted, also for a document refused after counting
    QList<QSizeF> pageSizes;
    QImage image; // RGB32 on white, bounded by kMaxAnswerPixels
};

QByteArray encode(const OpenMessage &message);
QByteArray encode(const RenderMessage &message);
// The operation of a request payload; the rest is read by the matching decode.
bool decodeOp(const QByteArray &payload, Op *op);
bool decode(const QByteArray &payload, OpenMessage *message);
bool decode(const QByteArray &payload, RenderMessage *message);

// An answer is its description, then the image's raw rows, written from and read into the image
// itself: a page is megabytes, and each copy of it costs more than the pipe does. After the
// header come the description's length (4 bytes), the description, and the rows.
QByteArray encodeDescription(const Answer &answer);
// The answer without its image, and the size of the image whose rows follow (empty: none).
bool decodeDescription(const QByteArray &description, Answer *answer, QSize *imageSize);
inline constexpr int kDescriptionLengthSize = 4;
// The payload length after the header for a description and an image of this size.
qint64 answerLength(const QByteArray &description, QSize imageSize);

// The header that goes before a payload (written apart, so a page image is not copied for it).
QByteArray header(const QByteArray &payload);
inline constexpr int kHeaderSize = 8;
// The payload length a header announces; -1 when it is not a header of ours or too long.
qint64 payloadLength(const QByteArray &header);

// The render process's side: blocking reads and writes on its channels.
bool readMessage(QIODevice *in, QByteArray *payload);
bool writeMessage(QIODevice *out, const QByteArray &payload);
bool writeAnswer(QIODevice *out, const Answer &answer);

// The render process's main: answers requests on standard input until it is closed.
int runRenderWorker(int argc, char **argv);

} // namespace quenlo::render
