// Hostile documents: each is refused or shown within the worker's limits, the event loop keeps
// running while it is checked, a tap on the dashboard tab is handled meanwhile, and
// `quenlo --check-document` gives the same verdict without a window.
#include "app/globalvars.h"
#include "document_viewer/documentcheck.h"
#include "document_viewer/documentviewer.h"
#include "support/hostile_documents.h"
#include "support/ui_mainwindow_fixture.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace quenlo;
using namespace quenlo::testing;

namespace {

QByteArray goodPdf()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, 2000, 2000), Qt::black);
    painter.end();
    return bytes;
}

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

// The worker's time limit, plus room for a loaded machine.
int verdictTimeoutMs()
{
    return documentLimits().seconds * 1000 + 20000;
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

private slots:
    void init() { clearDocumentCheckCache(); }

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
            QVERIFY(viewer.pageCount() <= DocumentLimits::kMaxPages);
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
        quenlo.start(qEnvironmentVariable("QUENLO_BINARY_DIR") + QStringLiteral("/bin/quenlo"),
                     {QStringLiteral("--check-document"), file});
        QVERIFY(quenlo.waitForFinished(verdictTimeoutMs() + 10000));
        QCOMPARE(quenlo.exitStatus(), QProcess::NormalExit);
        const QStringList lines = QString::fromUtf8(quenlo.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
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
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.path());
        quenlo.setProcessEnvironment(env);
        quenlo.start(qEnvironmentVariable("QUENLO_BINARY_DIR") + QStringLiteral("/bin/quenlo"),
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
        quenlo.start(qEnvironmentVariable("QUENLO_BINARY_DIR") + QStringLiteral("/bin/quenlo"),
                     {QStringLiteral("--check-document"), file});
        QVERIFY(quenlo.waitForFinished(60000));
        QCOMPARE(quenlo.exitCode(), 2);
        QCOMPARE(QString::fromUtf8(quenlo.readAllStandardOutput()),
                 QStringLiteral("kind: unsupported\npages: 0\nrefused: Unsupported input document\n"));
    }
};

QTEST_MAIN(HostileDocumentsTest)
#include "tst_hostiledocuments.moc"
