/*
 * Turns requests and answers into bytes for the channel between the terminal and its render
 * process, and back again. A request is encoded with its operation first; after readMessage has
 * taken it off the channel, decodeOp tells which decode overload fits. An answer travels as a
 * small encoded description followed by raw pixel rows, so writeAnswer, encodeDescription and
 * answerLength must agree on whether an image follows and how large it is. No state is kept
 * between calls, and each encoder must write its fields in the order its decoder reads them.
 */
#include "documents/renderprotocol.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

namespace quenlo::render {

namespace {

constexpr quint32 kMagic = 0x51524e31; // "QRN1"
// The largest message: a document at its limit, or an image at its limit, with room to spare.
constexpr qint64 kMaxPayload = kMaxDocumentBytes + 64LL * 1024 * 1024;

QDataStream &operator<<(QDataStream &out, const PageFit &fit)
{
    return out << quint32(fit.mode) << fit.viewport << qint32(fit.marginX) << qint32(fit.marginY)
               << double(fit.pixelRatio) << double(fit.dotsPerPoint);
}

QDataStream &operator>>(QDataStream &in, PageFit &fit)
{
    quint32 mode = 0;
    qint32 marginX = 0, marginY = 0;
    double ratio = 1, dots = 1;
    in >> mode >> fit.viewport >> marginX >> marginY >> ratio >> dots;
    // A number above Natural becomes Width, so an unknown mode does not fail the message.
    fit.mode = mode <= quint32(FitMode::Natural) ? FitMode(mode) : FitMode::Width;
    fit.marginX = marginX;
    fit.marginY = marginY;
    fit.pixelRatio = ratio;
    fit.dotsPerPoint = dots;
    return in;
}

// Both ends are this program; the version is fixed anyway so a change of Qt cannot split them.
constexpr int kStreamVersion = QDataStream::Qt_6_4;

// Rows go out as one raw block with no stride beside them, so each must be exactly four bytes per
// pixel: 1000 pixels wide means 4000 bytes per line. Other images are announced as 0 by 0 and no
// rows follow.
bool sendableImage(const QImage &image)
{
    return !image.isNull() && image.format() == QImage::Format_RGB32
           && image.bytesPerLine() == qsizetype(image.width()) * 4;
}

} // namespace

QByteArray encode(const OpenMessage &message)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << quint32(Op::Open) << message.hash << quint32(message.kind) << message.bytes << message.bytesFile
        << message.withPageOne << message.fit << quint32(message.layout);
    return bytes;
}

QByteArray encode(const RenderMessage &message)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << quint32(Op::Render) << message.hash << qint32(message.page) << message.pageSize << message.clip;
    return bytes;
}

QByteArray encodeDescription(const Answer &answer)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    const QSize image = sendableImage(answer.image) ? answer.image.size() : QSize(0, 0);
    out << quint32(answer.status) << qint32(answer.pages) << answer.pageSizes << qint32(image.width())
        << qint32(image.height());
    return bytes;
}

bool decodeOp(const QByteArray &payload, Op *op)
{
    if (payload.size() < 4)
        return false;
    // QDataStream writes big-endian by default, so the operation can be read from the first four
    // bytes without a stream. On failure *op is left as it was.
    const quint32 value = qFromBigEndian<quint32>(payload.constData());
    if (value != quint32(Op::Open) && value != quint32(Op::Render))
        return false;
    *op = Op(value);
    return true;
}

bool decode(const QByteArray &payload, OpenMessage *message)
{
    QByteArray bytes = payload;
    QDataStream in(&bytes, QIODevice::ReadOnly);
    in.setVersion(kStreamVersion);
    quint32 op = 0, kind = 0, layout = 0;
    in >> op >> message->hash >> kind >> message->bytes >> message->bytesFile >> message->withPageOne >> message->fit
        >> layout;
    // An unknown kind is kept as Unsupported, while an unknown layout refuses the whole message.
    message->kind = kind <= quint32(DocumentKind::Unsupported) ? DocumentKind(kind) : DocumentKind::Unsupported;
    if (layout > quint32(OpenMessage::Layout::LayoutOnly))
        return false;
    message->layout = OpenMessage::Layout(layout);
    // A failed read stays in the stream's status, so this one check covers all the fields. On
    // false, *message may already be partly filled.
    return in.status() == QDataStream::Ok && op == quint32(Op::Open);
}

bool decode(const QByteArray &payload, RenderMessage *message)
{
    QByteArray bytes = payload;
    QDataStream in(&bytes, QIODevice::ReadOnly);
    in.setVersion(kStreamVersion);
    quint32 op = 0;
    qint32 page = 0;
    in >> op >> message->hash >> page >> message->pageSize >> message->clip;
    message->page = page;
    return in.status() == QDataStream::Ok && op == quint32(Op::Render);
}

