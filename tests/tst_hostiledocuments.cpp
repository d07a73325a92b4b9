// Hostile documents: each is refused or shown within the render process's limits, the event loop
// keeps running while it is opened, a tap on the dashboard tab is handled meanwhile, a hostile
// page two costs a message on that page and nothing else, and `quenlo --check-document` gives
// the same verdict without a window.
#include "app/globalvars.h"
#include "document_viewer/documentviewer.h"
#include "document_viewer/pageview.h"
#include "documents/officeconversion.h"
#include "documents/refusals.h"
#include "support/hostile_documents.h"
#include "support/programs.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace quenlo;
using namespace quenlo::testing;

namespace {

// The longest time the event loop went without running a 5 ms timer.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, m_clock.restart());
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestMs() const { return std::max(m_longest, m_clock.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

bool refusalMessage(const QString &message)
{
    return (message.startsWith(QStringLiteral("Das Dokument kann nicht angezeigt werden"))
            || message.startsWith(QStringLiteral("Das Bild kann nicht angezeigt werden")))
           && message.endsWith(QStringLiteral(" !"));
}

// Short limits, so that a hostile document costs seconds here, not the terminal's ten.
RenderLimits shortLimits()
{
    RenderLimits limits;
    limits.openSeconds = 3;
    limits.pageSeconds = 2;
    limits.memoryBytes = 512LL * 1024 * 1024;
    return limits;
}

// The render process's time limit, plus room for a loaded machine and a restart.
int verdictTimeoutMs()
{
    return renderLimits().openSeconds * 1000 + 20000;
}

bool pageMessage(const QString &message)
{
    return message.startsWith(QStringLiteral("Diese Seite kann nicht angezeigt werden")) && message.endsWith(QStringLiteral(" !"));
}

bool hasDarkPixel(const QImage &image, const QRect &area)
{
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); y += 2) {
        for (int x = inside.left(); x <= inside.right(); x += 2) {
            if (qGray(image.pixel(x, y)) < 60)
                return true;
        }
    }
    return false;
}

// A page's place on the viewer, in the viewer's own pixels.
QRect pageOnViewer(DocumentViewer &viewer, int page)
{
    PageView *view = viewer.findChild<PageView *>();
    if (!view)
        return {};
    return view->pageRect(page).toAlignedRect().translated(view->viewport()->mapTo(&viewer, QPoint(0, 0)));
}

// Scrolls until the top of the page is at the top of the view.
void scrollToPage(DocumentViewer &viewer, int page)
{
    PageView *view = viewer.findChild<PageView *>();
    QScrollBar *bar = view->verticalScrollBar();
    bar->setValue(bar->value() + int(view->pageRect(page).top()));
}

void addHostilePageTwo()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("page two: nested forms") << nestedFormsOnPageTwoPdf();
    QTest::newRow("page two: picture of 40000 x 40000") << hugeImageOnPageTwoPdf();
}

void addCorpus()
{
    QTest::addColumn<QByteArray>("bytes");
    for (const HostileDocument &document : hostileDocuments())
        QTest::newRow(qPrintable(document.name)) << document.bytes;
    QTest::newRow("good PDF") << goodPdf();
}

} // namespace

class HostileDocumentsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_cache;

    // The terminal run by a test keeps its refusals in the test's folder, not the user's.
    QProcessEnvironment freshCache() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_cache->path());
        return environment;
    }

    // The settings of a terminal with the short limits of these tests.
    QStringList shortLimitsConfig() const
    {
        const QString ini = m_cache->filePath(QStringLiteral("quenlo.ini"));
        QFile file(ini);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("[documents]\nrender_timeout=" + QByteArray::number(shortLimits().openSeconds)
                       + "\nrender_memory_mb=" + QByteArray::number(shortLimits().memoryBytes / (1024 * 1024)) + "\n");
        }
        return {QStringLiteral("--config"), ini};
    }

