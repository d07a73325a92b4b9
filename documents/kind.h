#pragma once
// What a stored document is, told from its leading bytes, and the key every cache uses for it.
#include <QByteArray>
#include <QString>

namespace quenlo {

enum class DocumentKind { None, Pdf, Word97, Docx, Rtf, Jpeg, Png, Bmp, Tiff, Icon, Cursor, Unsupported };

// The kind from the leading bytes; Unsupported for everything else, empty input included.
DocumentKind detectDocumentKind(const QByteArray &bytes);
// A short lower-case name of the kind ("pdf", "docx", "png", ...), for logs and plant IT.
QString documentKindName(DocumentKind kind);
// Word 97-2003, DOCX and RTF: shown as the PDF LibreOffice makes of them.
bool isOfficeKind(DocumentKind kind);
// Kinds read by an image reader; the reader's format name ("jpeg", "png", ...), empty for others.
QByteArray pictureFormat(DocumentKind kind);

// SHA-256 of the document bytes: the key of every document cache.
QByteArray documentHash(const QByteArray &bytes);

} // namespace quenlo
