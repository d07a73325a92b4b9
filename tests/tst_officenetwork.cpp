// A Word/RTF document that links to an address never makes LibreOffice connect there. The
// network namespace is switched off here, so what is shown is what the private profile alone
// holds back, as on a system without unprivileged namespaces.
#include "documents/officeconversion.h"
#include "support/test_main.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <zlib.h>

using namespace quenlo;

// Builds a Word document whose picture is just a link to a TCP server inside the test process,
// converts it through OfficeConversion and compares the server's connection count before and
// after. Listener supplies the address and the count. docxLinkingPicture writes the DOCX by hand
// with storedZip, while word97LinkingPicture has LibreOffice write the DOC. The listener must be
// up before the document is built, because its port is part of the link, and the first count is
// read after building, because making the fixture may itself connect.
Q_DECLARE_METATYPE(quenlo::DocumentKind)

namespace {

// Searches the PATH for either program name. An empty result means neither was found, which the
// test turns into a skip before anything else runs.
QString soffice()
{
    QString path = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    return path;
}

// Writes the lowest byte first, as zip headers need: 0x04034b50 with 4 bytes becomes 50 4B 03 04.
// With fewer bytes the upper part of the value is dropped, and more than 4 would shift a 32-bit
// value too far.
void appendLe(QByteArray &out, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// A zip archive of uncompressed entries: all a DOCX needs.
QByteArray storedZip(const QList<std::pair<QByteArray, QByteArray>> &entries)
{
    QByteArray archive;
    // The central directory grows alongside the archive, because each of its records repeats the
    // local header's fields and adds the entry's offset. It can be appended once the last entry is
    // in place.
    QByteArray directory;
    for (const auto &[name, data] : entries) {
        const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        // Taken before this entry adds anything, so it points at the entry's local header
        // signature, which is where a directory record has to point.
        const quint32 offset = quint32(archive.size());
        // These 26 bytes, from the version needed to the extra field length, are the same in the
        // local header and in the directory record, so they are built once and used in both.
        QByteArray common;
        appendLe(common, 20, 2); // version needed
        appendLe(common, 0, 2);  // flags
        appendLe(common, 0, 2);  // stored
        appendLe(common, 0, 4);  // time and date
        appendLe(common, crc, 4);
        // Compressed and uncompressed size are equal because the data is stored as it is. Both
        // have to match the bytes that follow, or a reader loses its place.
        appendLe(common, quint32(data.size()), 4);
        appendLe(common, quint32(data.size()), 4);
        appendLe(common, quint32(name.size()), 2);
        appendLe(common, 0, 2); // extra field

        appendLe(archive, 0x04034b50, 4);
        archive += common + name + data;

        appendLe(directory, 0x02014b50, 4);
        appendLe(directory, 20, 2); // version made by
        directory += common;
        appendLe(directory, 0, 2); // comment
        appendLe(directory, 0, 2); // disk
        appendLe(directory, 0, 2); // internal attributes
        appendLe(directory, 0, 4); // external attributes
        appendLe(directory, offset, 4);
        directory += name;
    }
    const quint32 directoryOffset = quint32(archive.size());
    archive += directory;
    appendLe(archive, 0x06054b50, 4);
    // One write of four zero bytes fills two 2-byte fields: the number of this disk and that of
    // the disk where the directory starts.
    appendLe(archive, 0, 4);
    // The entry count appears twice, for this disk and for the whole archive. They are equal in a
    // single-part archive.
    appendLe(archive, quint32(entries.size()), 2);
    appendLe(archive, quint32(entries.size()), 2);
    appendLe(archive, quint32(directory.size()), 4);
    appendLe(archive, directoryOffset, 4);
    appendLe(archive, 0, 2);
    return archive;
}

// A DOCX whose one picture is not in the file but linked by address (TargetMode="External").
QByteArray docxLinkingPicture(const QByteArray &url)
{
    // The address goes into the XML below unescaped, so it must hold no quote, ampersand or angle
    // bracket. The one Listener::url() builds has none.
    const QByteArray types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
    const QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>";
    // The Id here has to equal the r:link value in the document part. That pair is what ties the
    // picture on the page to the external address.
    const QByteArray documentRels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rIdPicture\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
        "Target=\""
        + url + "\" TargetMode=\"External\"/></Relationships>";
    // The blip carries r:link and no r:embed, so the package holds no picture data to fall back
    // on. The size is in EMU, 9525 to a pixel at 96 dpi, so 952500 gives a square of 100 pixels.
    const QByteArray document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
        "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
        "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
        "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>"
        "<w:p><w:r><w:t>Verknuepftes Bild</w:t></w:r></w:p>"
        "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"952500\" cy=\"952500\"/><wp:docPr id=\"1\" name=\"Bild 1\"/>"
        "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
        "<pic:nvPicPr><pic:cNvPr id=\"1\" name=\"x.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
        "<pic:blipFill><a:blip r:link=\"rIdPicture\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
        "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"952500\" cy=\"952500\"/></a:xfrm>"
        "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
        "</wp:inline></w:drawing></w:r></w:p></w:body></w:document>";
    return storedZip({{"[Content_Types].xml", types},
                      {"_rels/.rels", rels},
                      {"word/_rels/document.xml.rels", documentRels},
                      {"word/document.xml", document}});
}

// A Word 97 document with an INCLUDEPICTURE link: LibreOffice writes a linked picture of a flat
// ODF text that way. Written by LibreOffice run plainly, so it may contact the address itself.
QByteArray word97LinkingPicture(const QByteArray &url)
{
    const QByteArray flat =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" office:version=\"1.3\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>"
        "<text:p>Verknuepftes Bild</text:p><text:p><draw:frame draw:name=\"Bild1\" text:anchor-type=\"as-char\" "
        "svg:width=\"2cm\" svg:height=\"2cm\"><draw:image xlink:href=\""
        + url
        + "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame></text:p>"
          "</office:text></office:body></office:document>";
    // Holds the input, a LibreOffice profile of its own and the output. It is deleted on return,
    // so the result is read into memory first.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("in.fodt")));
    if (!file.open(QIODevice::WriteOnly) || file.write(flat) != flat.size())
        return {};
    // Closing flushes the text to disk before the other process opens it.
    file.close();
    QProcess process;
    process.start(soffice(), {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.filePath(QStringLiteral("p"))).toString(),
                              QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                              QStringLiteral("doc:MS Word 97"), QStringLiteral("--outdir"), dir.filePath(QStringLiteral("out")),
                              file.fileName()});
    // False when the program did not start as well as when it ran out of time. After a finished
    // run the output file decides: if it is not there, the result is empty and the caller's link
    // check fails.
    if (!process.waitForFinished(120000))
        return {};
    QFile out(dir.filePath(QStringLiteral("out/in.doc")));
    return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

// Counts the connections that reach it and closes each at once, so a fetch cannot hang.
class Listener : public QObject
{
public:
    Listener()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the loop
            // takes them until none is left. Otherwise some would go uncounted.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                socket->abort();
                socket->deleteLater();
            }
        });
    }
    // No port is given, so the system picks a free one. That is why url() gives a usable address
    // only after this has succeeded.
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QByteArray url() const { return "http://127.0.0.1:" + QByteArray::number(m_server.serverPort()) + "/x.png"; }
    // Connections made before now have all been counted once the event loop had its turn.
    int connectionsSoFar()
    {
        // Counting happens in a slot, so the event loop has to run for waiting connections to show
        // up. A plain sleep would leave the number unchanged.
        QTest::qWait(300);
        return m_connections;
    }

