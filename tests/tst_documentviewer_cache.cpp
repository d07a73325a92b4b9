// The conversion cache on disk: a Word/RTF document converted once is shown at once after a
// restart; a damaged cache file is never shown; the folder stays within its size, least
// recently used out first, and readable by the user only; without a writable folder
// conversions go on, with one log line.
#include "app/settings.h"
#include "document_viewer/documentviewer.h"
#include "document_viewer/officeconversion.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlo;

namespace {

QByteArray makePdf(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A6));
    writer.setResolution(72);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        painter.fillRect(painter.viewport().adjusted(20, 20, -20, -20), Qt::black);
    }
    painter.end();
    return bytes;
}

QByteArray rtf(const QByteArray &text)
{
    return "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Liberation Sans;}}\\f0 " + text + "\\par}";
}

QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings << message;
}

} // namespace

class TestConversionCache : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_cache;
    int m_cacheFolders = 0;

    QString cacheFile(const QByteArray &document) const
    {
        return QDir(conversionCacheFolder()).filePath(QString::fromLatin1(documentHash(document).toHex()) + u".pdf");
    }

    // The stand-in converter copies next.pdf: the test says what a conversion yields.
    void nextConversion(const QByteArray &pdf)
    {
        QFile f(m_dir.filePath(QStringLiteral("next.pdf")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(pdf);
    }

    // Loads into a fresh viewer and waits for the result; the page count tells which PDF it is.
    int shownPages(const QByteArray &document, bool *atOnce = nullptr)
    {
        DocumentViewer viewer;
        QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
        QSignalSpy failed(&viewer, &DocumentViewer::failed);
        viewer.loadFromBytes(document);
        if (atOnce)
            *atOnce = loaded.count() == 1;
        if (!QTest::qWaitFor([&] { return loaded.count() + failed.count() > 0; }, 30000) || failed.count() > 0)
            return -1;
        return viewer.pageCount();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString script = m_dir.filePath(QStringLiteral("fake-soffice"));
        QFile f(script);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nout=\"\"\nwhile [ $# -gt 0 ]; do\n  if [ \"$1\" = --outdir ]; then out=\"$2\"; fi\n"
                "  shift\ndone\ncp '"
                + QFile::encodeName(m_dir.filePath(QStringLiteral("next.pdf"))) + "' \"$out/in.pdf\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Settings s;
        s.converter = script;
        setSettings(s);
    }

    void init()
    {
        m_cache = m_dir.filePath(QStringLiteral("cache-%1/conversions").arg(m_cacheFolders++));
        setConversionCacheFolder(m_cache);
        setConversionCacheLimit(64 * 1024 * 1024);
        clearConversionCache();
    }

    void conversionSurvivesRestart()
    {
        const QByteArray doc = rtf("Neustart");
        nextConversion(makePdf(3));
        const int runs = officeConversionsStarted();
        bool atOnce = true;
        QCOMPARE(shownPages(doc, &atOnce), 3);
        QVERIFY(!atOnce);
        QCOMPARE(officeConversionsStarted(), runs + 1);

        QVERIFY(QFile::exists(cacheFile(doc)));
        // The user only: nothing for group and others.
        const auto groupAndOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                    | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(cacheFile(doc)) & groupAndOthers, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(m_cache) & groupAndOthers, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(cacheFile(doc)).testFlags(QFile::ReadOwner | QFile::WriteOwner));

        clearConversionCache(); // a restart: memory gone, disk kept
        nextConversion(makePdf(5));
        QCOMPARE(shownPages(doc, &atOnce), 3);
        QVERIFY(atOnce);
        QCOMPARE(officeConversionsStarted(), runs + 1);
    }

    // The cache is keyed by the document's bytes: another document is converted anew.
    void changedDocumentConvertedAnew()
    {
        nextConversion(makePdf(2));
        QCOMPARE(shownPages(rtf("Fassung 1")), 2);
        nextConversion(makePdf(4));
        clearConversionCache();
        QCOMPARE(shownPages(rtf("Fassung 2")), 4);
        QCOMPARE(shownPages(rtf("Fassung 1")), 2);
    }

    void damagedCacheFileConvertedAgain_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut off") << QStringLiteral("cut");
        QTest::newRow("one byte changed") << QStringLiteral("flip");
        QTest::newRow("empty") << QStringLiteral("empty");
        QTest::newRow("not ours") << QStringLiteral("plain pdf");
        QTest::newRow("another document's") << QStringLiteral("swapped");
    }
    void damagedCacheFileConvertedAgain()
    {
        QFETCH(QString, damage);
        const QByteArray doc = rtf("Beschädigt");
        const QByteArray other = rtf("Anderes");
        nextConversion(makePdf(2));
        QCOMPARE(shownPages(doc), 2);
        nextConversion(makePdf(6));
        QCOMPARE(shownPages(other), 6);

        QFile f(cacheFile(doc));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        if (damage == u"cut")
            bytes.chop(bytes.size() / 3);
        else if (damage == u"flip")
            bytes[bytes.size() - 40] = char(bytes[bytes.size() - 40] ^ 0x20);
        else if (damage == u"empty")
            bytes.clear();
        else if (damage == u"plain pdf")
            bytes = makePdf(2);
        else if (damage == u"swapped") {
            QFile o(cacheFile(other));
            QVERIFY(o.open(QIODevice::ReadOnly));
            bytes = o.readAll();
        }
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();

        clearConversionCache();
        nextConversion(makePdf(3));
        const int runs = officeConversionsStarted();
        bool atOnce = true;
        QCOMPARE(shownPages(doc, &atOnce), 3); // converted again, never the damaged file
        QVERIFY(!atOnce);
        QCOMPARE(officeConversionsStarted(), runs + 1);
        clearConversionCache();
        QCOMPARE(shownPages(doc, &atOnce), 3); // and stored soundly again
        QVERIFY(atOnce);
    }

    // Least recently used out first: a file just read stays, the one unused longest goes.
    void boundedLeastRecentlyUsedOut()
    {
        const QByteArray a = rtf("A"), b = rtf("B"), c = rtf("C");
        nextConversion(makePdf(1));
        QCOMPARE(shownPages(a), 1);
        QCOMPARE(shownPages(b), 1);
        const qint64 one = QFileInfo(cacheFile(a)).size();
        setConversionCacheLimit(one * 2 + one / 2); // room for two
        // a was used before b...
        const auto age = [](const QString &path, int minutes) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutes), QFileDevice::FileModificationTime));
        };
        age(cacheFile(a), 20);
        age(cacheFile(b), 10);
        // ...but is read again now.
        clearConversionCache();
        bool atOnce = false;
        QCOMPARE(shownPages(a, &atOnce), 1);
        QVERIFY(atOnce);

        QCOMPARE(shownPages(c), 1);
        QVERIFY(QFile::exists(cacheFile(a)));
        QVERIFY(!QFile::exists(cacheFile(b)));
        QVERIFY(QFile::exists(cacheFile(c)));
        qint64 total = 0;
        for (const QFileInfo &fi : QDir(m_cache).entryInfoList(QDir::Files))
            total += fi.size();
        QVERIFY(total <= conversionCacheLimit());
    }

    // A folder that cannot be made: documents are still converted and shown, and one line
    // in the log says why they are not kept.
    void unwritableFolderStillConverts()
    {
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        QFile b(blocker);
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.close();
        setConversionCacheFolder(blocker + QStringLiteral("/conversions")); // below a file

        g_warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        nextConversion(makePdf(2));
        const int first = shownPages(rtf("Ohne Ablage 1"));
        nextConversion(makePdf(3));
        const int second = shownPages(rtf("Ohne Ablage 2"));
        qInstallMessageHandler(previous);

        QCOMPARE(first, 2);
        QCOMPARE(second, 3);
        QCOMPARE(g_warnings.size(), 1);
        QVERIFY2(g_warnings.first().contains(QStringLiteral("without it")), qPrintable(g_warnings.first()));
        QVERIFY(QFileInfo(blocker).isFile());
    }
};

QTEST_MAIN(TestConversionCache)
#include "tst_documentviewer_cache.moc"