bool decodeDescription(const QByteArray &description, Answer *answer, QSize *imageSize)
{
    QByteArray bytes = description;
    QDataStream in(&bytes, QIODevice::ReadOnly);
    in.setVersion(kStreamVersion);
    quint32 status = 0;
    qint32 pages = 0, width = 0, height = 0;
    in >> status >> pages >> answer->pageSizes >> width >> height;
    // The product is taken in 64 bits, as two 32-bit sides could overflow. 4000 by 4000 is exactly
    // the limit and passes; 4001 by 4000 is refused.
    if (in.status() != QDataStream::Ok || status > quint32(Status::PageFailed) || pages < 0
        || answer->pageSizes.size() > kMaxPages || width < 0 || height < 0
        || qint64(width) * height > kMaxAnswerPixels)
        return false;
    answer->status = Status(status);
    answer->pages = pages;
    answer->image = QImage();
    *imageSize = width > 0 && height > 0 ? QSize(width, height) : QSize();
    return true;
}

qint64 answerLength(const QByteArray &description, QSize imageSize)
{
    const qint64 rows = imageSize.isEmpty() ? 0 : qint64(imageSize.width()) * imageSize.height() * 4;
    // A 60-byte description with a 1000 by 500 image gives 4 + 60 + 2,000,000 = 2,000,064; the
    // eight header bytes are not counted.
    return kDescriptionLengthSize + description.size() + rows;
}

QByteArray header(const QByteArray &payload)
{
    QByteArray out(kHeaderSize, Qt::Uninitialized);
    qToBigEndian<quint32>(kMagic, out.data());
    qToBigEndian<quint32>(quint32(payload.size()), out.data() + 4);
    return out;
}

qint64 payloadLength(const QByteArray &header)
{
    if (header.size() < kHeaderSize || qFromBigEndian<quint32>(header.constData()) != kMagic)
        return -1;
    // Held in 64 bits, a length above 2^31 stays positive and is caught by the limit instead of
    // passing as negative.
    const qint64 length = qFromBigEndian<quint32>(header.constData() + 4);
    return length <= kMaxPayload ? length : -1;
}

namespace {

bool readExactly(QIODevice *in, char *data, qint64 size)
{
    // A read may return less than asked: if 100,000 bytes are wanted and 65,536 come, the next
    // round asks for 34,464.
    while (size > 0) {
        // A pipe read blocks until something comes; nothing at all means the terminal is gone.
        const qint64 n = in->read(data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

bool readMessage(QIODevice *in, QByteArray *payload)
{
    QByteArray header(kHeaderSize, Qt::Uninitialized);
    if (!readExactly(in, header.data(), kHeaderSize))
        return false;
    const qint64 length = payloadLength(header);
    if (length < 0)
        return false;
    // Allocated only after the header has passed, so an announced length cannot claim more than
    // kMaxPayload.
    payload->resize(qsizetype(length));
    return readExactly(in, payload->data(), length);
}

namespace {

bool writeAll(QIODevice *out, const QByteArray &bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = out->write(bytes.constData() + written, bytes.size() - written);
        // Zero counts as failure too, otherwise the loop could spin without progress.
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

bool writeMessage(QIODevice *out, const QByteArray &payload)
{
    // A failure can leave half a message on the channel, and a reader has no way to find the next
    // header, so the channel is finished after false.
    return writeAll(out, header(payload)) && writeAll(out, payload);
}

bool writeAnswer(QIODevice *out, const Answer &answer)
{
    const QByteArray description = encodeDescription(answer);
    const bool withImage = sendableImage(answer.image);
    const qint64 length = answerLength(description, withImage ? answer.image.size() : QSize());
    QByteArray head(kHeaderSize + kDescriptionLengthSize, Qt::Uninitialized);
    qToBigEndian<quint32>(kMagic, head.data());
    qToBigEndian<quint32>(quint32(length), head.data() + 4);
    qToBigEndian<quint32>(quint32(description.size()), head.data() + kHeaderSize);
    if (!writeAll(out, head + description))
        return false;
    if (!withImage)
        return true;
    // Wraps the image's pixels without copying them, so the image must outlive the write. Its size
    // matches the announced length because sendableImage ruled out padding.
    const QByteArray rows = QByteArray::fromRawData(reinterpret_cast<const char *>(answer.image.constBits()),
                                                    answer.image.sizeInBytes());
    return writeAll(out, rows);
}

} // namespace quenlo::render
