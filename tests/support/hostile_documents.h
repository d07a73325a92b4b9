#pragma once
// Documents made to hurt a viewer: made here byte by byte, none copied in. Each stands for one
// class of the reliability run's findings.
#include <QByteArray>
#include <QList>
#include <QString>

namespace quenlo::testing {

// A PDF of the given objects (numbered from 1, object 1 the catalogue), with a correct
// cross-reference table.
// A harmless one-page PDF (a black square), the control among the hostile ones.
QByteArray goodPdf();

QByteArray pdfOfObjects(const QList<QByteArray> &objects, const QByteArray &trailerEntries = QByteArray());
// One page locked with a user password (not the empty one): nothing can be read without it.
QByteArray passwordProtectedPdf();
// A page tree whose root lists itself among its kids.
QByteArray selfListingPageTreePdf();
// Two page tree nodes that list each other.
QByteArray mutuallyListingPageTreePdf();
// pages empty pages of one size, in one flat page tree.
QByteArray manyPagesPdf(int pages, double widthPt = 612, double heightPt = 792);
// A TIFF that claims samplesPerPixel samples per pixel.
QByteArray tiffWithSamplesPerPixel(quint16 samplesPerPixel);
// A progressive JPEG of side × side whose last scan is repeated repeats times.
QByteArray progressiveJpegWithRepeatedScan(int side, int repeats);
// Two A4 pages: page one a black block (harmless), page two hostile. pageTwoContent is page
// two's content stream, pageTwoObjects the objects its resources name, numbered from 7 on.
QByteArray pdfWithPageTwo(const QByteArray &pageTwoContent, const QByteArray &pageTwoResources,
                          const QList<QByteArray> &pageTwoObjects);
// Page two draws a form that draws the one below it ten times, `depth` forms deep: a few
// hundred harmless bytes, endless work for a renderer.
QByteArray nestedFormsOnPageTwoPdf(int depth = 12);
// The same forms on page one: opening it (page one is rendered with it) never ends, whatever
// the engine.
QByteArray nestedFormsOnPageOnePdf(int depth = 12);
// Page two draws one grey picture of side x side pixels, compressed to almost nothing: it asks
// a renderer to inflate side² bytes (1.6 GB for the default side, below the 2 GB at which a
// renderer may refuse the picture outright and draw the page without it).
QByteArray hugeImageOnPageTwoPdf(int side = 40000);
// A well-formed PNG of width × height black RGB pixels; tiny, as the rows compress to nothing.
QByteArray flatPng(int width, int height);
// An RTF table of rows rows of five cells: 20000 rows keep LibreOffice's layout busy for
// minutes (measured: over 2 minutes with LibreOffice 7.4).
QByteArray longTableRtf(int rows);

// A PDF of three US-letter pages whose first and third show a filled rectangle, and whose
// second draws what `hostile` makes (objects numbered from 7, drawn by the page's content).
// Nested forms: each of `levels` forms draws the next `copies` times.
QByteArray pdfWithNestedFormsOnPageTwo(int levels, int copies);
// A grey JPEG of side × side pixels (progressiveJpegWithRepeatedScan makes a slow one) drawn
// over the whole of page 2.
QByteArray pdfWithJpegOnPageTwo(const QByteArray &jpeg, int side);

struct HostileDocument {
    QString name;
    QByteArray bytes;
};
// The reliability run's hostile documents.
QList<HostileDocument> hostileDocuments();

} // namespace quenlo::testing
