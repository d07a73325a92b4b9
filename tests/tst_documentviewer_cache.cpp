// The conversion cache on disk: a Word/RTF document converted once is shown at once after a
// restart; a damaged cache file is never shown; the folder stays within its size, least
// recently used out first, and readable by the user only; without a writable folder
// conversions go on, with one log line.
#include "app/settings.h"
#include "document_viewer/documentviewer.h"
#include "documents/officeconversion.h"
#include "documents/refusals.h"
#include "documents/renderprocess.h"

#include "support/small_documents.h"
#include "support/standin_converter.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

using namespace quenlo;

namespace {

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

    // What the stand-in converter yields for this document.
    void conversionOf(const QByteArray &document, const QByteArray &pdf)
    {
        const QByteArray md5 = QCryptographicHash::hash(document, QCryptographicHash::Md5).toHex().left(8);
        QFile f(m_dir.filePath(QStringLiteral("pdf-") + QString::fromLatin1(md5) + QStringLiteral(".pdf")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(pdf);
    }

    void slowConversions(const QByteArray &seconds)
    {
        QFile f(m_dir.filePath(QStringLiteral("delay")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(seconds);
    }

    QStringList runLog() const
    {
        QFile f(m_dir.filePath(QStringLiteral("runs.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // As after a restart: what the program held in memory is gone, the disk stays. The render
    // process keeps the documents it opened by hash, so a fresh one is started too: the same
    // program under another spelling of its path makes the next request start one.
    void restart()
    {
        clearConversionCache();
        clearDocumentCache();
        forgetRefusalsInMemory();
        const QFileInfo program(render::renderProgram());
        m_otherSpelling = !m_otherSpelling;
        render::setRenderProgram(m_otherSpelling ? program.absolutePath() + QStringLiteral("/./") + program.fileName()
                                                 : QDir::cleanPath(program.absoluteFilePath()));
    }
    bool m_otherSpelling = false;

    // Each document read ahead by a viewer of its own, as the two document tabs do, until
    // every read-ahead has ended.
    static bool prepared(const QList<QByteArray> &documents)
    {
        std::vector<std::unique_ptr<DocumentViewer>> viewers;
        for (const QByteArray &document : documents) {
            viewers.push_back(std::make_unique<DocumentViewer>());
            viewers.back()->prepare(document);
        }
        return QTest::qWaitFor([&] {
            return std::none_of(viewers.begin(), viewers.end(), [](const auto &v) { return v->isPreparing(); });
        }, 30000);
    }

    // Loads into a fresh viewer and waits for the result; the page count tells which PDF it is.
    // At once: no LibreOffice run was started for it.
    int shownPages(const QByteArray &document, bool *atOnce = nullptr)
    {
        DocumentViewer viewer;
        QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
        QSignalSpy failed(&viewer, &DocumentViewer::failed);
        const int runs = officeConversionsStarted();
        viewer.loadFromBytes(document);
        if (!QTest::qWaitFor([&] { return loaded.count() + failed.count() > 0; }, 30000) || failed.count() > 0)
            return -1;
        if (atOnce)
            *atOnce = officeConversionsStarted() == runs;
        return viewer.pageCount();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The stand-in converter notes each run's start, priority and end; it takes `delay`
        // seconds when that file exists; it yields pdf-<first 8 hex digits of the input's
        // MD5>.pdf when there is one, else next.pdf.
        const QString script = test::standInConverter(m_dir.path(), QStringLiteral("fake-soffice"));
        QVERIFY(!script.isEmpty());
        Settings s;
        s.converter = script;
        setSettings(s);
    }

    void init()
    {
        QFile::remove(m_dir.filePath(QStringLiteral("delay")));
        QFile::remove(m_dir.filePath(QStringLiteral("runs.log")));
        m_cache = m_dir.filePath(QStringLiteral("cache-%1/conversions").arg(m_cacheFolders++));
        setConversionCacheFolder(m_cache);
        setConversionCacheLimit(64 * 1024 * 1024);
        restart();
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

        restart(); // a restart: memory gone, disk kept
        nextConversion(makePdf(5));
        QCOMPARE(shownPages(doc, &atOnce), 3);
        QVERIFY(atOnce);
        QCOMPARE(officeConversionsStarted(), runs + 1);

#ifdef Q_OS_WIN
        // The cache lives in the user's own profile, whose access list keeps it to that user.
        QSKIP("Unix file modes: on Windows the profile folder's access list keeps the cache to its user");
#endif
        // The user only: nothing for group and others.
        const auto groupAndOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                    | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(cacheFile(doc)) & groupAndOthers, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(m_cache) & groupAndOthers, QFileDevice::Permissions());
        QVERIFY(QFile::permissions(cacheFile(doc)).testFlags(QFile::ReadOwner | QFile::WriteOwner));
    }

    // The cache is keyed by the document's bytes: another document is converted anew.
    void changedDocumentConvertedAnew()
    {
        nextConversion(makePdf(2));
        QCOMPARE(shownPages(rtf("Fassung 1")), 2);
        nextConversion(makePdf(4));
        restart();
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

        restart();
        nextConversion(makePdf(3));
        const int runs = officeConversionsStarted();
        bool atOnce = true;
        QCOMPARE(shownPages(doc, &atOnce), 3); // converted again, never the damaged file
        QVERIFY(!atOnce);
        QCOMPARE(officeConversionsStarted(), runs + 1);
        restart();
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
        restart();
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
    // ---------------------------------------------------------------- converted ahead

    void prefetchedDocumentShownAtOnce()
    {
        const QByteArray doc = rtf("Vorab");
        conversionOf(doc, makePdf(3));
        const int runs = officeConversionsStarted();
        QVERIFY(prepared({doc}));
        QCOMPARE(officeConversionsStarted(), runs + 1);
        bool atOnce = false;
        QCOMPARE(shownPages(doc, &atOnce), 3);
        QVERIFY(atOnce);
        QCOMPARE(officeConversionsStarted(), runs + 1);
        // Asked again: already in the cache, nothing runs.
        QVERIFY(prepared({doc}));
        QCOMPARE(officeConversionsStarted(), runs + 1);
    }

    void prefetchLeavesOtherKindsAlone_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("pdf") << makePdf(1);
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n rest", 14);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("plain zip") << QByteArray("PK\x03\x04\x0a\x00", 6);
    }
    void prefetchLeavesOtherKindsAlone()
    {
        QFETCH(QByteArray, bytes);
        const int runs = officeConversionsStarted();
        QVERIFY(prepared({bytes}));
        QCOMPARE(officeConversionsStarted(), runs);
    }

    // Read-aheads convert below the terminal's priority, and no more of them at once than the
    // read-ahead has threads (two): a refresh that shows two Word sheets costs two LibreOffice
    // runs at most, never one per document waiting.
    void readAheadConversionsBelowTheTerminal()
    {
        slowConversions("0.4");
        const int runs = officeConversionsStarted();
        QVERIFY(prepared({rtf("Eins"), rtf("Zwei"), rtf("Drei")}));
        QCOMPARE(officeConversionsStarted(), runs + 3);
        int running = 0, most = 0, ends = 0;
        for (const QString &line : runLog()) {
            if (line == u"start") {
                most = std::max(most, ++running);
            } else if (line == u"end") {
                --running;
                ++ends;
            } else if (!line.startsWith(u"pid ")) {
                QCOMPARE(line, test::standInPriority(true));
            }
        }
        QCOMPARE(ends, 3);
        QVERIFY2(most <= 2, qPrintable(runLog().join(u' ')));
    }

    // A tap on the document being converted ahead waits for that run instead of a second one.
    void tapDuringPrefetchWaitsForIt()
    {
        const QByteArray doc = rtf("Gleich");
        conversionOf(doc, makePdf(2));
        slowConversions("0.6");
        const int runs = officeConversionsStarted();
        DocumentViewer viewer;
        QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
        viewer.prepare(doc);
        QTRY_COMPARE(officeConversionsStarted(), runs + 1); // under way

        viewer.loadFromBytes(doc);
        QVERIFY(viewer.isBusy());
        QCOMPARE(loaded.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 30000);
        QVERIFY(!viewer.isBusy());
        QCOMPARE(viewer.pageCount(), 2);
        QCOMPARE(officeConversionsStarted(), runs + 1);
    }

    // The document changed in the database between the read ahead and the tap: the tap shows
    // the new one, because the cache knows documents by their bytes.
    void documentChangedSincePrefetchShowsTheNewOne()
    {
        const QByteArray before = rtf("Stand Montag");
        const QByteArray after = rtf("Stand Dienstag");
        conversionOf(before, makePdf(2));
        conversionOf(after, makePdf(4));
        slowConversions("0.5");
        const int runs = officeConversionsStarted();
        DocumentViewer ahead;
        ahead.prepare(before);
        QCOMPARE(shownPages(after), 4);
        QTRY_VERIFY_WITH_TIMEOUT(!ahead.isPreparing(), 30000);
        QCOMPARE(officeConversionsStarted(), runs + 2);
        bool atOnce = false;
        QCOMPARE(shownPages(before, &atOnce), 2);
        QVERIFY(atOnce);
    }
};

QUENLO_TEST_MAIN(TestConversionCache)
#include "tst_documentviewer_cache.moc"
