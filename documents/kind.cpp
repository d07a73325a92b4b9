/*
 * Sorts a document by comparing its first bytes with fixed signatures, and computes the SHA-256
 * key under which it is cached. The kind found here decides the path: the office kinds go through
 * conversion to PDF, and the picture kinds map to an image reader's format name. The conversion
 * code runs the same detection on its own output, so a result counts only when it starts like a
 * PDF. Nothing here keeps state, so calls need no order.
 */
#include "documents/kind.h"

#include <QCryptographicHash>
#include <initializer_list>
#include <openssl/evp.h>

namespace quenlo {

namespace {

// Input shorter than the signature is no match, which also keeps the loop inside the array; empty
// input therefore ends as Unsupported.
bool startsWith(const QByteArray &bytes, std::initializer_list<unsigned char> magic)
{
    if (bytes.size() < qsizetype(magic.size()))
        return false;
    qsizetype i = 0;
    for (unsigned char byte : magic) {
        // Where char is signed, a stored 0xD0 reads as -48 and would not equal 208 without the
        // cast.
        if (static_cast<unsigned char>(bytes[i++]) != byte)
            return false;
    }
    return true;
}

} // namespace

// No signature is the beginning of another, so the order of the tests does not affect the result.
// None is not returned from here.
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
    // Without a default the compiler can warn when a new kind has no name.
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

// Not interchangeable with documentKindName(): an icon is "ico" here but "icon" there, a cursor
// "cur" and "cursor".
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

// Gives 32 raw bytes, not hex; the conversion cache on disk relies on that length in its file
// header.
QByteArray documentHash(const QByteArray &bytes)
{
    // OpenSSL uses the processor's SHA instructions: 22 MB in about 20 ms instead of 250.
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    // Both ways give the same digest, so a fallback still finds entries stored under the other.
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), reinterpret_cast<unsigned char *>(digest.data()), &length,
                   EVP_sha256(), nullptr) != 1)
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // The buffer has room for the largest digest, 64 bytes, and SHA-256 fills 32. Uninitialised
    // bytes left in the key would make equal documents differ.
    digest.truncate(length);
    return digest;
}

} // namespace quenlo
