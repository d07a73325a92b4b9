// Documents over a slow link: on SQL Server the terminal asks for a document's length and
// SHA-256 before it reads it, and reads it only when it does not hold those bytes already. What
// crossed the wire is read from the TDS test server's log of the statements it ran, not from
// timings.
#include "app/globalvars.h"
#include "app/settings.h"
#include "database/executor.h"
#include "database/query.h"
#include "database/schema.h"
#include "document_viewer/documentviewer.h"
#include "documents/helddocuments.h"
#include "jobs/documentread.h"
#include "main_window/ttabbedform.h"
#include "support/db_sqlite_file.h"
#include "support/small_documents.h"
#include "support/tds_server.h"
#include "support/test_main.h"
#include "support/ui_mainwindow_fixture.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRandomGenerator>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace quenlo;
using quenlo::testing::MainWindowFixture;
using quenlo::testing::tapHeader;

namespace {

// Reads documents through a TDS test server that serves the SQLite files in a temporary folder,
// and proves from the server's log which statements a read cost. init() makes the databases, a
// test fills INFO through SqliteFile, startServer() starts the server on that folder and connects,
// and read() calls readDocument() with a lookup that plays the copies the terminal holds. The
// log's size taken before a read is the mark from which statementsSince() cuts out that read's
// statements, for asksHash() and readsDocument() to search. Two tests go other ways: one reads
// SQLite directly, the last taps tabs in the whole main window.
const QString kMachine = QStringLiteral("C05");

// Gives the raw 32-byte digest, not hex. The checks turn both sides to hex so that a mismatch
// prints legibly.
QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// A document of some size that no compression shrinks: far beyond the 8000 bytes older
// servers hash.
QByteArray document(int size, quint32 seed)
{
    // Left unfilled because the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeded, so the same size and seed give the same bytes on each run, while seeds 1 and 2 give
    // two documents of equal length with different hashes.
    QRandomGenerator random(seed);
    for (char &c : bytes)
        c = char(random.generate() & 0xFF);
    // Overwrites the first five random bytes in place, so the size stays what the caller asked
    // for, as long as that is at least 5.
    bytes.replace(0, 5, "%PDF-");
    return bytes;
}

// The statements the server ran from a point of its log on.
QStringList statementsSince(const test::TdsServer &server, qsizetype mark)
{
    QStringList out;
    // The mark is a position in the log's text, not a line number. It works because it was taken
    // as log().size() before the statements of interest were run.
    for (const QString &line : server.log().mid(mark).split(u'\n', Qt::SkipEmptyParts)) {
        // Other lines of the log are dropped, so the list's size is the exact number of statements
        // and can be compared with 1 or 2.
        if (line.startsWith(QStringLiteral("rpc ")) || line.startsWith(QStringLiteral("batch ")))
            out << line;
    }
    return out;
}

// Tells whether one of the statements hashes this column on the server. The closing bracket is
// part of the pattern, so the column name has to match to its end.
bool asksHash(const QStringList &statements, const QString &column)
{
    for (const QString &s : statements) {
        if (s.contains(QStringLiteral("HASHBYTES('SHA2_256', ") + column + u')'))
            return true;
    }
    return false;
}

// Tells whether one of the statements fetches the column itself. The name must follow SELECT
// directly, so a statement that has the column only inside HASHBYTES(...) does not count as a
// read.
bool readsDocument(const QStringList &statements, const QString &column)
{
    for (const QString &s : statements) {
        if (s.contains(QStringLiteral("SELECT ") + column + QStringLiteral(" FROM INFO")))
            return true;
    }
    return false;
}

} // namespace

// Each test gets its own folder, server and connection, so neither the log nor what a session has
// learned about its server passes from one test to the next.
class DocumentsWireTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hashDecidesWhetherTheDocumentCrossesTheWire_data();
    void hashDecidesWhetherTheDocumentCrossesTheWire();
    void nothingToReadWhenNothingIsStored_data();
    void nothingToReadWhenNothingIsStored();
    void documentChangedAfterItsHashWins();
    void serverWithoutHashbytesGetsTheDocumentRead();
    void embeddedFilesAreReadWithoutAHash();
    void tapShowsWhatTheDatabaseHoldsNow();

