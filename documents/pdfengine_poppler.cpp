// The PDF engine where Qt PDF is missing (a MinGW Windows build): poppler's Qt 6 frontend.
#include "documents/pdfengine.h"

#ifdef QUENLO_PDF_POPPLER
#include <poppler-qt6.h>

namespace quenlo::render {

namespace {

// Its complaints about a damaged file would only fill the error channel; the verdict says it.
void quiet(const QString &, const QVariant &) {}

class PopplerEngine final : public PdfEngine
{
public:
    PdfOpen open(const QByteArray &bytes) override
    {
        Poppler::setDebugErrorFunction(quiet, QVariant());
        m_pdf = Poppler::Document::loadFromData(bytes);
        if (!m_pdf)
            return PdfOpen::Damaged;
        if (m_pdf->isLocked())
            return PdfOpen::Locked;
        m_pdf->setRenderBackend(Poppler::Document::SplashBackend);
        m_pdf->setRenderHint(Poppler::Document::Antialiasing);
        m_pdf->setRenderHint(Poppler::Document::TextAntialiasing);
        return PdfOpen::Ready;
    }

    int pageCount() const override { return m_pdf ? m_pdf->numPages() : 0; }

    QSizeF pagePointSize(int page) const override
    {
        const std::unique_ptr<Poppler::Page> p = m_pdf && page >= 0 ? m_pdf->page(page) : nullptr;
        return p ? p->pageSizeF() : QSizeF();
    }

    QImage render(int page, QSize pageSize, QRect clip) override
    {
        const std::unique_ptr<Poppler::Page> p = m_pdf && page >= 0 ? m_pdf->page(page) : nullptr;
        const QSizeF points = p ? p->pageSizeF() : QSizeF();
        if (!p || points.isEmpty() || pageSize.isEmpty())
            return {};
        // The resolution that makes the page pageSize pixels; the slice is asked for even for
        // the whole page, so that rounding inside poppler cannot make it a pixel larger.
        const double xres = pageSize.width() * 72.0 / points.width();
        const double yres = pageSize.height() * 72.0 / points.height();
        const QRect part = clip.isNull() ? QRect(QPoint(), pageSize) : clip;
        QImage image = p->renderToImage(xres, yres, part.x(), part.y(), part.width(), part.height());
        if (image.size() != part.size())
            return {};
        return image;
    }

private:
    std::unique_ptr<Poppler::Document> m_pdf;
};

} // namespace

std::unique_ptr<PdfEngine> makePopplerEngine()
{
    return std::make_unique<PopplerEngine>();
}

} // namespace quenlo::render
#endif
