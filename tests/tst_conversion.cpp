// The blocking conversion of the documents' threads: one LibreOffice run per document however many
// ask (taps side by side, a read-ahead), the cache answers later calls, a read-ahead
// runs below the terminal, and what the document itself caused is remembered as its refusal.
#include "app/settings.h"
#include "documents/conversionruns.h"
#include "documents/officeconversion.h"
#include "documents/refusals.h"

#include "support/small_documents.h"
#include "support/standin_converter.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace quenlo;

namespace {

const QString kFailed =
    QStringLiteral("Das Word/RTF-Dokument konnte nicht umgewandelt werden (beschädigt oder passwortgeschützt) !");
const QString kTooSlow = QStringLiteral("Das Umwandeln des Word/RTF-Dokuments dauert zu lange !");
const QString kNoConverter =
    QStringLiteral("Dieses Dokument (Word/RTF) kann auf diesem Terminal nicht angezeigt werden !");

struct Converted {
    QByteArray pdf;
    QString message;
};

// convertToPdf on a thread of its own, as the documents' threads call it.
class Conversion
{
public:
    Conversion(const QByteArray &document, ConversionPriority priority)
    {
        m_thread.reset(QThread::create([this, document, priority] {
            m_result.pdf = convertToPdf(document, DocumentKind::Rtf, priority, &m_result.message);
        }));
        m_thread->start();
    }
    ~Conversion() { m_thread->wait(); }
    // The UI thread's events go on meanwhile: a read-ahead's run lives there.
    bool finish() { return QTest::qWaitFor([this] { return m_thread->isFinished(); }, 60000); }
    bool finished() const { return m_thread->isFinished(); }
    const Converted &result() const { return m_result; }

private:
    std::unique_ptr<QThread> m_thread;
    Converted m_result;
};

} // namespace

class TestConversion : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_folders = 0;
    QByteArray m_pdf; // what the stand-in converter yields

    void write(const QString &name, const QByteArray &content)
    {
        QFile f(m_dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    QStringList runLog() const
    {
        QFile f(m_dir.filePath(QStringLiteral("runs.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    int runsStarted() const { return int(runLog().count(QStringLiteral("start"))); }

    void useConverter(const QString &path, int timeoutSeconds = 60)
    {
        Settings s;
        s.converter = path;
        s.conversionTimeoutSeconds = timeoutSeconds;
        setSettings(s);
    }

    QString m_converter;
    QString converter() const { return m_converter; }

    // Stand-in runs still alive: their folders are in this test's temporary folder (Windows: the
    // runs noted their numbers).
    int runningStandIns() const
    {
        int running = 0;
#ifdef Q_OS_WIN
        for (const QString &line : runLog()) {
            if (line.startsWith(u"pid ") && test::processRunning(line.mid(4).toLongLong()))
                ++running;
        }
#else
        const QByteArray marker = QFile::encodeName(QDir::tempPath()) + "/quenlo-conversion-";
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker))
                ++running;
        }
#endif
        return running;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The runs' folders where this test can tell its own from any other.
        QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("tmp"))));
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(QStringLiteral("tmp"))));
#ifdef Q_OS_WIN
        qputenv("TMP", QFile::encodeName(QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("tmp")))));