private:
    // Needs m_dir, so it may run only after init(). The extra arguments go to the server as they
    // are, for instance to limit what its HASHBYTES accepts.
    void startServer(const QStringList &extraArgs = {});
    DocumentRead read(StoredDocument kind, const HeldDocumentLookup &held);

    // The folder with the SQLite files. The server works on them, so the folder has to outlive it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::TdsServer> m_server;
    std::unique_ptr<db::Databases> m_dbs;
};

void DocumentsWireTest::initTestCase()
{
    // When initTestCase() fails, Qt Test runs none of the test functions, so a missing server
    // script gives one clear failure instead of one per test.
    QVERIFY(QFile::exists(test::TdsServer::script()));
}

void DocumentsWireTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    db::createSqliteDatabases(m_dir->path());
}

void DocumentsWireTest::cleanup()
{
    // Taken down in the reverse order of their making: the connection before the server it talks
    // to, and the server before the folder whose files it has in use.
    m_dbs.reset();
    m_server.reset();
    m_dir.reset();
    // Held documents do not belong to this object, so they are cleared by hand. Otherwise a copy
    // kept by one test could spare a later one its read.
    clearHeldDocuments();
}

void DocumentsWireTest::startServer(const QStringList &extraArgs)
{
    m_server = std::make_unique<test::TdsServer>(m_dir->path(), extraArgs);
    m_dbs = std::make_unique<db::Databases>(QStringLiteral("documents-wire"));
    m_dbs->settings.dialect = db::Dialect::MsSql;
    m_dbs->settings.server = m_server->serverSetting();
    m_dbs->settings.login = QStringLiteral("mde_terminal");
    m_dbs->settings.passwordSource = m_server->passwordSource();
    m_dbs->settings.encrypt = QStringLiteral("off");
    // The settings have to be complete before this call, and the connection is opened only after
    // it.
    m_dbs->applySettings();
    m_dbs->mde.open();
}

DocumentRead DocumentsWireTest::read(StoredDocument kind, const HeldDocumentLookup &held)
{
    return readDocument(*m_dbs, DocumentInput{kind, kMachine, held});
}

void DocumentsWireTest::hashDecidesWhetherTheDocumentCrossesTheWire_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("heldHash");  // the terminal holds heldBytes under this hash
    QTest::addColumn<QByteArray>("heldBytes");
    QTest::addColumn<bool>("transferred");

    // Both documents are 300,000 bytes long, so the length cannot tell the old version from the
    // new one; only the hash can.
    const QByteArray now = document(300 * 1000, 1);
    const QByteArray before = document(300 * 1000, 2);
    QTest::newRow("held, unchanged") << now << sha256(now) << now << false;
    QTest::newRow("nothing held") << now << QByteArray() << QByteArray() << true;
    QTest::newRow("an older version held") << now << sha256(before) << before << true;
    // The server's length is checked against the copy as well.
    QTest::newRow("a held copy of another length") << now << sha256(now) << now.left(1000) << true;
}

