#pragma once
// The one cache of the documents on this side, bounded by bytes, least recently used out first:
// document bytes (also what the database thread asks for by hash, see helddocuments.h), the
// layouts the render process answered, and page one per page fit. Thread-safe.
#include "documents/kind.h"
#include "documents/pagefit.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>
#include <optional>

namespace quenlo::cache {

// What opening a document gave, without any image.
struct Layout {
    DocumentKind kind = DocumentKind::None;
    QList<QSizeF> pageSizes;
};

QByteArray bytes(const QByteArray &hash);
void putBytes(const QByteArray &hash, const QByteArray &bytes);
std::optional<Layout> layout(const QByteArray &hash);
void putLayout(const QByteArray &hash, const Layout &layout);
QImage pageOne(const QByteArray &hash, const PageFit &fit);
void putPageOne(const QByteArray &hash, const PageFit &fit, const QImage &image);

void clear();
// Bytes of documents within the whole limit (the held documents' limit).
void setBytesLimit(qint64 bytes);
qint64 bytesLimit();
void setTotalLimit(qint64 bytes);
qint64 totalLimit();
qint64 used();

} // namespace quenlo::cache
