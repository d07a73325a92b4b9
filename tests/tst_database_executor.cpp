// The database thread: jobs run one at a time in submission order away from the UI thread,
// results and errors come back on the UI thread, and inline mode runs at once.
#include "database/executor.h"
#include "database/query.h"
#include "database/schema.h"
#include "support/db_sqlite_file.h"
#include "support/test_main.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <filesystem>
#include <memory>
#include <system_error>

using namespace quenlo;
using db::Databases;
using db::Executor;

namespace {

// One job's report, filled in on the thread that ran it and returned by value, so the test thread
// can check it later without sharing data with the job.
struct Ran {
    // Loop counter at submission. Entry k of the delivered list must carry index k.
    int index = 0;
    QThread *thread = nullptr;
    int concurrent = 0; // jobs running at the same moment, this one included
};

} // namespace

// Qt Test runs the private slots in the order they are declared. The class has no fields, so the
// tests share no state through it: each builds its own executor or connection and its own
// temporary folder where it needs files.
class ExecutorTest : public QObject
{
    Q_OBJECT

private slots:
    void jobsRunInOrderOnTheDatabaseThread();
    void errorGoesToFailedAndLaterJobsStillRun();
    void nothingIsDeliveredToAGoneReceiver();
    void inlineModeRunsAtOnceOnTheCallingThread();
    void connectionsLiveOnTheDatabaseThread();
    // Qt Test pairs a slot ending in _data with the slot of the same name and runs that one once
    // for each row added here.
    void fileChangedUnderTheConnection_data();
    void fileChangedUnderTheConnection();
    void emailRowWrittenIntoAFileNoLongerThereFails();
};

// Queues fifty jobs without waiting in between, then compares what each job saw with what its
// callback saw. The three properties checked are order, a single worker thread, and delivery back
// on the submitting thread.
void ExecutorTest::jobsRunInOrderOnTheDatabaseThread()
{
    Executor executor(Executor::Mode::Thread);
    QObject receiver;
    // Atomic because the jobs count on another thread, and an overlap, if there were one, would
    // have two threads changing it at once.
    std::atomic<int> running{0};
    QList<Ran> delivered;
    QList<QThread *> deliveryThreads;
    const int jobs = 50;
    for (int i = 0; i < jobs; ++i) {
        executor.submit<Ran>(
            [i, &running](Databases &) {
                // The pre-increment counts this job in, so a job running alone records 1 and two
                // overlapping jobs would record a 2.
                Ran r{i, QThread::currentThread(), ++running};
                // Jobs 0, 5, 10 and so on, ten of the fifty, sleep for 2 ms. The sleep lies
                // between the increment and the decrement, so a second worker would have time to
                // be seen in the counter.
                QThread::usleep(i % 5 == 0 ? 2000 : 0); // uneven work must not reorder
                --running;
                return r;
            },
            &receiver,
            [&](Ran r) {
                // The two lists grow together, so the same index in both means the same job. They
                // need no lock as long as delivery stays on the test thread, which is checked
                // below.
                delivered << r;
                deliveryThreads << QThread::currentThread();
            });
    }
    // The lists are read straight after this, so the wait has to cover the delivery of the results
    // as well as the running of the jobs.
    QVERIFY(executor.waitForIdle());
    QCOMPARE(executor.pending(), 0);
    QCOMPARE(delivered.size(), jobs);
    // The first job's thread is the reference for the other 49. The size check above guarantees
    // that there is a first entry.
    QThread *database = delivered.first().thread;
    QVERIFY(database != QThread::currentThread());
    for (int i = 0; i < jobs; ++i) {
        QCOMPARE(delivered[i].index, i);
        QCOMPARE(delivered[i].thread, database);
        QCOMPARE(delivered[i].concurrent, 1);
        QCOMPARE(deliveryThreads[i], QThread::currentThread());
    }
}

// Submits a good job, a throwing one and another good one. Results and errors go into one list, so
// their order relative to each other is checked too.
void ExecutorTest::errorGoesToFailedAndLaterJobsStillRun()
{
    Executor executor(Executor::Mode::Thread);
    QObject receiver;
    QStringList events;
    QThread *failedOn = nullptr;
    executor.submit<int>([](Databases &) { return 1; }, &receiver, [&](int v) { events << QStringLiteral("done %1").arg(v); },
                         [&](const QString &e) { events << QStringLiteral("failed ") + e; });
    // The explicit int return type is needed because the body only throws; the deduced type would
    // be void.
    executor.submit<int>(
        [](Databases &) -> int { throw db::DbError(QStringLiteral("Spalte Sec_Stueck nicht gefunden")); }, &receiver,
        [&](int v) { events << QStringLiteral("done %1").arg(v); },
        [&](const QString &e) {
            events << QStringLiteral("failed ") + e;
            failedOn = QThread::currentThread();
        });
    executor.submit<int>([](Databases &) { return 3; }, &receiver, [&](int v) { events << QStringLiteral("done %1").arg(v); },
                         [&](const QString &e) { events << QStringLiteral("failed ") + e; });
    QVERIFY(executor.waitForIdle());
    // Exactly three entries: one callback per job, and the error text arrives unchanged behind the
    // test's own "failed " prefix.
    QCOMPARE(events, QStringList({QStringLiteral("done 1"), QStringLiteral("failed Spalte Sec_Stueck nicht gefunden"),
                                  QStringLiteral("done 3")}));
    // failedOn starts as null, so this also fails if the error callback was not called.
    QCOMPARE(failedOn, QThread::currentThread());
}