void DocumentsWireTest::hashDecidesWhetherTheDocumentCrossesTheWire()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, heldHash);
    QFETCH(QByteArray, heldBytes);
    QFETCH(bool, transferred);
    {
        // The inner block closes this handle on the file before the server is started on it.
        test::SqliteFile mde(m_dir->filePath(QStringLiteral("MDE.sqlite")));
        mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Binaerpdf) VALUES (5, ?, ?)"), {kMachine, stored});
    }
    startServer();
    QStringList asked;
    // Notes each hash it is asked for and answers with the held bytes only for the one hash the
    // row names. An empty answer means that the terminal has no copy.
    const HeldDocumentLookup held = [&](const QByteArray &hash) {
        asked << QString::fromLatin1(hash.toHex());
        return hash == heldHash ? heldBytes : QByteArray();
    };
    // Taken after startServer(), so statements run while connecting are not counted.
    const qsizetype mark = m_server->log().size();
    // Starts the byte count afresh, so that bytesSent() below measures this one read and not the
    // login before it.
    m_server->command(QStringLiteral("reset-stats"));
    const DocumentRead r = read(StoredDocument::Drawing, held);
    const qint64 sent = m_server->bytesSent();

    QVERIFY(r.found);
    QVERIFY(r.bytes == stored);
    QCOMPARE(r.held, !transferred);
    // The server's hash is the SHA-256 of the stored bytes, and the terminal asked by it.
    QCOMPARE(r.hash.toHex(), sha256(stored).toHex());
    QCOMPARE(r.length, qint64(stored.size()));
    // Asked exactly once, also where the copy is turned down for its length: there the lookup does
    // return 1,000 bytes, and the read follows without a second question.
    QCOMPARE(asked, QStringList{QString::fromLatin1(sha256(stored).toHex())});
    const QStringList statements = statementsSince(*m_server, mark);
    QVERIFY2(asksHash(statements, QStringLiteral("Binaerpdf")), qPrintable(statements.join(u'\n')));
    QVERIFY2(readsDocument(statements, QStringLiteral("Binaerpdf")) == transferred, qPrintable(statements.join(u'\n')));
    // One statement fetches hash and length; a second one fetches the document when no fitting
    // copy is held.
    QCOMPARE(statements.size(), transferred ? 2 : 1);
    // What the server sent: the document, or an answer of a few hundred bytes.
    if (transferred)
        QVERIFY2(sent > stored.size(), qPrintable(QString::number(sent)));
    else
        QVERIFY2(sent < 1000, qPrintable(QString::number(sent)));
}

void DocumentsWireTest::nothingToReadWhenNothingIsStored_data()
{
    QTest::addColumn<bool>("row");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("no row for the machine") << false << QVariant();
    // A null value that still has the byte array type, as opposed to the invalid QVariant of the
    // row above, which is never bound.
    QTest::newRow("NULL") << true << QVariant(QMetaType(QMetaType::QByteArray));
    // Empty but not null, so it stands for a stored value of length zero rather than for NULL.
    QTest::newRow("zero bytes") << true << QVariant(QByteArray(""));
}

void DocumentsWireTest::nothingToReadWhenNothingIsStored()
{
    QFETCH(bool, row);
    QFETCH(QVariant, stored);
    if (row) {
        test::SqliteFile mde(m_dir->filePath(QStringLiteral("MDE.sqlite")));
        mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, BinaerDatei) VALUES (5, ?, ?)"), {kMachine, stored});
    }
    startServer();
    int lookups = 0;
    const qsizetype mark = m_server->log().size();
    const DocumentRead r = read(StoredDocument::ArticleSheet, [&](const QByteArray &) {
        ++lookups;
        return QByteArray();
    });
    // found speaks of the machine's row, not of a document: with NULL or zero bytes stored it is
    // true while bytes is empty.
    QCOMPARE(r.found, row);
    QVERIFY(r.bytes.isEmpty());
    QVERIFY(!r.held);
    // With nothing stored there is no content to compare, so the lookup must not be called at all.
    QCOMPARE(lookups, 0);
    const QStringList statements = statementsSince(*m_server, mark);
    QVERIFY2(asksHash(statements, QStringLiteral("BinaerDatei")), qPrintable(statements.join(u'\n')));
    QVERIFY2(!readsDocument(statements, QStringLiteral("BinaerDatei")), qPrintable(statements.join(u'\n')));
}