private:
    QTcpServer m_server;
    int m_connections = 0;
};

} // namespace

class TestOfficeNetwork : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Conversions are cached in a temporary folder for the whole run, so the cache clearing in
        // the test touches nothing outside it.
        QVERIFY(m_cache.isValid());
        setConversionCacheFolder(m_cache.path());
    }
    // Runs after each row, even a failed or skipped one, so the switched-off namespace does not
    // carry over into the next.
    void cleanup() { setOfficeNetworkNamespace(true); }

    void linkedPictureNeverFetched_data()
    {
        QTest::addColumn<DocumentKind>("kind");
        QTest::newRow("docx, picture linked by address") << DocumentKind::Docx;
        QTest::newRow("word 97, INCLUDEPICTURE") << DocumentKind::Word97;
    }

    void linkedPictureNeverFetched()
    {
        if (soffice().isEmpty())
            QSKIP("LibreOffice is not installed");
        QFETCH(DocumentKind, kind);
        Listener listener;
        QVERIFY(listener.listen());

        QByteArray document;
        if (kind == DocumentKind::Docx) {
            document = docxLinkingPicture(listener.url());
        } else {
            document = word97LinkingPicture(listener.url());
            // The field name is searched as UTF-16: 14 characters of 2 bytes make the 28.
            // fromRawData copies nothing, which is fine for a literal that lives as long as the
            // program. Without this check a document that lost its link would pass the test for
            // the wrong reason.
            const QByteArray field = QByteArray::fromRawData(reinterpret_cast<const char *>(u"INCLUDEPICTURE"), 28);
            QVERIFY2(document.contains(field) && document.contains(listener.url()), "the Word 97 fixture lost its link");
        }
        QCOMPARE(detectDocumentKind(document), kind);
        const int before = listener.connectionsSoFar(); // the fixture's own making may count

        setOfficeNetworkNamespace(false);
        // Cleared before the run, so that a result stored earlier cannot take the place of a real
        // LibreOffice run and make the count look good.
        clearConversionCache();
        OfficeConversion conversion(document, kind);
        // Both spies exist before start(), so a signal sent early is still counted.
        QSignalSpy converted(&conversion, &OfficeConversion::converted);
        QSignalSpy failed(&conversion, &OfficeConversion::failed);
        QVERIFY(conversion.start(soffice(), 120));
        // Waits for either outcome, so a failed conversion ends the wait early and is then
        // reported by the next comparison.
        QTRY_VERIFY_WITH_TIMEOUT(converted.count() + failed.count() == 1, 150000);
        QCOMPARE(converted.count(), 1); // the text is shown, only the picture stays out
        QCOMPARE(listener.connectionsSoFar(), before);
    }

private:
    QTemporaryDir m_cache;
};

QUENLO_TEST_MAIN(TestOfficeNetwork)
#include "tst_officenetwork.moc"
