/*
 * Lists the PDF engines built in and creates one by name, else by environment variable or build
 * default.
 */
#include "documents/pdfengine.h"

#include <QtGlobal>

namespace quenlo::render {

#ifdef QUENLO_PDF_QTPDF
std::unique_ptr<PdfEngine> makeQtPdfEngine();
#endif
#ifdef QUENLO_PDF_POPPLER
std::unique_ptr<PdfEngine> makePopplerEngine();
#endif

QStringList pdfEngineNames()
{
    QStringList names;
#ifdef QUENLO_PDF_QTPDF
    names.append(QStringLiteral("qtpdf"));
#endif
#ifdef QUENLO_PDF_POPPLER
    names.append(QStringLiteral("poppler"));
#endif
    // Taken out before going in front, so the default is listed once: qtpdf, poppler becomes
    // poppler, qtpdf when poppler is the default.
    names.removeOne(QStringLiteral(QUENLO_PDF_DEFAULT));
    names.prepend(QStringLiteral(QUENLO_PDF_DEFAULT));
    return names;
}

std::unique_ptr<PdfEngine> makePdfEngine(const QString &name)
{
    QString chosen = name;
    if (chosen.isEmpty()) {
        // Lets tests and benchmarks run every engine a build holds; a name it lacks is ignored.
        chosen = qEnvironmentVariable("QUENLO_PDF_ENGINE");
        // An unset variable reads as empty and takes this path too.
        if (!pdfEngineNames().contains(chosen))
            chosen = QStringLiteral(QUENLO_PDF_DEFAULT);
    }
#ifdef QUENLO_PDF_QTPDF
    if (chosen == QLatin1String("qtpdf"))
        return makeQtPdfEngine();
#endif
#ifdef QUENLO_PDF_POPPLER
    if (chosen == QLatin1String("poppler"))
        return makePopplerEngine();
#endif
    // A name passed in by the caller skips the list check, so an unknown one ends here as null.
    return nullptr;
}

} // namespace quenlo::render