void DocumentsWireTest::documentChangedAfterItsHashWins()
{
    // The two differ in length as well as in content, 100,000 against 120,000 bytes.
    const QByteArray first = document(100 * 1000, 3);
    const QByteArray second = document(120 * 1000, 4);
    {
        test::SqliteFile mde(m_dir->filePath(QStringLiteral("MDE.sqlite")));
        mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Binaerpdf) VALUES (5, ?, ?)"), {kMachine, first});
    }
    startServer();
    // The document is replaced between the hash and the read: the read's bytes are shown.
    const DocumentRead r = read(StoredDocument::Drawing, [&](const QByteArray &) {
        // The lookup is called after the hash has come back and before the document is read, so an
        // update made here falls exactly between the two statements.
        test::SqliteFile mde(m_dir->filePath(QStringLiteral("MDE.sqlite")));
        mde.exec(QStringLiteral("UPDATE INFO SET Binaerpdf = ? WHERE Maschinen_Nr = ?"), {second, kMachine});
        // Claims that nothing is held, which forces the read that then meets the new bytes.
        return QByteArray();
    });
    QVERIFY(r.found);
    QVERIFY(!r.held);
    QVERIFY(r.bytes == second);
    QCOMPARE(r.hash.toHex(), sha256(first).toHex()); // what was asked, not the bytes' own
}

void DocumentsWireTest::serverWithoutHashbytesGetsTheDocumentRead()
{
    // At 50,000 bytes well above the 8,000 the server is told to hash below, so its HASHBYTES
    // refuses this document.
    const QByteArray stored = document(50 * 1000, 5);
    {
        test::SqliteFile mde(m_dir->filePath(QStringLiteral("MDE.sqlite")));
        mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Binaerpdf) VALUES (5, ?, ?)"), {kMachine, stored});
    }
    startServer({QStringLiteral("--hashbytes-limit"), QStringLiteral("8000")}); // as SQL Server 2014
    // Would hand out the right bytes for whatever hash it is given. If held is still false below,
    // the terminal did not use the lookup's answer.
    const HeldDocumentLookup held = [&](const QByteArray &) { return stored; };

    qsizetype mark = m_server->log().size();
    DocumentRead r = read(StoredDocument::Drawing, held);
    QVERIFY(r.bytes == stored);
    QVERIFY(!r.held);
    // An empty hash together with a length of -1 means that the server gave neither; the bytes
    // come from a plain read.
    QVERIFY(r.hash.isEmpty());
    QCOMPARE(r.length, qint64(-1));
    QStringList statements = statementsSince(*m_server, mark);
    // The hash was tried first and the read followed its refusal, so this first read costs both
    // statements.
    QVERIFY2(asksHash(statements, QStringLiteral("Binaerpdf")), qPrintable(statements.join(u'\n')));
    QVERIFY2(readsDocument(statements, QStringLiteral("Binaerpdf")), qPrintable(statements.join(u'\n')));

    // The session remembers: the next tap reads at once, for the other column too.
    for (StoredDocument kind : {StoredDocument::Drawing, StoredDocument::ArticleSheet}) {
        mark = m_server->log().size();
        r = read(kind, held);
        QVERIFY(r.found);
        statements = statementsSince(*m_server, mark);
        // One statement per read from here on: the refusal for Binaerpdf also spares BinaerDatei
        // the attempt.
        QCOMPARE(statements.size(), 1);
        QVERIFY2(!statements.first().contains(QStringLiteral("HASHBYTES")), qPrintable(statements.first()));
    }
    QVERIFY(r.bytes.isEmpty()); // the article sheet is NULL
    QVERIFY(m_dbs->mde.isOpen()); // the refusal did not cost the connection

    // A new login may reach an upgraded server: it is asked again.
    m_dbs->mde.close();
    m_dbs->mde.open();
    // Set after the new login, so that only the statements of the next read are searched.
    mark = m_server->log().size();
    read(StoredDocument::Drawing, held);
    QVERIFY(asksHash(statementsSince(*m_server, mark), QStringLiteral("Binaerpdf")));
}