// Destroys the receiver while its job is running. Two semaphores fix the order, so the outcome
// does not depend on timing.
void ExecutorTest::nothingIsDeliveredToAGoneReceiver()
{
    Executor executor(Executor::Mode::Thread);
    auto receiver = std::make_unique<QObject>();
    // Both start with nothing to acquire. The job signals the test through started, and the test
    // lets the job finish through release.
    QSemaphore started, release;
    // Set by both callbacks, so a result and an error count equally as a delivery.
    bool delivered = false;
    executor.submit<int>(
        [&](Databases &) {
            started.release();
            release.acquire();
            return 7;
        },
        receiver.get(), [&](int) { delivered = true; }, [&](const QString &) { delivered = true; });
    // Returns once the job is inside its body. Without it the receiver might be gone before the
    // job had begun, which is a different case.
    started.acquire();
    receiver.reset();
    // Has to come before the wait: the job is blocked in release.acquire() and the executor could
    // not become idle.
    release.release();
    QVERIFY(executor.waitForIdle());
    // Gives a delivery still posted to this thread its chance to run, so the flag is checked after
    // the last moment at which it could be set.
    QCoreApplication::processEvents();
    QVERIFY(!delivered);
}

// Nothing here waits or processes events: the callbacks must have run by the time submit returns.
void ExecutorTest::inlineModeRunsAtOnceOnTheCallingThread()
{
    Executor executor(Executor::Mode::Inline);
    QObject receiver;
    QThread *ranOn = nullptr;
    QStringList events;
    // Leaves out the failure callback, which submit accepts as optional.
    executor.submit<int>(
        [&](Databases &) {
            ranOn = QThread::currentThread();
            return 5;
        },
        &receiver, [&](int v) { events << QStringLiteral("done %1").arg(v); });
    QCOMPARE(events, QStringList{QStringLiteral("done 5")});
    QCOMPARE(ranOn, QThread::currentThread());

    // The exception must not leave submit, even though the job runs on the caller's own stack. It
    // is turned into a call of the failure callback.
    executor.submit<int>([](Databases &) -> int { throw db::DbError(QStringLiteral("kaputt")); }, &receiver,
                         [&](int) { events << QStringLiteral("done"); },
                         [&](const QString &e) { events << QStringLiteral("failed ") + e; });
    // Had the error been lost, the last entry would still be "done 5" from the first job.
    QCOMPARE(events.last(), QStringLiteral("failed kaputt"));
    QCOMPARE(executor.pending(), 0);
}

