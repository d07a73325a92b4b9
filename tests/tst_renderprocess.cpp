// The render process under hostile pages: a page that hangs the renderer or swells it costs a
// message on that page only, the process is replaced, and the other pages render on. The process
// runs under its limits and dies with the program that started it.
#include "documents/documents.h"
#include "documents/officeconversion.h"
#include "documents/refusals.h"
#include "support/hostile_documents.h"
#include "support/programs.h"
#include "support/test_main.h"

#include <QBuffer>
#include <QFile>
#include <QLockFile>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace quenlo;
using namespace quenlo::testing;

namespace {

const QString kPageFailed = QStringLiteral("Diese Seite kann nicht angezeigt werden (zu groß oder zu aufwendig) !");

PageFit fit()
{
    PageFit f;
    f.viewport = QSize(540, 900);
    return f;
}

QString quenloProgram()
{
    return quenlo::test::buildProgram(QStringLiteral("quenlo"));
}

#ifdef Q_OS_LINUX
// The render process a program started, found among its children.
qint64 renderChildOf(qint64 parent)
{
    QDir tasks(QStringLiteral("/proc/%1/task").arg(parent));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : children.readAll().split(' ')) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(QString::fromLatin1(pid.trimmed())));
            if (!pid.trimmed().isEmpty() && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--render-worker"))
                return pid.trimmed().toLongLong();
        }
    }
    return 0;
}

// A PDF of some megabytes: a picture of noise does not compress.
QByteArray noisePdf()
{
    QImage noise(1600, 1600, QImage::Format_RGB32);
    QRandomGenerator random(17);
    for (int y = 0; y < noise.height(); ++y) {
        auto *row = reinterpret_cast<quint32 *>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            row[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    painter.drawImage(QRect(QPoint(), painter.viewport().size() / 2), noise);
    painter.end();
    return bytes;
}
#endif

// Page 2 takes minutes of decoding and little memory.
QByteArray slowJpegPdf()
{
    return pdfWithJpegOnPageTwo(progressiveJpegWithRepeatedScan(4096, 3000), 4096);
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile out(path);
    if (out.open(QIODevice::WriteOnly))
        out.write(bytes);
    return path;
}

} // namespace

class RenderProcessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        setConversionCacheFolder(m_folder.path());
        // Short limits so that a hostile page costs seconds here.
        RenderLimits limits;
        limits.openSeconds = 2;
        limits.pageSeconds = 2;
        limits.memoryBytes = 768LL * 1024 * 1024;
        setRenderLimits(limits);
    }

    void cleanupTestCase() { shutDownDocuments(); }

    void leftOverHandOverFoldersAreRemoved()
    {
#ifndef Q_OS_LINUX
        QSKIP("the folders' place and the dead process are Linux's");
#else
        // One folder of a program that was killed (its lock names a process that is gone), one
        // of a program that lives (this one), one being made (no lock yet).
        QProcess gone;
        gone.start(QStringLiteral("true"));
        QVERIFY(gone.waitForFinished());
        const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999999;
        const QString base = QStringLiteral("/dev/shm");
        if (!QFileInfo(base).isWritable())
            QSKIP("no /dev/shm");
        // Named after this run: a run beside it (its twin, another build) must not remove ours.
        const QString run = QString::number(QCoreApplication::applicationPid());
        const QString dead = base + QStringLiteral("/quenlo-render-deadtest-") + run;
        const QString live = base + QStringLiteral("/quenlo-render-livetest-") + run;
        const QString making = base + QStringLiteral("/quenlo-render-maketest-") + run;
        for (const QString &folder : {dead, live, making})
            QVERIFY(QDir().mkpath(folder));
        QFile deadLock(dead + QStringLiteral("/owner.lock"));
        QVERIFY(deadLock.open(QIODevice::WriteOnly));
        deadLock.write(QByteArray::number(deadPid) + '\n' + QCoreApplication::applicationName().toUtf8() + '\n'
                       + QSysInfo::machineHostName().toUtf8() + '\n');
        deadLock.close();
        QLockFile liveLock(live + QStringLiteral("/owner.lock"));
        QVERIFY(liveLock.tryLock(0));

        // The first document large enough to be handed over as a file makes this program's folder.
        const QByteArray large = noisePdf();
        QVERIFY(large.size() > 1024 * 1024);
        const OpenedDocument opened = openDocument({large, fit()});
        QVERIFY2(opened.shown, qPrintable(opened.message));
        QVERIFY(!QFileInfo::exists(dead));
        QVERIFY(QFileInfo::exists(live));
        QVERIFY(QFileInfo::exists(making));
        liveLock.unlock();
        QDir(live).removeRecursively();
        QDir(making).removeRecursively();
#endif
    }

    void hostilePageCostsOnlyThatPage_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("priority");
        QTest::newRow("nested forms, tapped") << pdfWithNestedFormsOnPageTwo(12, 10) << int(DocumentPriority::Tap);
        QTest::newRow("nested forms, read ahead") << pdfWithNestedFormsOnPageTwo(12, 10) << int(DocumentPriority::Ahead);
        QTest::newRow("progressive JPEG bomb") << slowJpegPdf() << int(DocumentPriority::Tap);
    }

    void hostilePageCostsOnlyThatPage()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, priority);
        const auto lane = DocumentPriority(priority);
        clearDocumentCache();
        const OpenedDocument opened = openDocument({bytes, fit(), lane});
        QVERIFY2(opened.shown, qPrintable(opened.message));
        QCOMPARE(opened.pageSizes.size(), 3);
        QVERIFY(!opened.pageOne.isNull());
        const qint64 before = renderProcessId(lane);
        QVERIFY(before > 0);

        const QSize size = pagePixelSize(opened.pageSizes.at(1), fit());
        const PageImage two = renderPage({opened.hash, 1, size, QRect(), lane});
        QVERIFY(!two.shown());
        QCOMPARE(two.message, kPageFailed);
        // Replaced: the next request goes to a fresh process, which gets the document again.
        QTRY_VERIFY(renderProcessId(lane) != before);
        const PageImage three = renderPage({opened.hash, 2, size, QRect(), lane});
        QVERIFY2(three.shown(), qPrintable(three.message));
        QCOMPARE(three.image.pixelColor(size.width() / 2, size.height() - 100 * size.height() / 792 - 10),
                 QColor(Qt::blue));
        QVERIFY(renderPage({opened.hash, 0, size, QRect(), lane}).shown());
        // The other process never noticed.
        const auto other = lane == DocumentPriority::Tap ? DocumentPriority::Ahead : DocumentPriority::Tap;
        QVERIFY(openDocument({manyPagesPdf(2), fit(), other}).shown);
    }

    void hostileReadAheadNeverDelaysATap()
    {
        clearDocumentCache();
        const QByteArray hostile = pdfWithNestedFormsOnPageTwo(12, 10);
        const OpenedDocument opened = openDocument({hostile, fit(), DocumentPriority::Ahead});
        QVERIFY(opened.shown);
        QObject receiver;
        bool aheadDone = false;
        const int sent = renderRequestsSent();
        submitRender({opened.hash, 1, QSize(540, 698), QRect(), DocumentPriority::Ahead}, &receiver,
                     [&aheadDone](const PageImage &) { aheadDone = true; });
        QTRY_VERIFY(renderRequestsSent() > sent);
        // While the read-ahead's process is stuck on that page, a tap is answered.
        const OpenedDocument tapped = openDocument({manyPagesPdf(3, 300, 400), fit(), DocumentPriority::Tap});
        QVERIFY(tapped.shown);
        QVERIFY(!aheadDone);
        QTRY_VERIFY_WITH_TIMEOUT(aheadDone, 20000);
    }

    void renderProcessDiesWithTheProgram()
    {
#ifndef Q_OS_LINUX
        QSKIP("read through /proc");
#else
        QTemporaryDir dir;
        // The render process stays on page 2 for a minute unless its program goes first.
        const QString config = writeFile(dir, QStringLiteral("quenlo.ini"), "[documents]\nrender_timeout=60\n");
        const QString file = writeFile(dir, QStringLiteral("hangs.pdf"), slowJpegPdf());
        QProcess quenlo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUENLO_DB_PASSWORD"), QStringLiteral("secret-of-the-terminal"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.path());
        quenlo.setProcessEnvironment(env);
        quenlo.start(quenloProgram(), {QStringLiteral("--config"), config, QStringLiteral("--check-document"), file});
        QVERIFY(quenlo.waitForStarted());
        qint64 worker = 0;
        QTRY_VERIFY_WITH_TIMEOUT((worker = renderChildOf(quenlo.processId())) > 0, 20000);
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += quenlo.readAllStandardOutput()).contains("shown\n"), 20000);
        QTest::qWait(500); // on page 2 by now

        // Its limits, while it works.
        QFile limits(QStringLiteral("/proc/%1/limits").arg(worker));
        QVERIFY(limits.open(QIODevice::ReadOnly));
        const QString table = QString::fromLatin1(limits.readAll());
        QVERIFY2(QRegularExpression(QStringLiteral("Max core file size +0 +0")).match(table).hasMatch(), qPrintable(table));
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(QRegularExpression(QStringLiteral("Max address space +1073741824 +1073741824")).match(table).hasMatch(),
                 qPrintable(table));
