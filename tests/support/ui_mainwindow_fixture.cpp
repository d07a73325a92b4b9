/*
 * Sets up temporary SQLite files, points the process-wide settings at them and builds the main
 * window on an executor the fixture owns. Tests fill or count rows through short-lived connections
 * of their own, then create the window and wait for the executor to go idle. Settings, globals and
 * the message sink are shared by the whole process, so a second fixture alive at the same time
 * should be a FilesOnly one.
 */
#include "support/ui_mainwindow_fixture.h"

#include "app/globalvars.h"
#include "app/messages.h"
#include "database/schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QUuid>
#include <stdexcept>

namespace quenlo::testing {

MainWindowFixture::MainWindowFixture(bool withMde, bool withKorvanex)
{
    db::createSqliteDatabases(m_dir.path());
    // Both files have just been created, so a missing database is made by deleting its file again.
    if (!withMde)
        QFile::remove(m_dir.filePath(QStringLiteral("MDE.sqlite")));
    if (!withKorvanex)
        QFile::remove(m_dir.filePath(QStringLiteral("KORVANEX.sqlite")));
    Settings s;
    s.driver = QStringLiteral("sqlite");
    s.server = m_dir.path();
    s.machineFile = machineFile();
    s.contactLabel = {QStringLiteral("Schichtleiter"), QStringLiteral("Instandhaltung"),
                      QStringLiteral("Qualität"), QStringLiteral("Werkzeugbau")};
    s.contactAddress = {QStringLiteral("a@example.com"), QStringLiteral("b@example.com"),
                        QStringLiteral("c@example.com"), QStringLiteral("d@example.com")};
    s.senderAddress = QStringLiteral("terminal@example.com");
    setSettings(s);
    resetGlobals();
    // The sink captures this fixture, so the destructor has to replace it before `messages` is
    // gone.
    setMessageSink([this](const QString &m) { messages << m; });
}

MainWindowFixture::MainWindowFixture(FilesOnly) : m_ownsProcessState(false)
{
    db::createSqliteDatabases(m_dir.path());
}

MainWindowFixture::~MainWindowFixture()
{
    // The window holds a raw pointer to the executor and so goes first. Both go while the sink and
    // globals are still in place for whatever their destructors do.
    m_window.reset();
    m_executor.reset();
    if (!m_ownsProcessState)
        return;
    setMessageSink({});
    TabbedForm = nullptr;
    resetGlobals();
}

void MainWindowFixture::writeMachineFile(const QByteArray &bytes) const
{
    QFile f(machineFile());
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write the machine file");
}

void MainWindowFixture::exec(const QString &file, const QString &sql, const QVariantList &values) const
{
    // A fresh connection name for each call keeps it apart from every other connection in Qt's
    // process-wide registry.
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_dir.filePath(file));
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QSqlQuery q(db);
        if (!q.prepare(sql))
            throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
        // Values are bound by position: the first fills the first `?`, and so on.
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            throw std::runtime_error(QString(sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
    }
    // The inner block has ended by now, so no QSqlDatabase or QSqlQuery still uses the connection;
    // removing it earlier would make Qt warn that it is in use.
    QSqlDatabase::removeDatabase(name);
}

void MainWindowFixture::execMde(const QString &sql, const QVariantList &values) const
{
    exec(QStringLiteral("MDE.sqlite"), sql, values);
}

void MainWindowFixture::execKorvanex(const QString &sql, const QVariantList &values) const
{
    exec(QStringLiteral("KORVANEX.sqlite"), sql, values);
}

// Takes the database name without its suffix ("MDE"), unlike exec. Yields -1 when the file cannot
// be opened or the query fails, which keeps a failure apart from an empty table's 0.
int MainWindowFixture::countRows(const QString &database, const QString &table) const
{
    const QString name = QUuid::createUuid().toString();
    int n = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_dir.filePath(database + QStringLiteral(".sqlite")));
        if (db.open()) {
            QSqlQuery q(db);
            // The table name is the test's own constant, never outside input.
            if (q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table) && q.next())
                n = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return n;
}

void MainWindowFixture::addHelpRequestRows(bool row123) const
{
    execKorvanex(QStringLiteral("INSERT INTO Mitarbeiter (PIN, Vorname, Nachname) VALUES ('4711', 'J\u00f6rg', 'M\u00fcller')"));
    execKorvanex(QStringLiteral("INSERT INTO email_server (sql_id, Empfaenger) VALUES (5, 'andere@example.com')"));
    if (row123)
        execKorvanex(QStringLiteral("INSERT INTO email_server (sql_id, Empfaenger, V_Message) VALUES (123, 'alt', 'alt')"));
}

// The same order number goes into both tables, INFO.Auftrag_Nr and
// Fertigungsauftraege.fertigungsauftragNr, which ties the machine to its order.
void MainWindowFixture::addRunningMachine(const QString &machine, const QString &order)
{
    execMde(QStringLiteral("INSERT INTO INFO (Maschinen_Nr, Maschinengruppe, IP_Adresse, Maschine, Auftrag_Nr, "
                           "Status, Kuerzel, Zustand, SCH1, SCH2, SCH3, Farbe, aktiv, Zaehler_Prod, "
                           "Zaehler_Ruest, Schrott, Zeit_Prod, Ablieferung) "
                           "VALUES (?, 'Drehen', '10.0.0.5', 5, ?, 1, 'P', 'Produktion', 1, 0, 0, 65280, 1, "
                           "120, 10, 5, 3600, '2026-12-17 06:00:00')"),
            {machine, order});
    execMde(QStringLiteral("INSERT INTO Fertigungsauftraege (fertigungsauftragNr, Sec_Stueck, sensibel, "
                           "Menge_Ist, Mat_Nr) VALUES (?, 30, 0, 1000, 'ART-4711')"),
            {order});
}

TTabbedForm *MainWindowFixture::createWindow(db::Executor::Mode mode, DeviceLayout layout)
{
    // The old window must go before its executor is replaced below, since it points at it.
    // Pointers from an earlier call are invalid from here on.
    m_window.reset();
    m_executor = std::make_unique<db::Executor>(mode);
    m_window = std::make_unique<TTabbedForm>(layout, m_executor.get());
    TabbedForm = m_window.get();
    return m_window.get();
}

TTabbedForm *MainWindowFixture::createShownWindow(db::Executor::Mode mode)
{
    TTabbedForm *w = createWindow(mode);
    w->resize(1080, 1920);
    w->show();
    if (!QTest::qWaitForWindowExposed(w)) {
        qWarning("the window was never exposed");
        return nullptr;
    }
    w->FormCreate();
    // Waits for the work FormCreate started, up to waitIdle's default of 30 seconds. On failure
    // the fixture still owns the window; only the returned pointer is null.
    if (!waitIdle()) {
        qWarning("the first refresh did not end");
        return nullptr;
    }
    return w;
}

void tapHeader(TTabbedForm *w, const QString &page)
{
    QTabWidget *tabs = w->TabControl1;
    const int index = tabs->indexOf(w->element(page));
    // On failure QVERIFY returns from this function only, so the calling test runs on unless it
    // checks QTest::currentTestFailed(). indexOf gives -1 for a widget that is not a tab page.
    QVERIFY(index >= 0);
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, Qt::NoModifier, tabs->tabBar()->tabRect(index).center());
    QCoreApplication::processEvents();
}

} // namespace quenlo::testing