void DocumentsWireTest::embeddedFilesAreReadWithoutAHash()
{
    const QByteArray stored = document(50 * 1000, 6);
    {
        test::SqliteFile mde(m_dir->filePath(QStringLiteral("MDE.sqlite")));
        mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Binaerpdf) VALUES (5, ?, ?)"), {kMachine, stored});
    }
    // A connection set of its own, not m_dbs: no server is started here, and the server setting
    // names the folder with the SQLite files instead.
    db::Databases dbs(QStringLiteral("documents-embedded"));
    dbs.settings.dialect = db::Dialect::Sqlite;
    dbs.settings.server = m_dir->path();
    dbs.applySettings();
    int lookups = 0;
    const DocumentRead r = readDocument(dbs, DocumentInput{StoredDocument::Drawing, kMachine, [&](const QByteArray &) {
                                                               // The answer would fit the stored document, so a
                                                               // wrongly asked lookup would show both in the
                                                               // counter and in held.
                                                               ++lookups;
                                                               return stored;
                                                           }});
    QVERIFY(r.found);
    QVERIFY(r.bytes == stored);
    QVERIFY(!r.held);
    QVERIFY(r.hash.isEmpty());
    QCOMPARE(lookups, 0);
}

// The whole tap over the wire, through the database thread and the viewer: a drawing tapped
// again unchanged does not cross the wire, a changed one does and is shown.
void DocumentsWireTest::tapShowsWhatTheDatabaseHoldsNow()
{
    // Declared before the server, and so destroyed after it: the server works on the fixture's
    // folder.
    MainWindowFixture fx;
    fx.addRunningMachine(kMachine);
    fx.writeMachineFile("C05\r\n");
    fx.execMde(QStringLiteral("UPDATE INFO SET Binaerpdf = ? WHERE Maschinen_Nr = ?"), {makePdf(2), kMachine});
    test::TdsServer server(fx.folder());
    // Must come before the window is created, because the window connects with these settings.
    setSettings(server.terminalSettings(settings()));

    TTabbedForm *w = fx.createShownWindow();
    QVERIFY(w);
    QCOMPARE(IsConnected, 1);
    auto *drawing = w->element<DocumentViewer>(QStringLiteral("VDocument2"));
    // Taps the drawing's tab and returns the statements that tap caused. It waits for the database
    // job first and for the viewer second, since the viewer is still opening the bytes when the
    // job is done. On a timeout it returns a one-line text instead, which the checks below print
    // when they fail.
    const auto tapDrawing = [&]() -> QStringList {
        const qsizetype mark = server.log().size();
        tapHeader(w, QStringLiteral("TabItem3"));
        if (!fx.waitIdle(60000))
            return {QStringLiteral("the tap's job did not end")};
        if (!QTest::qWaitFor([&] { return !drawing->isBusy(); }, 30000))
            return {QStringLiteral("the viewer stayed busy")};
        return statementsSince(server, mark);
    };

    // The first tap only has to show the drawing; from it the terminal gets the copy that the
    // second tap relies on.
    QStringList statements = tapDrawing();
    QCOMPARE(drawing->documentKind(), DocumentKind::Pdf);
    QCOMPARE(drawing->pageCount(), 2);

    statements = tapDrawing();
    QVERIFY2(asksHash(statements, QStringLiteral("Binaerpdf")), qPrintable(statements.join(u'\n')));
    QVERIFY2(!readsDocument(statements, QStringLiteral("Binaerpdf")), qPrintable(statements.join(u'\n')));
    QCOMPARE(drawing->documentKind(), DocumentKind::Pdf);
    QCOMPARE(drawing->pageCount(), 2);

    // Goes from two pages to three, so the page count alone tells which version is on screen.
    fx.execMde(QStringLiteral("UPDATE INFO SET Binaerpdf = ? WHERE Maschinen_Nr = ?"), {makePdf(3), kMachine});
    statements = tapDrawing();
    QVERIFY2(readsDocument(statements, QStringLiteral("Binaerpdf")), qPrintable(statements.join(u'\n')));
    QCOMPARE(drawing->pageCount(), 3);
    QCOMPARE(fx.messages, QStringList());
}

QUENLO_TEST_MAIN(DocumentsWireTest)
#include "tst_documents_wire.moc"
