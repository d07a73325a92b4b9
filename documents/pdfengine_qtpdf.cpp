// The PDF engine where Qt has Qt PDF.
#include "documents/pdfengine.h"

#ifdef QUENLO_PDF_QTPDF
#include <QBuffer>
#include <QPdfDocument>
#include <QPdfDocumentRenderOptions>

namespace quenlo::render {

namespace {

class QtPdfEngine final : public PdfEngine
{
public:
    PdfOpen open(const QByteArray &bytes) override
    {
        m_buffer.setData(bytes);
        m_buffer.open(QIODevice::ReadOnly);
        m_pdf.load(&m_buffer);
        switch (m_pdf.status()) {
        case QPdfDocument::Status::Ready:
            return PdfOpen::Ready;
        default:
            return m_pdf.error() == QPdfDocument::Error::IncorrectPassword ? PdfOpen::Locked : PdfOpen::Damaged;
        }
    }

    int pageCount() const override { return m_pdf.pageCount(); }

    QSizeF pagePointSize(int page) const override { return m_pdf.pagePointSize(page); }

    QImage render(int page, QSize pageSize, QRect clip) override
    {
        if (clip.isNull() || clip == QRect(QPoint(), pageSize))
            return m_pdf.render(page, pageSize);
        QPdfDocumentRenderOptions options;
        options.setScaledSize(pageSize);
        // Qt 6.4 scales by the clip's inclusive extent (width - 1) over the image's width: one
        // pixel more each way makes the part exactly that region of the whole page.
        options.setScaledClipRect(QRect(clip.topLeft(), clip.size() + QSize(1, 1)));
        return m_pdf.render(page, clip.size(), options);
    }

private:
    QBuffer m_buffer; // before the document: it reads from here until it is gone
    QPdfDocument m_pdf;
};

} // namespace

std::unique_ptr<PdfEngine> makeQtPdfEngine()
{
    return std::make_unique<QtPdfEngine>();
}

} // namespace quenlo::render
#endif
