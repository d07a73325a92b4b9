// The render process: every PDF and picture is parsed and rendered here, where the terminal can
// kill it at its time limit and the system stops it at its memory limit.
#include "documents/pdfengine.h"
#include "documents/renderplatform.h"
#include "documents/renderprotocol.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <cmath>
#include <list>
#include <memory>
#include <new>

namespace quenlo::render {

namespace {

// One document held open: a parsed PDF, or a decoded picture.
struct OpenDocument {
    QByteArray hash;
    DocumentKind kind = DocumentKind::None;
    std::unique_ptr<QFile> file; // when the bytes are a mapping of it: unmapped last
    QByteArray bytes;
    std::unique_ptr<PdfEngine> pdf;
    QImage picture;        // decoded, at most kMaxKeptPicturePixels
    int pageCount = 0;
    QList<QSizeF> pageSizes; // points, the first pages up to all; a picture: its pixels after auto-transform
};

bool saneSize(QSizeF size)
{
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() >= 1 && size.height() >= 1;
}

qint64 shownPixels(QSizeF points)
{
    const double fitted = double(kLayoutWidth) * kLayoutWidth * points.height() / points.width();
    const double zoomed = points.width() * points.height() * kPixelsPerPoint * kPixelsPerPoint;
    return qint64(std::min(std::max(fitted, zoomed), 1e18));
}

// Pages arrive as paper: drawn on white, without alpha. A page with alpha is blended where it
// lies: a second image of its size would be fresh memory, which costs more than the blend.
QImage onWhite(QImage image)
{
    if (image.isNull())
        return {};
    if (image.format() == QImage::Format_RGB32)
        return image;
    if (image.format() == QImage::Format_ARGB32)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.format() == QImage::Format_ARGB32_Premultiplied) {
        // Over white: each premultiplied channel plus what its alpha leaves uncovered.
        for (int y = 0; y < image.height(); ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = line[x];
                const int uncovered = 255 - qAlpha(pixel);
                line[x] = qRgb(qRed(pixel) + uncovered, qGreen(pixel) + uncovered, qBlue(pixel) + uncovered);
            }
        }
        if (image.reinterpretAsFormat(QImage::Format_RGB32))
            return image;
    }
    QImage paper(image.size(), QImage::Format_RGB32);
    if (paper.isNull())
        return {};
    paper.fill(Qt::white);
    QPainter painter(&paper);
    painter.drawImage(0, 0, image);
    painter.end();
    return paper;
}

// Page sizes up to `upTo`, each checked before any layout uses it.
Status layOut(OpenDocument &doc, int upTo)
{
    for (int page = int(doc.pageSizes.size()); page < upTo; ++page) {
        const QSizeF size = doc.pdf->pagePointSize(page);
        if (!saneSize(size))
            return Status::DamagedPdf;
        if (shownPixels(size) > kMaxPagePixels)
            return Status::TooComplex;
        doc.pageSizes.append(size);
    }
    return Status::Shown;
}

Status openPdf(OpenDocument &doc, bool allPages)
{
    doc.pdf = makePdfEngine();
    if (!doc.pdf || doc.pdf->open(doc.bytes) != PdfOpen::Ready)
        return Status::DamagedPdf;
    const int count = doc.pdf->pageCount();
    if (count < 1)
        return Status::DamagedPdf;
    doc.pageCount = count;
    if (count > kMaxPages)
        return Status::TooComplex;
    return layOut(doc, allPages ? count : 1);
}

