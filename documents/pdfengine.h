#pragma once
// The PDF parser and renderer of the render process, behind one small interface: Qt PDF where
// Qt has it, poppler's Qt 6 frontend where it does not. Which engines a build holds is decided
// at configure time (QUENLO_PDF_ENGINE names the default); only the render process and the
// benchmarks use an engine directly.
#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <memory>

namespace quenlo::render {

enum class PdfOpen {
    Ready,
    Damaged, // not a PDF, or one the engine cannot read
    Locked,  // it needs a password
};

class PdfEngine
{
public:
    virtual ~PdfEngine() = default;

    // Parses bytes, which must stay unchanged and alive while this engine holds them.
    virtual PdfOpen open(const QByteArray &bytes) = 0;
    virtual int pageCount() const = 0;
    // In points, as the page is shown (its own rotation applied); invalid for a page it cannot
    // read.
    virtual QSizeF pagePointSize(int page) const = 0;
    // The page drawn at pageSize pixels; with a clip (inside the page, in those pixels) only
    // that part of it, clip.size() pixels large. Null when it cannot be drawn; where nothing is
    // drawn it may be transparent.
    virtual QImage render(int page, QSize pageSize, QRect clip) = 0;
};

// The engines this build holds, the default first.
QStringList pdfEngineNames();
// The engine called name; an empty name takes the one the environment variable
// QUENLO_PDF_ENGINE names, or the default. Null for a name this build does not hold.
std::unique_ptr<PdfEngine> makePdfEngine(const QString &name = QString());

} // namespace quenlo::render