#endif
        QFile environment(QStringLiteral("/proc/%1/environ").arg(worker));
        QVERIFY(environment.open(QIODevice::ReadOnly));
        const QByteArray variables = environment.readAll();
        QVERIFY(variables.contains("PATH="));
        QVERIFY(!variables.contains("QUENLO_DB_PASSWORD"));

        ::kill(pid_t(quenlo.processId()), SIGKILL);
        QVERIFY(quenlo.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(worker)), 10000);
#endif
    }

    void checkDocumentNamesLaterPagesThatFail()
    {
        QTemporaryDir dir;
        const QString config = writeFile(dir, QStringLiteral("quenlo.ini"), "[documents]\nrender_timeout=2\n");
        const QString file = writeFile(dir, QStringLiteral("drawing.pdf"), pdfWithNestedFormsOnPageTwo(12, 10));
        QProcess quenlo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.path());
        quenlo.setProcessEnvironment(env);
        quenlo.start(quenloProgram(), {QStringLiteral("--config"), config, QStringLiteral("--check-document"), file});
        QVERIFY(quenlo.waitForFinished(60000));
        QCOMPARE(quenlo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(quenlo.exitCode(), 0);
        // A Windows console program ends its lines with CR LF.
        QCOMPARE(QString::fromUtf8(quenlo.readAllStandardOutput()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                 QStringLiteral("kind: pdf\npages: 3\nshown\npage 2: ") + kPageFailed + QLatin1Char('\n'));
    }

private:
    QTemporaryDir m_folder;
};

QUENLO_TEST_MAIN(RenderProcessTest)
#include "tst_renderprocess.moc"