private slots:
    void initTestCase() { setRenderLimits(shortLimits()); }
    // Each case as a terminal that never saw these documents: refusals are kept on disk, in a
    // folder beside the conversion cache, here one of the test's own.
    void init()
    {
        m_cache = std::make_unique<QTemporaryDir>();
        setConversionCacheFolder(m_cache->filePath(QStringLiteral("conversions")));
        forgetRefusalsInMemory();
        clearDocumentCache();
    }

    void verdictWithinLimitsAndEventLoopRuns_data() { addCorpus(); }
    void verdictWithinLimitsAndEventLoopRuns()
    {
        QFETCH(QByteArray, bytes);
        DocumentViewer viewer;
        viewer.resize(1080, 1790);
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
        QSignalSpy failed(&viewer, &DocumentViewer::failed);

        StallProbe probe;
        QElapsedTimer clock;
        clock.start();
        viewer.loadFromBytes(bytes);
        QVERIFY(clock.elapsed() < 1000); // nothing is decoded on this thread
        QVERIFY(viewer.isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() + failed.count() == 1, verdictTimeoutMs());
        QTest::qWait(300); // the first page is drawn meanwhile
        // Generous against a busy machine; bench_hostile_documents measures the real figure.
        QVERIFY2(probe.longestMs() < 1000, qPrintable(QString::number(probe.longestMs())));
        QVERIFY(!viewer.isBusy());
        qInfo("%s after %lld ms, longest stall %lld ms", failed.count() ? "refused" : "shown", clock.elapsed(),
              probe.longestMs());
        if (failed.count()) {
            QVERIFY2(refusalMessage(failed.first().first().toString()), qPrintable(failed.first().first().toString()));
            QVERIFY(!viewer.hasDocument());
            QCOMPARE(viewer.pageCount(), 0);
        } else {
            QVERIFY(viewer.hasDocument());
            QVERIFY(viewer.pageCount() >= 1);
        }
    }

    void dashboardTapHandledWhileLoading_data() { addCorpus(); }
    void dashboardTapHandledWhileLoading()
    {
        QFETCH(QByteArray, bytes);
        MainWindowFixture fx;
        fx.addRunningMachine();
        fx.writeMachineFile("C05\r\n");
        fx.execMde(QStringLiteral("UPDATE INFO SET BinaerDatei = ? WHERE Maschinen_Nr = 'C05'"), {bytes});
        TTabbedForm *w = fx.createShownWindow();
        QVERIFY(w);
        auto *viewer = w->element<DocumentViewer>(QStringLiteral("VDocument1"));
        QVERIFY(viewer);
        QSignalSpy done(viewer, &DocumentViewer::loaded);
        QSignalSpy failed(viewer, &DocumentViewer::failed);

        QTabBar *bar = w->TabControl1->tabBar();
        const auto tap = [&](const char *page) {
            const int index = w->TabControl1->indexOf(w->element(QString::fromLatin1(page)));
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
        };
        tap("TabItem2");
        QCoreApplication::processEvents();
        QVERIFY(fx.waitIdle()); // the bytes are read and handed to the viewer
        QVERIFY(viewer->isBusy() || done.count() + failed.count() == 1);
        QElapsedTimer clock;
        clock.start();
        tap("TabItem1");
        QCoreApplication::processEvents();
        QCOMPARE(w->TabControl1->currentWidget()->objectName(), QStringLiteral("TabItem1"));
        QVERIFY(w->Timer1->isActive());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // Finished in the background; the tab taps on.
        QTRY_VERIFY_WITH_TIMEOUT(done.count() + failed.count() == 1, verdictTimeoutMs());
        tap("TabItem4");
        QCoreApplication::processEvents();
        QCOMPARE(w->TabControl1->currentWidget()->objectName(), QStringLiteral("TabItem4"));
    }

    // Page one is shown; page two, which the renderer cannot finish, shows a message in its
    // place; the event loop runs throughout, and page one is still drawn afterwards.
    void hostilePageTwoCostsOnlyThatPage_data() { addHostilePageTwo(); }
    void hostilePageTwoCostsOnlyThatPage()
    {
        QFETCH(QByteArray, bytes);
        DocumentViewer viewer;
        viewer.setPageLayout(PageLayout::AutoFitPagesInWindow);
        viewer.resize(1080, 1790); // the terminal's document tab
        viewer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&viewer));
        QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
        QSignalSpy pageFailed(&viewer, &DocumentViewer::pageFailed);

        StallProbe probe;
        viewer.loadFromBytes(bytes);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, verdictTimeoutMs());
        QCOMPARE(viewer.pageCount(), 2);
        QVERIFY(hasDarkPixel(viewer.grab().toImage(), pageOnViewer(viewer, 0)));

        scrollToPage(viewer, 1);
        QTRY_COMPARE_WITH_TIMEOUT(pageFailed.count(), 1, verdictTimeoutMs());
        QCOMPARE(pageFailed.first().at(0).toInt(), 1);
        const QString message = pageFailed.first().at(1).toString();
        QVERIFY2(pageMessage(message), qPrintable(message));
        // The message is written on the page: dark letters on it.
        QTRY_VERIFY(hasDarkPixel(viewer.grab().toImage(), pageOnViewer(viewer, 1)));
        QVERIFY2(probe.longestMs() < 1000, qPrintable(QString::number(probe.longestMs())));

        // Back to page one: drawn, by the render process that came after the one that failed.
        scrollToPage(viewer, 0);
        QTRY_VERIFY(hasDarkPixel(viewer.grab().toImage(), pageOnViewer(viewer, 0)));
        QVERIFY(viewer.hasDocument());
        QCOMPARE(pageFailed.count(), 1);
    }

    // The same, in the terminal: the drawing tab shows page one and the message on page two,
    // and the dashboard tab answers taps while page two fails.
    void hostilePageTwoLeavesTheOtherTabsWorking_data() { addHostilePageTwo(); }
    void hostilePageTwoLeavesTheOtherTabsWorking()
    {
        QFETCH(QByteArray, bytes);
        MainWindowFixture fx;
        fx.addRunningMachine();
        fx.writeMachineFile("C05\r\n");
        fx.execMde(QStringLiteral("UPDATE INFO SET Binaerpdf = ? WHERE Maschinen_Nr = 'C05'"), {bytes});
        TTabbedForm *w = fx.createShownWindow();
        QVERIFY(w);
        auto *viewer = w->element<DocumentViewer>(QStringLiteral("VDocument2"));
        QVERIFY(viewer);
        QSignalSpy loaded(viewer, &DocumentViewer::loaded);
        QSignalSpy pageFailed(viewer, &DocumentViewer::pageFailed);

        tapHeader(w, QStringLiteral("TabItem3"));
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, verdictTimeoutMs());
        QVERIFY(hasDarkPixel(viewer->grab().toImage(), pageOnViewer(*viewer, 0)));
        scrollToPage(*viewer, 1);
        QCoreApplication::processEvents(); // page two is asked for

        QElapsedTimer clock;
        clock.start();
        tapHeader(w, QStringLiteral("TabItem1"));
        QCOMPARE(w->TabControl1->currentWidget()->objectName(), QStringLiteral("TabItem1"));
        QVERIFY(w->Timer1->isActive());
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        tapHeader(w, QStringLiteral("TabItem4"));
        QCOMPARE(w->TabControl1->currentWidget()->objectName(), QStringLiteral("TabItem4"));
        QVERIFY(!w->Timer1->isActive());

        QTRY_COMPARE_WITH_TIMEOUT(pageFailed.count(), 1, verdictTimeoutMs());
        QCOMPARE(pageFailed.first().at(0).toInt(), 1);
        QVERIFY(pageMessage(pageFailed.first().at(1).toString()));
        // The viewer keeps its document behind the other tabs; page one is drawn again.
        tapHeader(w, QStringLiteral("TabItem1"));
        QCOMPARE(w->TabControl1->currentWidget()->objectName(), QStringLiteral("TabItem1"));
        QVERIFY(viewer->hasDocument());
        QCOMPARE(viewer->pageCount(), 2);
    }

    void checkDocumentCommandGivesTheVerdict_data() { addCorpus(); }
    void checkDocumentCommandGivesTheVerdict()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("document"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();

        QProcess quenlo;
        quenlo.setProcessEnvironment(freshCache());
        quenlo.start(quenlo::test::buildProgram(QStringLiteral("quenlo")),
                     shortLimitsConfig() + QStringList{QStringLiteral("--check-document"), file});
        QVERIFY(quenlo.waitForFinished(verdictTimeoutMs() + 10000));
        QCOMPARE(quenlo.exitStatus(), QProcess::NormalExit);
        // A Windows console program ends its lines with CR LF.
        const QStringList lines = QString::fromUtf8(quenlo.readAllStandardOutput())
                                      .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.size() >= 3, qPrintable(lines.join(u'\n')));
        // A shown document names each later page that cannot be shown, one line each.
        for (qsizetype i = 3; i < lines.size(); ++i) {
            QCOMPARE(quenlo.exitCode(), 0);
            QVERIFY2(QRegularExpression(QStringLiteral("^page [0-9]+: Diese Seite kann nicht angezeigt werden \\(zu groß oder "
                                                       "zu aufwendig\\) !$"))
                         .match(lines.at(i))
                         .hasMatch(),
                     qPrintable(lines.at(i)));
        }
        QCOMPARE(lines.at(0), QStringLiteral("kind: ") + documentKindName(detectDocumentKind(bytes)));
        QVERIFY(lines.at(1).startsWith(QStringLiteral("pages: ")));
        if (quenlo.exitCode() == 0) {
            QCOMPARE(lines.at(2), QStringLiteral("shown"));
            QVERIFY(lines.at(1).mid(7).toInt() >= 1);
        } else {
            QCOMPARE(quenlo.exitCode(), 2);
            QVERIFY2(lines.at(2).startsWith(QStringLiteral("refused: ")), qPrintable(lines.at(2)));
            QVERIFY(refusalMessage(lines.at(2).mid(9)));
        }
    }

    void terminalAndWorkerLeaveNoCoreDump()
    {
#ifndef Q_OS_LINUX
        QSKIP("read through /proc");
#else
        // The terminal holds the database password in its memory while it connects.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("hangs.pdf"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Its page 2 keeps the render process busy for the time limit; a document refused as a
        // whole would be answered from the refusals at once, and the program would be gone.
        out.write(pdfWithJpegOnPageTwo(progressiveJpegWithRepeatedScan(4096, 3000), 4096));
        out.close();
        QProcess quenlo;
        quenlo.setProcessEnvironment(freshCache());
        quenlo.start(quenlo::test::buildProgram(QStringLiteral("quenlo")),
                     {QStringLiteral("--check-document"), file});
        QVERIFY(quenlo.waitForStarted());
        QTest::qWait(1500); // the worker is on the document by now
        QFile limits(QStringLiteral("/proc/%1/limits").arg(quenlo.processId()));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        const QString table = QString::fromLatin1(limits.readAll());
        quenlo.kill();
        quenlo.waitForFinished();
        QVERIFY2(QRegularExpression(QStringLiteral("Max core file size +0 +0")).match(table).hasMatch(),
                 qPrintable(table));
#endif
    }

    void checkDocumentCommandRefusesUnknownContent()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("x.gif"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("GIF89a\x01\x00\x01\x00");
        out.close();
        QProcess quenlo;
        quenlo.setProcessEnvironment(freshCache());
        quenlo.start(quenlo::test::buildProgram(QStringLiteral("quenlo")),
                     {QStringLiteral("--check-document"), file});
        QVERIFY(quenlo.waitForFinished(60000));
        QCOMPARE(quenlo.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(quenlo.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                 QStringLiteral("kind: unsupported\npages: 0\nrefused: Unsupported input document\n"));
    }
};

QUENLO_TEST_MAIN(HostileDocumentsTest)
#include "tst_hostiledocuments.moc"
