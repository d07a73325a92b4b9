#include "documents/kind.h"

#include <QCryptographicHash>
#include <algorithm>
#include <future>
#include <initializer_list>
#include <system_error>
#include <thread>
#include <vector>
#include <openssl/evp.h>

namespace quenlo {

namespace {

bool startsWith(const QByteArray &bytes, std::initializer_list<unsigned char> magic)
{
    if (bytes.size() < qsizetype(magic.size()))
        return false;
    qsizetype i = 0;
    for (unsigned char byte : magic) {
        if (static_cast<unsigned char>(bytes[i++]) != byte)
            return false;
    }
    return true;
}

} // namespace

DocumentKind detectDocumentKind(const QByteArray &bytes)
{
    if (startsWith(bytes, {0x25, 0x50, 0x44, 0x46}))
        return DocumentKind::Pdf;
    if (startsWith(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}))
        return DocumentKind::Word97;
    // Only a ZIP whose first entry needs version 2.0 counts as DOCX; other ZIPs are not ours.
    if (startsWith(bytes, {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00}))
        return DocumentKind::Docx;
    if (startsWith(bytes, {0x7B, 0x5C, 0x72, 0x74, 0x66, 0x31}))
        return DocumentKind::Rtf;
    if (startsWith(bytes, {0xFF, 0xD8, 0xFF}))
        return DocumentKind::Jpeg;
    if (startsWith(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}))
        return DocumentKind::Png;
    if (startsWith(bytes, {0x42, 0x4D}))
        return DocumentKind::Bmp;
    // Intel byte order only; Motorola-order TIFF is refused like any unknown content.
    if (startsWith(bytes, {0x49, 0x49, 0x2A, 0x00}) || startsWith(bytes, {0x49, 0x20, 0x31, 0x00}))
        return DocumentKind::Tiff;
    if (startsWith(bytes, {0x00, 0x00, 0x01, 0x00}))
        return DocumentKind::Icon;
    if (startsWith(bytes, {0x00, 0x00, 0x02, 0x00}))
        return DocumentKind::Cursor;
    return DocumentKind::Unsupported;
}

QString documentKindName(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::None:
        return QStringLiteral("none");
    case DocumentKind::Pdf:
        return QStringLiteral("pdf");
    case DocumentKind::Word97:
        return QStringLiteral("word97");
    case DocumentKind::Docx:
        return QStringLiteral("docx");
    case DocumentKind::Rtf:
        return QStringLiteral("rtf");
    case DocumentKind::Jpeg:
        return QStringLiteral("jpeg");
    case DocumentKind::Png:
        return QStringLiteral("png");
    case DocumentKind::Bmp:
        return QStringLiteral("bmp");
    case DocumentKind::Tiff:
        return QStringLiteral("tiff");
    case DocumentKind::Icon:
        return QStringLiteral("icon");
    case DocumentKind::Cursor:
        return QStringLiteral("cursor");
    case DocumentKind::Unsupported:
        break;
    }
    return QStringLiteral("unsupported");
}

bool isOfficeKind(DocumentKind kind)
{
    return kind == DocumentKind::Word97 || kind == DocumentKind::Docx || kind == DocumentKind::Rtf;
}

QByteArray pictureFormat(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::Jpeg:
        return "jpeg";
    case DocumentKind::Png:
        return "png";
    case DocumentKind::Bmp:
        return "bmp";
    case DocumentKind::Tiff:
        return "tiff";
    case DocumentKind::Icon:
        return "ico";
    case DocumentKind::Cursor:
        return "cur";
    default:
        return {};
    }
}

namespace {

QByteArray sha256(const char *data, size_t size)
{
    // OpenSSL uses the processor's SHA instructions: 22 MB in about 20 ms instead of 250.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_Digest(data, size, reinterpret_cast<unsigned char *>(digest.data()), &length, EVP_sha256(), nullptr) != 1)
        return QCryptographicHash::hash(QByteArrayView(data, qsizetype(size)), QCryptographicHash::Sha256);
    digest.truncate(length);
    return digest;
}

} // namespace

QByteArray documentHash(const QByteArray &bytes)
{
    if (bytes.size() <= kHashChunkBytes)
        return sha256(bytes.constData(), size_t(bytes.size()));
    // The hash is on the path of a tap: a large document's chunks are hashed side by side, and
    // its key is the hash of its size and its chunks' hashes in order. Which thread hashed
    // which chunk does not change it.
    const qsizetype chunks = (bytes.size() + kHashChunkBytes - 1) / kHashChunkBytes;
    std::vector<QByteArray> digests(static_cast<size_t>(chunks));
    const auto hashEvery = [&](qsizetype first, qsizetype step) {
        for (qsizetype i = first; i < chunks; i += step) {
            const qsizetype at = i * kHashChunkBytes;
            digests[size_t(i)] = sha256(bytes.constData() + at, size_t(std::min(kHashChunkBytes, bytes.size() - at)));
        }
    };
    const qsizetype threads = std::clamp<qsizetype>(qsizetype(std::thread::hardware_concurrency()), 1, chunks);
    std::vector<std::future<void>> helpers;
    try {
        for (qsizetype t = 1; t < threads; ++t)
            helpers.push_back(std::async(std::launch::async, hashEvery, t, threads));
    } catch (const std::system_error &) {
        // No thread to spare: this one takes the shares that found none.
        for (qsizetype t = qsizetype(helpers.size()) + 1; t < threads; ++t)
            hashEvery(t, threads);
    }
    hashEvery(0, threads);
    for (std::future<void> &helper : helpers)
        helper.get();

    QByteArray tree = QByteArrayLiteral("quenlo-chunks-sha256");
    tree.append(char(0));
    for (int shift = 56; shift >= 0; shift -= 8)
        tree.append(char((quint64(bytes.size()) >> shift) & 0xFF));
    for (const QByteArray &digest : digests)
        tree.append(digest);
    return sha256(tree.constData(), size_t(tree.size()));
}

} // namespace quenlo
