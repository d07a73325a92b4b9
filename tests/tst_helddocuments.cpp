// The bytes of documents the terminal holds by their SHA-256, so that a tap on an unchanged
// document needs no second transfer: what the viewer puts there, and what the limit leaves.
#include "document_viewer/documentviewer.h"
#include "documents/helddocuments.h"
#include "documents/officeconversion.h"
#include "support/small_documents.h"
#include "support/test_main.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QtTest>

using namespace quenlo;

namespace {

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray bytesOf(char name, int size)
{
    return QByteArray(size, name);
}

} // namespace

class HeldDocumentsTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        clearHeldDocuments();
        setHeldDocumentsLimit(64LL * 1024 * 1024);
    }

    void leastRecentlyUsedGoFirst_data()
    {
        QTest::addColumn<QString>("steps"); // "a" holds a, "?a" looks a up
        QTest::addColumn<QString>("held");  // what is held afterwards
        // Each document is 40 bytes, the limit 100: two fit.
        QTest::newRow("two fit") << "a b" << "ab";
        QTest::newRow("the oldest goes") << "a b c" << "bc";
        QTest::newRow("a look-up keeps one") << "a b ?a c" << "ac";
        QTest::newRow("held again keeps one") << "a b a c" << "ac";
        QTest::newRow("a miss changes nothing") << "a b ?x c" << "bc";
    }

    void leastRecentlyUsedGoFirst()
    {
        QFETCH(QString, steps);
        QFETCH(QString, held);
        setHeldDocumentsLimit(100);
        for (const QString &step : steps.split(u' ')) {
            const char name = char(step.back().toLatin1());
            if (step.startsWith(u'?'))
                heldDocument(sha256(bytesOf(name, 40)));
            else
                holdDocument(sha256(bytesOf(name, 40)), bytesOf(name, 40));
        }
        QString found;
        for (char name : QByteArrayLiteral("abcx")) {
            const QByteArray bytes = heldDocument(sha256(bytesOf(name, 40)));
            if (!bytes.isEmpty()) {
                QCOMPARE(bytes, bytesOf(name, 40));
                found += QLatin1Char(name);
            }
        }
        QCOMPARE(found, held);
    }

    void documentOverTheLimitIsNotHeld()
    {
        setHeldDocumentsLimit(100);
        holdDocument(sha256(bytesOf('a', 40)), bytesOf('a', 40));
        holdDocument(sha256(bytesOf('b', 101)), bytesOf('b', 101));
        QVERIFY(heldDocument(sha256(bytesOf('b', 101))).isEmpty());
        QCOMPARE(heldDocument(sha256(bytesOf('a', 40))), bytesOf('a', 40)); // and pushed nothing out
    }

    // What the viewer showed, and what was read ahead for it, is held; a refused document is
    // answered from its refusal when tapped again, without the render process.
    void viewerHoldsWhatItShowedAndPrepared()
    {
        DocumentViewer viewer;
        viewer.resize(400, 600);
        const QByteArray shown = makePdf(2);
        QSignalSpy loaded(&viewer, &DocumentViewer::loaded);
        viewer.loadFromBytes(shown);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
        QCOMPARE(heldDocument(sha256(shown)), shown);

        const QByteArray ahead = makePdf(3);
        QSignalSpy prepared(&viewer, &DocumentViewer::prepared);
        viewer.prepare(ahead);
        QTRY_COMPARE_WITH_TIMEOUT(prepared.size(), 1, 30000);
        QCOMPARE(heldDocument(sha256(ahead)), ahead);

        // Refusals are kept on disk: a folder of this run's own, and bytes never refused before.
        QTemporaryDir refusals;
        setConversionCacheFolder(refusals.filePath(QStringLiteral("conversions")));
        const QByteArray damaged = QByteArray("%PDF-1.4\n") + QByteArray::number(QRandomGenerator::global()->generate64())
                                   + QByteArray(5000, 'x');
        QSignalSpy failed(&viewer, &DocumentViewer::failed);
        viewer.loadFromBytes(damaged);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 30000);
        viewer.loadFromBytes(damaged);
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 30000);
        QVERIFY(viewer.lastOpened().fromCache);
    }
};

QUENLO_TEST_MAIN(HeldDocumentsTest)
#include "tst_helddocuments.moc"