#endif
        // The stand-in converter notes each run's start and priority, takes `delay` seconds
        // when that file exists, and yields next.pdf unless `broken` exists.
        m_converter = test::standInConverter(m_dir.path(), QStringLiteral("fake-soffice"));
        QVERIFY(!m_converter.isEmpty());
        m_pdf = makePdf(2);
        write(QStringLiteral("next.pdf"), m_pdf);
    }

    // Each test as a fresh program on a fresh cache.
    void init()
    {
        for (const char *name : {"delay", "broken", "runs.log"})
            QFile::remove(m_dir.filePath(QLatin1String(name)));
        setConversionCacheFolder(m_dir.filePath(QStringLiteral("cache-%1/conversions").arg(m_folders++)));
        clearConversionCache();
        forgetRefusalsInMemory();
        useConverter(converter());
    }

    void converted_once_thenFromTheCache()
    {
        const QByteArray doc = rtf("Einmal");
        Conversion first(doc, ConversionPriority::Tap);
        QVERIFY(first.finish());
        QCOMPARE(first.result().pdf, m_pdf);
        QVERIFY(first.result().message.isEmpty());

        clearConversionCache(); // memory gone, as after a restart: the disk answers
        Conversion again(doc, ConversionPriority::Tap);
        QVERIFY(again.finish());
        QCOMPARE(again.result().pdf, m_pdf);
        QCOMPARE(runsStarted(), 1);
    }

    // Three taps on one document while it converts: one run, the same PDF for all.
    void sameDocument_sideBySide_oneRun()
    {
        write(QStringLiteral("delay"), "1");
        const QByteArray doc = rtf("Gleichzeitig");
        std::vector<std::unique_ptr<Conversion>> taps;
        for (int i = 0; i < 3; ++i)
            taps.push_back(std::make_unique<Conversion>(doc, ConversionPriority::Tap));
        for (const auto &tap : taps) {
            QVERIFY(tap->finish());
            QCOMPARE(tap->result().pdf, m_pdf);
        }
        QCOMPARE(runsStarted(), 1);

        // Other documents are not held up by the claim of one.
        Conversion other(rtf("Anderes"), ConversionPriority::Tap);
        QVERIFY(other.finish());
        QCOMPARE(other.result().pdf, m_pdf);
        QCOMPARE(runsStarted(), 2);
    }

    void readAheadAndTap_oneRun_data()
    {
        QTest::addColumn<bool>("readAheadFirst");
        QTest::newRow("read-ahead first") << true;
        QTest::newRow("tap first") << false;
    }

    void readAheadAndTap_oneRun()
    {
        QFETCH(bool, readAheadFirst);
        write(QStringLiteral("delay"), "1");
        const QByteArray doc = rtf("Vorab");
        const ConversionPriority first = readAheadFirst ? ConversionPriority::Ahead : ConversionPriority::Tap;
        const ConversionPriority second = readAheadFirst ? ConversionPriority::Tap : ConversionPriority::Ahead;
        Conversion earlier(doc, first);
        QVERIFY(QTest::qWaitFor([this] { return runsStarted() == 1; }, 30000));
        Conversion later(doc, second);
        QVERIFY(earlier.finish());
        QVERIFY(later.finish());
        QCOMPARE(earlier.result().pdf, m_pdf);
        QCOMPARE(later.result().pdf, m_pdf);
        QCOMPARE(runsStarted(), 1);
        QVERIFY2(runLog().contains(test::standInPriority(readAheadFirst)),
                 qPrintable(runLog().join(u' ')));
    }

    // A tap waiting for a run under way elsewhere that is then given up runs LibreOffice itself.
    void runGivenUp_tapRunsItself()
    {
        const QByteArray doc = rtf("Abgebrochen");
        const QByteArray hash = documentHash(doc);
        QVERIFY(claimConversionRun(hash)); // a run under way, as a read-ahead's would be
        Conversion tap(doc, ConversionPriority::Tap);
        QTest::qWait(100); // the tap is waiting (or, on a slow machine, about to)
        QVERIFY(!tap.finished());
        QCOMPARE(runsStarted(), 0);
        endConversionRun(hash, {}, {}); // given up: nothing for the waiters
        QVERIFY(tap.finish());
        QCOMPARE(tap.result().pdf, m_pdf);
        QCOMPARE(runsStarted(), 1);
    }

    void priority_setsTheNiceValue_data()
    {
        QTest::addColumn<ConversionPriority>("priority");
        QTest::addColumn<QString>("nice");
        QTest::newRow("read-ahead") << ConversionPriority::Ahead << test::standInPriority(true);
        QTest::newRow("tap") << ConversionPriority::Tap << test::standInPriority(false);
    }

    void priority_setsTheNiceValue()
    {
        QFETCH(ConversionPriority, priority);
        QFETCH(QString, nice);
        Conversion run(rtf("Rang"), priority);
        QVERIFY(run.finish());
        QCOMPARE(run.result().pdf, m_pdf);
        QVERIFY2(runLog().contains(nice), qPrintable(runLog().join(u' ')));
    }

    // Shutting down ends a run under way at once: the caller returns, LibreOffice is gone, and
    // nothing is held against the document.
    void abandoned_endsTheRun_remembersNothing()
    {
        write(QStringLiteral("delay"), "300");
        const QByteArray doc = rtf("Beenden");
        Conversion run(doc, ConversionPriority::Tap);
        QVERIFY(QTest::qWaitFor([this] { return runsStarted() == 1; }, 30000));
        // Again until it lands: the run may not be registered the moment its process starts.
        QVERIFY(QTest::qWaitFor(
            [&] {
                abandonOfficeConversions();
                return run.finished();
            },
            30000));
        QVERIFY(run.result().pdf.isEmpty());
        QVERIFY(!knownRefusal(documentHash(doc)));
        QVERIFY(QTest::qWaitFor([this] { return runningStandIns() == 0; }, 10000));
    }

    void failure_messageAndRefusal_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("remembered");
        QTest::newRow("damaged") << QStringLiteral("broken") << kFailed << true;
        QTest::newRow("too slow") << QStringLiteral("delay") << kTooSlow << true;
        QTest::newRow("no converter") << QStringLiteral("missing") << kNoConverter << false;
    }

    void failure_messageAndRefusal()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(bool, remembered);
        if (setup == u"broken")
            write(QStringLiteral("broken"), "1");
        if (setup == u"delay") {
            write(QStringLiteral("delay"), "5");
            useConverter(converter(), 1);
        }
        if (setup == u"missing")
            useConverter(m_dir.filePath(QStringLiteral("no-such-soffice")));
        const QByteArray doc = rtf("Fehler " + setup.toLatin1());

        Conversion first(doc, ConversionPriority::Tap);
        QVERIFY(first.finish());
        QVERIFY(first.result().pdf.isEmpty());
        QCOMPARE(first.result().message, message);
        QCOMPARE(knownRefusal(documentHash(doc)).has_value(), remembered);

        // The next tap, also after a restart, starts no run: refused at once, or no converter.
        forgetRefusalsInMemory();
        const int runsBefore = officeConversionsStarted();
        Conversion second(doc, ConversionPriority::Tap);
        QVERIFY(second.finish());
        QCOMPARE(second.result().message, message);
        QCOMPARE(officeConversionsStarted(), runsBefore);
    }
};

QUENLO_TEST_MAIN(TestConversion)
#include "tst_conversion.moc"