// Qt ties an SQL connection to the thread that created it. The jobs therefore use the connections
// on the database thread and hand back plain values.
void ExecutorTest::connectionsLiveOnTheDatabaseThread()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Creates both files with their tables before the test writes rows and before a job connects
    // to them.
    db::createSqliteDatabases(dir.path());
    {
        test::SqliteFile mde(dir.filePath(QStringLiteral("MDE.sqlite")));
        const QString insert = QStringLiteral(
            "INSERT INTO INFO (Maschine, Maschinen_Nr, Maschinengruppe, IP_Adresse) VALUES (?, ?, ?, ?)");
        // Machine 2 goes in before machine 1, so the expected order C05, C06 is not the order of
        // insertion and has to come from the statement.
        mde.exec(insert, {2, QStringLiteral("C06"), QStringLiteral("Fräsen"), QStringLiteral("10.0.0.6")});
        mde.exec(insert, {1, QStringLiteral("C05"), QStringLiteral("Drehen"), QStringLiteral("10.0.0.5")});
        test::SqliteFile korvanex(dir.filePath(QStringLiteral("KORVANEX.sqlite")));
        korvanex.exec(QStringLiteral("INSERT INTO Verschrottung (FertigungsauftragNr, Menge) VALUES (?, ?)"),
                      {QStringLiteral("4711"), 6});
    }

    Executor executor(Executor::Mode::Thread);
    QObject receiver;
    // A copy for the job to capture, so that it does not reach into the QTemporaryDir from another
    // thread.
    const QString folder = dir.path();
    // Carries the findings out of the job in one value, since submit delivers a single result.
    struct Found {
        QStringList machines;
        int scrap = 0;
        bool bothOpen = false;
    };
    Found found;
    // There is no failure callback here. An error would leave found at its defaults, an empty
    // list, 0 and false, and the checks at the end would fail.
    executor.submit<Found>(
        [folder](Databases &dbs) {
            dbs.settings.dialect = db::Dialect::Sqlite;
            dbs.settings.server = folder;
            dbs.applySettings();
            Found f;
            db::Query machines(dbs.mde);
            // Neither connection is opened by hand. Once both queries have run, both must report
            // being open.
            machines.open(db::Stmt::MachineList);
            for (; !machines.eof(); machines.next())
                f.machines << machines.asString(QStringLiteral("Maschinen_Nr"));
            db::Query scrap(dbs.korvanex);
            // The one row stored for order 4711 has quantity 6, so the sum is 6.
            scrap.open(db::Stmt::ScrapSum, {QStringLiteral("4711")});
            f.scrap = scrap.asInteger(QStringLiteral("S_Menge"));
            f.bothOpen = dbs.mde.isOpen() && dbs.korvanex.isOpen();
            return f;
        },
        &receiver, [&](Found f) { found = std::move(f); });
    // A second job finds both connections still open: they stay on the database thread.
    bool stillOpen = false;
    executor.submit<bool>([](Databases &dbs) { return dbs.mde.isOpen() && dbs.korvanex.isOpen(); }, &receiver,
                          [&](bool open) { stillOpen = open; });
    // One wait covers both jobs, as they were queued one after the other.
    QVERIFY(executor.waitForIdle());
    QCOMPARE(found.machines, QStringList({QStringLiteral("C05"), QStringLiteral("C06")}));
    QCOMPARE(found.scrap, 6);
    QVERIFY(found.bothOpen);
    QVERIFY(stillOpen);
}

namespace {

// A folder with both database files; MDE lists one machine.
void makeDatabases(const QString &folder, const QString &machine)
{
    QDir().mkpath(folder);
    db::createSqliteDatabases(folder);
    test::SqliteFile mde(folder + QStringLiteral("/MDE.sqlite"));
    mde.exec(QStringLiteral("INSERT INTO INFO (Maschine, Maschinen_Nr, Maschinengruppe, IP_Adresse) VALUES (?, ?, ?, ?)"),
             {1, machine, QStringLiteral("Drehen"), QStringLiteral("10.0.0.5")});
}

// Puts `from` in the place of `to`, as rename(2) does: one step, the target replaced.
// (QFile::rename refuses an existing target; std::filesystem replaces it on Windows as well.)
bool replaceFile(const QString &from, const QString &to)
{
    // With an error code the rename reports failure through the return value and not as an
    // exception, which suits the QVERIFY around the calls.
    std::error_code error;
    // Passing UTF-16 lets the path class convert to the platform's own encoding, so names outside
    // ASCII survive.
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            error);
    return !error;
}

// Windows lets nobody delete, replace or move a file that SQLite holds open: there, the
// changes below cannot happen under an open connection.
constexpr bool kOpenFilesCanBeReplaced =
#ifdef Q_OS_WIN
    false;
#else
    true;
#endif

// SQLite can keep -wal and -shm files beside the database. Left behind, they would end up next to
// a different file restored under the same name. The results are ignored because the side files
// need not exist.
void removeDatabase(const QString &file)
{
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(file + QLatin1String(suffix));
}

} // namespace

// The machine number tells which file was read: C05 is in the original, C99 in the other one.
void ExecutorTest::fileChangedUnderTheConnection_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("expected"); // machines read by the next job, or the start of its error
    QTest::newRow("unchanged") << "none" << "C05";
    QTest::newRow("replaced by another file") << "replace" << "C99";
    QTest::newRow("deleted") << "delete" << "Verbindung zur Datenbank MDE fehlgeschlagen: Datenbankdatei nicht gefunden";
    QTest::newRow("folder gone") << "move folder" << "Verbindung zur Datenbank MDE fehlgeschlagen: Datenbankdatei nicht gefunden";
    QTest::newRow("deleted, then restored") << "restore" << "C99";
}

