// Documents read ahead: a refresh that shows a new order or machine reads both documents in a
// job of its own and has each viewer prepare its document (a Word/RTF sheet converted, page one
// rendered), so that the tap on "Artikel" shows it at once; the same order again reads nothing.
#include "app/globalvars.h"
#include "app/settings.h"
#include "dashboard/elementnames.h"
#include "document_viewer/documentviewer.h"
#include "documents/officeconversion.h"
#include "elements/markupbutton.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include "support/small_documents.h"
#include "support/standin_converter.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace quenlo;
using quenlo::testing::MainWindowFixture;

namespace {

void tapHeader(TTabbedForm *w, const QString &page)
{
    QTabWidget *tabs = w->TabControl1;
    const int index = tabs->indexOf(w->element(page));
    QVERIFY(index >= 0);
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(index).center());
}

} // namespace

class TestDocumentPrefetch : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<MainWindowFixture> m_plant;

    TTabbedForm *connectedWindow()
    {
        TTabbedForm *w = m_plant->createWindow();
        bool connected = false;
        w->DBConnectSQL([&] { connected = true; });
        if (!QTest::qWaitFor([&] { return connected; }, 30000) || IsConnected != 1)
            return nullptr;
        return w;
    }

    // One refresh, and the reading ahead it starts, to the end.
    bool refresh(TTabbedForm *w)
    {
        bool applied = false;
        w->DOUpdateMaschine([&](const RefreshResult &) { applied = true; });
        const auto prepared = [w] {
            for (QLatin1String name : {el::VDocument1, el::VDocument2}) {
                auto *viewer = w->element<DocumentViewer>(name);
                if (!viewer || viewer->isPreparing())
                    return false;
            }
            return true;
        };
        return QTest::qWaitFor([&] { return applied && !w->isPrefetching() && m_plant->waitIdle(); }, 30000)
               && QTest::qWaitFor(prepared, 30000);
    }

private slots:
    void init()
    {
        m_plant = std::make_unique<MainWindowFixture>();
        // A stand-in for LibreOffice: the PDF it yields is next.pdf.
        const QString script = test::standInConverter(m_dir.path(), QStringLiteral("fake-soffice"));
        QVERIFY(!script.isEmpty());
        QFile pdf(m_dir.filePath(QStringLiteral("next.pdf")));
        QVERIFY(pdf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        pdf.write(makePdf(3));
        Settings s = settings();
        s.converter = script;
        setSettings(s);
        setConversionCacheFolder(m_plant->folder() + QStringLiteral("/conversions"));
        clearConversionCache();
        clearDocumentCache(); // each test as a fresh terminal

        m_plant->addRunningMachine(QStringLiteral("C05"), QStringLiteral("FA-100"));
        m_plant->execMde(QStringLiteral("UPDATE INFO SET BinaerDatei = ?, Binaerpdf = ?"), {rtf("Blatt 1"), makePdf(1)});
        GlobMaschine = QStringLiteral("C05");
    }
    void cleanup() { m_plant.reset(); }

    void newOrderReadsAheadAndTheTapShowsAtOnce()
    {
        TTabbedForm *w = connectedWindow();
        QVERIFY(w);
        w->show();
        const int runs = officeConversionsStarted();
        QVERIFY(refresh(w));
        QCOMPARE(officeConversionsStarted(), runs + 1);
        QVERIFY(!cachedConversion(documentHash(rtf("Blatt 1"))).isEmpty());

        auto *viewer = w->element<DocumentViewer>(el::VDocument1);
        QSignalSpy finished(w, &TTabbedForm::documentLoadFinished);
        tapHeader(w, el::TabItem2);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        // Opened and page one rendered ahead: the tap is answered without the render process
        // and without a conversion.
        QTRY_COMPARE_WITH_TIMEOUT(viewer->documentKind(), DocumentKind::Rtf, 20000);
        QCOMPARE(viewer->pageCount(), 3);
        QVERIFY(viewer->lastOpened().fromCache);
        QVERIFY(!viewer->isBusy());
        QCOMPARE(officeConversionsStarted(), runs + 1);

        // The drawing was read ahead as well.
        auto *drawing = w->element<DocumentViewer>(el::VDocument2);
        tapHeader(w, el::TabItem3);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(drawing->documentKind(), DocumentKind::Pdf, 20000);
        QVERIFY(drawing->lastOpened().fromCache);
    }

    // The same machine and order: nothing is read ahead again, so a sheet changed meanwhile
    // is converted at the tap; a new order reads ahead again.
    void onlyANewOrderOrMachineReadsAhead()
    {
        TTabbedForm *w = connectedWindow();
        QVERIFY(w);
        const int runs = officeConversionsStarted();
        QVERIFY(refresh(w));
        QCOMPARE(officeConversionsStarted(), runs + 1);

        m_plant->execMde(QStringLiteral("UPDATE INFO SET BinaerDatei = ?"), {rtf("Blatt 2")});
        QVERIFY(refresh(w));
        QCOMPARE(officeConversionsStarted(), runs + 1);
        QVERIFY(cachedConversion(documentHash(rtf("Blatt 2"))).isEmpty());

        m_plant->execMde(QStringLiteral("INSERT INTO Fertigungsauftraege (fertigungsauftragNr, Sec_Stueck, sensibel, "
                                        "Menge_Ist, Mat_Nr) VALUES ('FA-200', 30, 0, 500, 'ART-4712')"));
        m_plant->execMde(QStringLiteral("UPDATE INFO SET Auftrag_Nr = 'FA-200'"));
        QVERIFY(refresh(w));
        QCOMPARE(officeConversionsStarted(), runs + 2);
        QVERIFY(!cachedConversion(documentHash(rtf("Blatt 2"))).isEmpty());
    }

    // Reading ahead is a job of its own after the refresh: the refresh's writes are on the
    // screen before it runs, and a failing read ahead changes nothing there.
    void readAheadNeverHoldsUpTheRefresh()
    {
        TTabbedForm *w = connectedWindow();
        QVERIFY(w);
        bool prefetchingWhenApplied = false;
        connect(w, &TTabbedForm::refreshApplied, this, [&] { prefetchingWhenApplied = w->isPrefetching(); });
        QVERIFY(refresh(w));
        QVERIFY(prefetchingWhenApplied);
        QCOMPARE(w->element<MarkupButton>(el::TMSFNCButton1)->plainText(), QStringLiteral("FA-100"));
    }
};

QUENLO_TEST_MAIN(TestDocumentPrefetch)
#include "tst_documentprefetch.moc"