Status openPicture(OpenDocument &doc)
{
    if (QImageReader::allocationLimit() < kPictureAllocationLimitMb)
        QImageReader::setAllocationLimit(kPictureAllocationLimitMb);
    QBuffer buffer(&doc.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, pictureFormat(doc.kind));
    reader.setAutoTransform(true);
    // The header is checked before anything is decoded, so a forged size costs nothing.
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty() || stored.width() > kMaxPictureSide || stored.height() > kMaxPictureSide
        || qint64(stored.width()) * stored.height() > kMaxPicturePixels)
        return Status::DamagedPicture;
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize shown = turned ? stored.transposed() : stored;
    const qint64 pixels = qint64(stored.width()) * stored.height();
    if (pixels > kMaxKeptPicturePixels && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const double scale = std::sqrt(double(kMaxKeptPicturePixels) / double(pixels));
        reader.setScaledSize(QSize(std::max(1, int(stored.width() * scale)), std::max(1, int(stored.height() * scale))));
    }
    QImage image = reader.read();
    if (image.isNull())
        return Status::DamagedPicture;
    if (qint64(image.width()) * image.height() > kMaxKeptPicturePixels) {
        const double scale = std::sqrt(double(kMaxKeptPicturePixels) / (double(image.width()) * image.height()));
        image = image.scaled(std::max(1, int(image.width() * scale)), std::max(1, int(image.height() * scale)),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    doc.picture = onWhite(std::move(image)); // blended in its own memory, not a copy
    if (doc.picture.isNull())
        return Status::TooComplex;
    doc.pageSizes = {QSizeF(shown)};
    doc.pageCount = 1;
    return Status::Shown;
}

bool answerable(QSize pageSize, QRect clip)
{
    if (pageSize.isEmpty() || pageSize.width() > kMaxPageSide || pageSize.height() > kMaxPageSide)
        return false;
    const QSize out = clip.isNull() ? pageSize : clip.size();
    return !out.isEmpty() && qint64(out.width()) * out.height() <= kMaxAnswerPixels
           && (clip.isNull() || QRect(QPoint(), pageSize).contains(clip));
}

QImage renderPart(OpenDocument &doc, int page, QSize pageSize, QRect clip)
{
    if (page < 0 || page >= doc.pageCount || !answerable(pageSize, clip))
        return {};
    const bool part = !clip.isNull() && clip != QRect(QPoint(), pageSize);
    if (doc.pdf)
        return onWhite(doc.pdf->render(page, pageSize, part ? clip : QRect()));
    // A picture: the part of the kept image that covers the clip, scaled to it.
    const QImage &source = doc.picture;
    if (!part)
        return source.size() == pageSize ? source
                                         : source.scaled(pageSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double sx = double(source.width()) / pageSize.width();
    const double sy = double(source.height()) / pageSize.height();
    const QRectF wanted(clip.x() * sx, clip.y() * sy, clip.width() * sx, clip.height() * sy);
    const QRect covered = wanted.toAlignedRect().intersected(source.rect());
    if (covered.isEmpty())
        return {};
    QImage piece = source.copy(covered).scaled(qRound(covered.width() / sx), qRound(covered.height() / sy),
                                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The aligned source rectangle may start before the clip: cut the scaled piece to it.
    const QPoint offset(qRound((wanted.x() - covered.x()) / sx), qRound((wanted.y() - covered.y()) / sy));
    QImage out(clip.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(-offset, piece);
    painter.end();
    return out;
}

// A one-page drawing with a line and a line of text, made here so the render process has
// something to warm up on: the PDF library's first page (fonts, caches, the first large image)
// costs as much again as any later one, and would otherwise fall on the first tap.
QByteArray warmUpPdf()
{
    const QByteArray content = "0 0 0 RG 2 w 40 40 m 800 560 l S BT /F1 24 Tf 60 520 Td (Zeichnung 1:1) Tj ET";
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 842 595] /Contents 4 0 R"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

class Worker
{
public:
    // Renders the warm-up drawing at a tablet's width and forgets it.
    void warmUp()
    {
        OpenMessage message;
        message.hash = QByteArrayLiteral("warm-up");
        message.kind = DocumentKind::Pdf;
        message.bytes = warmUpPdf();
        message.withPageOne = true;
        message.fit.viewport = QSize(1080, 1790);
        open(message);
        drop(message.hash);
    }

    Answer open(OpenMessage &message)
    {
        using Layout = OpenMessage::Layout;
        Answer answer;
        std::unique_ptr<OpenDocument> fresh;
        OpenDocument *doc = find(message.hash);
        if (!doc) {
            fresh = std::make_unique<OpenDocument>();
            fresh->hash = message.hash;
            fresh->kind = message.kind;
            fresh->bytes = std::move(message.bytes);
            if (!message.bytesFile.isEmpty()) {
                // Mapped, not copied: the parser reads the pages it needs straight from the file.
                fresh->file = std::make_unique<QFile>(message.bytesFile);
                const qint64 size = fresh->file->size();
                uchar *mapped = size > 0 && size <= kMaxDocumentBytes && fresh->file->open(QIODevice::ReadOnly)
                                    ? fresh->file->map(0, size)
                                    : nullptr;
                if (mapped)
                    fresh->bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), qsizetype(size));
            }
            if (fresh->bytes.isEmpty()) {
                answer.status = Status::NotOpen;
                return answer;
            }
            const bool pdf = fresh->kind == DocumentKind::Pdf;
            const Status status = pdf ? openPdf(*fresh, message.layout != Layout::PageOne)
                                  : pictureFormat(fresh->kind).isEmpty() ? Status::DamagedPdf
                                                                         : openPicture(*fresh);
            answer.pages = fresh->pageCount;
            if (status != Status::Shown) {
                answer.status = status;
                return answer;
            }
            doc = fresh.get();
        } else if (message.layout != Layout::PageOne && doc->pdf) {
            // Opened for page one alone before: the rest of the layout now.
            const Status status = layOut(*doc, doc->pageCount);
            if (status != Status::Shown) {
                answer.pages = doc->pageCount;
                answer.status = status;
                drop(doc->hash);
                return answer;
            }
        }
        answer.pages = doc->pageCount;
        answer.pageSizes = doc->pageSizes;
        answer.status = Status::Shown;
        if (message.layout == Layout::LayoutOnly)
            return answer; // the layout's process renders nothing, so it keeps nothing
        if (fresh) {
            m_open.push_front(std::move(fresh));
            while (m_open.size() > size_t(kOpenDocuments))
                m_open.pop_back();
        }
        if (message.withPageOne) {
            const QSize size = pagePixelSize(doc->pageSizes.first(), message.fit);
            // Larger than one answer: the view asks for the parts it shows.
            if (qint64(size.width()) * size.height() <= kMaxAnswerPixels) {
                answer.image = renderPart(*doc, 0, size, QRect());
                if (answer.image.isNull()) {
                    drop(doc->hash);
                    answer.pageSizes.clear();
                    answer.status = doc->pdf ? Status::DamagedPdf : Status::DamagedPicture;
                }
            }
        }
        return answer;
    }

    Answer render(const RenderMessage &message)
    {
        Answer answer;
        OpenDocument *doc = find(message.hash);
        if (!doc) {
            answer.status = Status::NotOpen;
            return answer;
        }
        answer.pages = int(doc->pageSizes.size());
        answer.image = renderPart(*doc, message.page, message.pageSize, message.clip);
        answer.status = answer.image.isNull() ? Status::PageFailed : Status::Shown;
        return answer;
    }

private:
    OpenDocument *find(const QByteArray &hash)
    {
        for (auto it = m_open.begin(); it != m_open.end(); ++it) {
            if ((*it)->hash == hash) {
                m_open.splice(m_open.begin(), m_open, it);
                return m_open.front().get();
            }
        }
        return nullptr;
    }

    void drop(const QByteArray &hash)
    {
        m_open.remove_if([&](const std::unique_ptr<OpenDocument> &d) { return d->hash == hash; });
    }

    std::list<std::unique_ptr<OpenDocument>> m_open; // most recently used first
};

} // namespace

int runRenderWorker(int argc, char **argv)
{
    const int answerChannel = takeAnswerChannel();
    QCoreApplication app(argc, argv);
    QFile in;
    QFile out;
    if (!in.open(0, QIODevice::ReadOnly | QIODevice::Unbuffered)
        || !out.open(answerChannel, QIODevice::WriteOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle))
        return 1;
    Worker worker;
    worker.warmUp();
    if (!writeMessage(&out, QByteArray(kReady)))
        return 0;
    for (;;) {
        QByteArray payload;
        if (!readMessage(&in, &payload))
            return 0; // the terminal closed its end
        Op op{};
        if (!decodeOp(payload, &op))
            return 1;
        Answer answer;
        bool exhausted = false;
        try {
            if (op == Op::Open) {
                OpenMessage message;
                if (!decode(payload, &message))
                    return 1;
                payload.clear();
                answer = worker.open(message);
            } else {
                RenderMessage message;
                if (!decode(payload, &message))
                    return 1;
                answer = worker.render(message);
            }
        } catch (const std::bad_alloc &) {
            answer = Answer();
            answer.status = op == Op::Open ? Status::TooComplex : Status::PageFailed;
            exhausted = true;
        }
        if (!writeAnswer(&out, answer))
            return 0;
        if (exhausted)
            return 3; // a fresh process for the next request
    }
}

} // namespace quenlo::render