// Reads once so that a connection is open, changes the file underneath it, then reads again
// through the same executor.
void ExecutorTest::fileChangedUnderTheConnection()
{
    QFETCH(QString, change);
    QFETCH(QString, expected);
    // Skips just the current row, so "unchanged" still runs on Windows.
    if (change != QLatin1String("none") && !kOpenFilesCanBeReplaced)
        QSKIP("Windows lets no one replace, delete or move a database file that is open");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("db"));
    const QString file = folder + QStringLiteral("/MDE.sqlite");
    makeDatabases(folder, QStringLiteral("C05"));
    // The second set lies in the same temporary folder, so the rename stays within one file
    // system, where it can be done in one step.
    makeDatabases(dir.filePath(QStringLiteral("other")), QStringLiteral("C99"));
    const QString otherFile = dir.filePath(QStringLiteral("other/MDE.sqlite"));

    // Inline mode has the result ready when submit returns. One executor serves all the reads, so
    // a later read meets whatever connection state the earlier one left.
    Executor executor(Executor::Mode::Inline);
    QObject receiver;
    QString result;
    // Puts either the machine list or the error text into result. Clearing it first keeps an old
    // answer from passing for a new one.
    const auto readMachines = [&] {
        result.clear();
        executor.submit<QString>(
            [folder](Databases &dbs) {
                dbs.settings.dialect = db::Dialect::Sqlite;
                dbs.settings.server = folder;
                // The settings are the same on each read, so a different answer cannot come from a
                // changed folder.
                dbs.applySettings();
                db::Query machines(dbs.mde);
                machines.open(db::Stmt::MachineList);
                QStringList found;
                for (; !machines.eof(); machines.next())
                    found << machines.asString(QStringLiteral("Maschinen_Nr"));
                return found.join(u',');
            },
            &receiver, [&](QString machines) { result = machines; }, [&](const QString &e) { result = e; });
    };
    readMachines();
    QCOMPARE(result, QStringLiteral("C05"));

    if (change == QLatin1String("replace")) {
        // On POSIX systems an open handle stays with the old file after this and would go on
        // reading C05. Reading C99 takes a new connection.
        QVERIFY(replaceFile(otherFile, file));
    } else if (change == QLatin1String("delete")) {
        // The deleted file would likewise stay readable through an open handle, so the expected
        // error shows that the path is looked at again.
        removeDatabase(file);
    } else if (change == QLatin1String("move folder")) {
        QVERIFY(QDir().rename(folder, folder + QStringLiteral(".alt")));
    } else if (change == QLatin1String("restore")) {
        removeDatabase(file);
        // This read has to fail before the file comes back; it makes the last read start from a
        // failed connection and not from an open one.
        readMachines();
        QVERIFY(result.contains(QStringLiteral("nicht gefunden")));
        // QFile::copy does not overwrite, so it relies on the removal above.
        QVERIFY(QFile::copy(otherFile, file));
    }
    readMachines();
    // Compares the beginning only, because the error text may go on after the expected part.
    QVERIFY2(result.startsWith(expected), qPrintable(result));
}

// Calls the write directly on a connection of its own, without an executor, so no job start comes
// between the replacement and the second write.
void ExecutorTest::emailRowWrittenIntoAFileNoLongerThereFails()
{
    // Replaced between the check before the job and the write: the write went into the old
    // file, so it must not count as done.
    if (!kOpenFilesCanBeReplaced)
        QSKIP("Windows lets no one replace a database file that is open");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("db"));
    makeDatabases(folder, QStringLiteral("C05"));
    makeDatabases(dir.filePath(QStringLiteral("other")), QStringLiteral("C99"));
    db::Connection korvanex(QStringLiteral("email-row-test"));
    korvanex.setServer(folder);
    korvanex.setDatabase(QStringLiteral("KORVANEX"));
    // Opened before the replacement, so the connection holds the original file.
    korvanex.open();
    const QVariantList row{QStringLiteral("an@example.org"), QStringLiteral("von@example.org"), QStringLiteral("Tablet"),
                           QStringLiteral("Tablet"), QStringLiteral("Betreff"), QStringLiteral("Text")};
    // The same row is written again later. Succeeding here shows that the later error is due to
    // the replaced file and not to the row.
    db::writeEmailRow(korvanex, row); // the file is where it was: fine

    const QString file = folder + QStringLiteral("/KORVANEX.sqlite");
    // The new file was created by the same helper and has the same tables, so a missing table
    // cannot be the cause of the error.
    QVERIFY(replaceFile(dir.filePath(QStringLiteral("other/KORVANEX.sqlite")), file));
    // Stays empty if nothing is thrown, and the check of the beginning then fails.
    QString error;
    try {
        db::writeEmailRow(korvanex, row);
    } catch (const db::DbError &e) {
        error = QString::fromUtf8(e.what());
    }
    QVERIFY2(error.startsWith(QStringLiteral("Die Hilfeanforderung wurde nicht gespeichert")), qPrintable(error));
    // The connection must be closed after the error, so that it does not keep writing into the
    // replaced file.
    QVERIFY(!korvanex.isOpen());
}

QUENLO_TEST_GUILESS_MAIN(ExecutorTest)
#include "tst_database_executor.moc"
