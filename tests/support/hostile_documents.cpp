/*
 * Builds in memory documents that cost a viewer far more work than a normal file, with a plain PDF
 * and a locked one beside them. The hand-written PDFs all end in pdfOfObjects(), directly or
 * through helpers that fix the first few objects, so an object's number is its place in the list
 * and the literal references depend on that order. The PNG and TIFF are put together field by
 * field around zlib streams. hostileDocuments() gathers some of the results under readable names.
 */
#include "support/hostile_documents.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>
#include <zlib.h>

namespace quenlo::testing {

QByteArray goodPdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, 2000, 2000), Qt::black);
    // The writer completes the file here. The return value is formed before the locals are
    // destroyed, so leaving this to the destructors could return an unfinished PDF.
    painter.end();
    return bytes;
}

namespace {

// The catalogue becomes object 1 and pagesNode object 2, so the entries of more count from 3; the
// callers' references rely on this.
QByteArray pageTreePdf(const QByteArray &pagesNode, const QList<QByteArray> &more)
{
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", pagesNode};
    objects += more;
    return pdfOfObjects(objects);
}

quint32 crc32Of(const QByteArray &data)
{
    return quint32(::crc32(0L, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The length counts the data alone, while the checksum covers the type too: the empty IEND has
// length 0 and takes 12 bytes. type must point to at least four characters.
QByteArray pngChunk(const char *type, const QByteArray &data)
{
    const QByteArray typed = QByteArray(type, 4) + data;
    return bigEndian32(quint32(data.size())) + typed + bigEndian32(crc32Of(typed));
}

void appendLittle16(QByteArray &out, quint16 value)
{
    char b[2];
    qToLittleEndian(value, b);
    out.append(b, 2);
}

void appendLittle32(QByteArray &out, quint32 value)
{
    char b[4];
    qToLittleEndian(value, b);
    out.append(b, 4);
}

} // namespace

// Each offset is noted just before its object is appended; the first is 9, right after the header
// line, and becomes "0000000009 00000 n ". Bodies are copied as they are, so their references must
// already fit the numbering.
QByteArray pdfOfObjects(const QList<QByteArray> &objects, const QByteArray &trailerEntries)
{
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    offsets.reserve(objects.size());
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 heads the list of free objects, hence one more than the objects. Readers compute an
    // entry's position, so each entry must be exactly 20 bytes long, line feed included.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailerEntries
           + " >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray passwordProtectedPdf()
{
    // The standard security handler, revision 2: /U holds what the user password encrypts to.
    // Any 32 bytes that the empty password does not give lock the document.
    const QByteArray filler = QByteArray(32, '\x5a').toHex();
    const QByteArray user = QByteArray(32, '\x3c').toHex();
    // The encryption dictionary is the fourth object, the one /Encrypt names. /ID is needed
    // because the handler derives its key from the first of the two strings, among other values.
    return pdfOfObjects({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>",
                         "<< /Filter /Standard /V 1 /R 2 /O <" + filler + "> /U <" + user + "> /P -4 >>"},
                        "/Encrypt 4 0 R /ID [<00112233445566778899aabbccddeeff> <00112233445566778899aabbccddeeff>]");
}

namespace {

QByteArray streamObject(const QByteArray &dictionary, const QByteArray &data)
{
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data
           + "\nendstream";
}

// Objects 1-6: catalogue, page tree, three pages, the plain pages' content. Page two draws /X
// (object 7) from its resources.
QByteArray threePagesWithPageTwo(const QList<QByteArray> &hostile)
{
    const QByteArray plain = streamObject("", "0 0 1 rg 100 100 300 400 re f");
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>";
    // These references are fixed: hostile must hold the drawn object first (7) and the page's
    // content stream second (8). Whatever those two need follows from 9 on.
    const QByteArray two = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R "
                           "/Resources << /XObject << /X 7 0 R >> >> >>";
    QList<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>", page, two, page, plain};
    objects += hostile;
    return pdfOfObjects(objects);
}

} // namespace

// The work multiplies with every level: the innermost form is drawn copies to the power of levels
// - 1 times. With levels 3 and copies 10, object 7 draws 9 ten times, 9 draws 10 ten times, and
// the line is stroked 100 times.
QByteArray pdfWithNestedFormsOnPageTwo(int levels, int copies)
{
    // Object 7 is the outermost form, 8 the page's content, 9 onwards the inner forms.
    QList<QByteArray> objects;
    QByteArray draws;
    for (int i = 0; i < copies; ++i)
        draws += "/X Do ";
    // inner is the object number of the next form down; 0 marks the innermost. Each form binds /X
    // in its own resources, so one draws text serves all the outer levels.
    const auto form = [&](int inner) {
        const QByteArray resources = inner > 0 ? "/Resources << /XObject << /X " + QByteArray::number(inner) + " 0 R >> >>"
                                               : QByteArray();
        return streamObject("/Type /XObject /Subtype /Form /BBox [0 0 612 792] " + resources,
                            inner > 0 ? draws : QByteArray("0 0 m 612 792 l S"));
    };
    // With a single level there is no object 9, so the outermost form is also the innermost. In
    // the loop below, level 1 becomes object 9 and names 10.
    objects.append(form(levels > 1 ? 9 : 0));
    objects.append(streamObject("", "/X Do"));
    for (int level = 1; level < levels; ++level)
        objects.append(form(level + 1 < levels ? 9 + level : 0));
    return threePagesWithPageTwo(objects);
}

QByteArray pdfWithJpegOnPageTwo(const QByteArray &jpeg, int side)
{
    const QByteArray image = streamObject("/Type /XObject /Subtype /Image /Width " + QByteArray::number(side)
                                              + " /Height " + QByteArray::number(side)
                                              + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode",
                                          jpeg);
    return threePagesWithPageTwo({image, streamObject("", "q 612 0 0 792 0 0 cm /X Do Q")});
}

QByteArray selfListingPageTreePdf()
{
    // Object 2 is the root and its own first kid: a walk that does not remember visited nodes goes
    // round before it reaches the real page, object 3.
    return pageTreePdf("<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>",
                       {"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"});
}

QByteArray mutuallyListingPageTreePdf()
{
    // The loop runs from 2 to 4 and back. Neither node lists itself, so comparing a node with its
    // direct kids does not reveal it. The real page is object 3.
    return pageTreePdf("<< /Type /Pages /Kids [4 0 R] /Count 2 >>",
                       {"<< /Type /Page /Parent 4 0 R /MediaBox [0 0 612 792] >>",
                        "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R 3 0 R] /Count 2 >>"});
}

QByteArray manyPagesPdf(int pages, double widthPt, double heightPt)
{
    QByteArray kids;
    kids.reserve(qsizetype(pages) * 10);
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(i + 3) + " 0 R ";
    // number() prints a double with six significant digits: 300000 comes out in full, while
    // 1000000 would take the exponent form, which PDF does not have.
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(widthPt) + ' '
                            + QByteArray::number(heightPt) + "] >>";
    QList<QByteArray> more(pages, page);
    return pageTreePdf("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>", more);
}

// qCompress() puts a four-byte length before its zlib stream, which mid(4) drops. With 65535
// samples the directory claims 64 x 64 x 65535 bytes, about 268 MB, but the strip inflates to 1
// MiB.
QByteArray tiffWithSamplesPerPixel(quint16 samplesPerPixel)
{
    // One deflated strip of zeros; the directory claims a deep pixel of 8-bit samples.
    const QByteArray strip = qCompress(QByteArray(1 << 20, '\0'), 9).mid(4);
    QByteArray tiff("II*\0", 4);
    appendLittle32(tiff, 8);
    struct Entry {
        quint16 tag, type;
        quint32 count, value;
    };
    // Header, entry count, eleven entries of 12 bytes and the next-directory offset add up to 146.
    // The 11 must match the number of entries below, or the offset misses the strip.
    const quint32 stripOffset = 8 + 2 + 12 * 11 + 4;
    const Entry entries[] = {
        {256, 4, 1, 64},                   // width
        {257, 4, 1, 64},                   // height
        {258, 3, 1, 8},                    // bits per sample
        {259, 3, 1, 8},                    // deflate
        {262, 3, 1, 1},                    // black is zero
        {273, 4, 1, stripOffset},          // strip offset
        {277, 3, 1, samplesPerPixel},      // samples per pixel
        {278, 4, 1, 64},                   // rows per strip
        {279, 4, 1, quint32(strip.size())},// strip byte count
        {284, 3, 1, 1},                    // chunky
        {339, 3, 1, 1},                    // unsigned samples
    };
    appendLittle16(tiff, quint16(std::size(entries)));
    for (const Entry &e : entries) {
        appendLittle16(tiff, e.tag);
        appendLittle16(tiff, e.type);
        appendLittle32(tiff, e.count);
        // Type 3 is a 16-bit value, which stands first in the four-byte field and is padded with
        // two zero bytes.
        if (e.type == 3) {
            appendLittle16(tiff, quint16(e.value));
            appendLittle16(tiff, 0);
        } else {
            appendLittle32(tiff, e.value);
        }
    }
    appendLittle32(tiff, 0); // no next directory
    return tiff + strip;
}

QByteArray progressiveJpegWithRepeatedScan(int side, int repeats)
{
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(128);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(90);
    if (!writer.write(image))
        return {};
    // The last scan runs from the last start-of-scan marker to the end-of-image marker.
    const qsizetype lastScan = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
    // In compressed JPEG data a 0xFF byte is followed by a stuffed zero, so a search for these
    // markers does not match inside a scan's data.
    const qsizetype end = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
    if (lastScan < 0 || end < lastScan)
        return {};
    const QByteArray scan = jpeg.mid(lastScan, end - lastScan);
    // The copies bring their own scan header and use the tables already defined. The scan ends up
    // in the file repeats + 1 times, before a single end marker.
    return jpeg.left(end) + scan.repeated(repeats) + QByteArray("\xFF\xD9", 2);
}

QByteArray flatPng(int width, int height)
{
    QByteArray header(13, '\0');
    qToBigEndian(quint32(width), header.data());
    qToBigEndian(quint32(height), header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 2; // RGB
    // The rows (a filter byte, then black) are deflated one by one into a single stream.
    const QByteArray row(1 + qsizetype(width) * 3, '\0');
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    // One pass more than there are rows: it has no input and finishes the stream. At 11500 x 11500
    // the rows total about 397 MB, but just one is held.
    for (int y = 0; y <= height; ++y) {
        const bool last = y == height;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        z.avail_in = last ? 0 : uInt(row.size());
        // A full buffer means that deflate() may have more to give. Space left over means that
        // this row is taken in or, on the last pass, that the stream is complete.
        do {
            z.next_out = reinterpret_cast<Bytef *>(chunk.data());
            z.avail_out = uInt(chunk.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(chunk.constData(), chunk.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", out)
           + pngChunk("IEND", {});
}

QByteArray pdfWithPageTwo(const QByteArray &pageTwoContent, const QByteArray &pageTwoResources,
                          const QList<QByteArray> &pageTwoObjects)
{
    const QByteArray pageOneContent = "0 g 100 100 395 642 re f";
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources " + pageTwoResources
            + " /Contents 6 0 R >>",
        "<< /Length " + QByteArray::number(pageOneContent.size()) + " >>\nstream\n" + pageOneContent
            + "\nendstream",
        "<< /Length " + QByteArray::number(pageTwoContent.size()) + " >>\nstream\n" + pageTwoContent
            + "\nendstream",
    };
    objects += pageTwoObjects;
    return pdfOfObjects(objects);
}

QByteArray nestedFormsOnPageTwoPdf(int depth)
{
    // Object 7 is the innermost form, 7 + depth - 1 the outermost; each draws the one below.
    QList<QByteArray> forms;
    // Each level above 0 draws the object numbered one lower ten times, so the rectangle is filled
    // 10 to the power of depth - 1 times: 100 for depth 3, 100 billion for 12. depth must be at
    // least 1, as 0 would make the page name its own content, object 6.
    for (int level = 0; level < depth; ++level) {
        QByteArray content;
        QByteArray resources;
        if (level == 0) {
            content = "0 g 0 0 10 10 re f";
        } else {
            content = QByteArray("/F Do ").repeated(10);
            resources = " /Resources << /XObject << /F " + QByteArray::number(7 + level - 1) + " 0 R >> >>";
        }
        forms << "<< /Type /XObject /Subtype /Form /BBox [0 0 595 842]" + resources + " /Length "
                     + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    // Object 6 is page two's content; its resources name the outermost form.
    return pdfWithPageTwo("/F Do", "<< /XObject << /F " + QByteArray::number(7 + depth - 1) + " 0 R >> >>",
                          forms);
}

QByteArray nestedFormsOnPageOnePdf(int depth)
{
    // The page tree lists the pages the other way round; the same length keeps the offsets.
    return nestedFormsOnPageTwoPdf(depth).replace("/Kids [3 0 R 4 0 R]", "/Kids [4 0 R 3 0 R]");
}

namespace {

// The zlib stream of `times` copies of `chunk`, made without compressing more than two: after a
// full flush the compressor starts afresh, so every further copy compresses to the same bytes.
QByteArray deflatedCopies(const QByteArray &chunk, qint64 times)
{
    z_stream z{};
    deflateInit(&z, 9);
    // The compressor's state carries over from call to call, so the three runs below must keep
    // their order.
    const auto run = [&z](const QByteArray &in, int flush) {
        QByteArray out;
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer.data());
            z.avail_out = uInt(buffer.size());
            deflate(&z, flush);
            out.append(buffer.constData(), buffer.size() - qsizetype(z.avail_out));
        } while (z.avail_out == 0);
        return out;
    };
    const QByteArray first = run(chunk, Z_FULL_FLUSH); // with the stream's header
    // The first output opens with the zlib header, so it is this second one that can be repeated.
    const QByteArray copy = run(chunk, Z_FULL_FLUSH);
    QByteArray end = run({}, Z_FINISH);
    deflateEnd(&z);
    // The checksum at the end must be that of all the copies.
    const uLong one = adler32(adler32(0L, nullptr, 0), reinterpret_cast<const Bytef *>(chunk.constData()),
                              uInt(chunk.size()));
    // The checksum of joined data follows from the two checksums and the second length, so the
    // full data is not needed. times must be at least 1, as the first copy goes in regardless.
    uLong all = one;
    for (qint64 i = 1; i < times; ++i)
        all = adler32_combine(all, one, z_off_t(chunk.size()));
    // zlib has counted the two chunks it saw; its four checksum bytes make way for the sum over
    // all copies.
    end.chop(4);
    end += bigEndian32(quint32(all));
    return first + copy.repeated(qsizetype(times - 1)) + end;
}

} // namespace

QByteArray hugeImageOnPageTwoPdf(int side)
{
    // Ten rows of mid grey at a time. The rows' stream repeats itself, so it is deflated once
    // more on top: a few kilobytes in the file, gigabytes for whoever draws the page.
    const QByteArray rows(qsizetype(side) * 10, '\x80');
    // For side 40000, rows holds 400000 bytes and 4000 copies make 1.6 GB. The next call, with one
    // copy, is plain compression.
    const QByteArray inner = deflatedCopies(rows, side / 10);
    const QByteArray data = deflatedCopies(inner, 1);
    // The height is cut to a multiple of ten to match the whole blocks of rows: side 45 gives 4
    // copies and 40 rows. /FlateDecode stands twice, once for each layer.
    const QByteArray image = "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(side) + " /Height "
                             + QByteArray::number(side / 10 * 10)
                             + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/FlateDecode /FlateDecode] /Length "
                             + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
    // Drawn at four sizes, so that one decoding at a reduced size does not serve them all.
    return pdfWithPageTwo("q 495 0 0 742 50 50 cm /I Do Q q 400 0 0 600 60 60 cm /I Do Q "
                          "q 300 0 0 450 70 70 cm /I Do Q q 200 0 0 300 80 80 cm /I Do Q",
                          "<< /XObject << /I 7 0 R >> >>", {image});
}

QByteArray longTableRtf(int rows)
{
    // Every row carries its own definition, so the text can simply be repeated. The right cell
    // edges, 1000 to 5000 twips, must come before the cells' contents.
    QByteArray row("\\trowd");
    for (int cell = 1; cell <= 5; ++cell)
        row += "\\cellx" + QByteArray::number(cell * 1000);
    for (int cell = 1; cell <= 5; ++cell)
        row += "\\intbl Zelle\\cell";
    row += "\\row\n";
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Sans;}}\\f0 " + row.repeated(rows) + "\\par}";
}

QList<HostileDocument> hostileDocuments()
{
    // Everything is built anew on each call and held in memory together. The JPEG entry has empty
    // bytes if the picture could not be written.
    return {
        {QStringLiteral("page tree listing itself"), selfListingPageTreePdf()},
        {QStringLiteral("page tree nodes listing each other"), mutuallyListingPageTreePdf()},
        {QStringLiteral("100000 pages"), manyPagesPdf(100000)},
        {QStringLiteral("page 300000 pt tall"), manyPagesPdf(1, 612, 300000)},
        {QStringLiteral("TIFF with 65535 samples per pixel"), tiffWithSamplesPerPixel(65535)},
        {QStringLiteral("progressive JPEG with a repeated scan"), progressiveJpegWithRepeatedScan(4096, 3000)},
        {QStringLiteral("PNG of 11500 x 11500"), flatPng(11500, 11500)},
    };
}

} // namespace quenlo::testing
