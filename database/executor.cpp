/*
 * Runs database jobs one after another on a thread that owns both connections, or directly on the
 * calling thread in inline mode. post raises the pending count, lets beforeJob close connections
 * whose file has moved, and runs the job; deliver takes the outcome to the receiver's thread and
 * lowers the count. The jobs share one Databases object, created and destroyed on the thread that
 * uses it.
 */
#include "database/executor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

namespace quenlo::db {

namespace {
// Every Executor takes the next number, so the connection names of two executors in one process
// differ: "quenlo-db-1-MDE" and "quenlo-db-2-MDE".
std::atomic<int> g_instance{0};

// Owns the connections; lives on the database thread and is destroyed there.
class Worker : public QObject
{
public:
    explicit Worker(QString prefix) : m_prefix(std::move(prefix)) {}
    Databases &dbs()
    {
        // Created by the first job and not in the constructor, which still runs on the thread that
        // builds the Executor; a connection belongs to the thread that created it.
        if (!m_dbs)
            m_dbs = std::make_unique<Databases>(m_prefix);
        return *m_dbs;
    }
    ~Worker() override = default;

private:
    QString m_prefix;
    std::unique_ptr<Databases> m_dbs;
};
// A database file replaced or deleted under the open connection would take reads and writes
// that nobody sees again: the job gets the file at the path, or the missing-file error.
void beforeJob(Databases &dbs)
{
    dbs.mde.closeIfFileMoved();
    dbs.korvanex.closeIfFileMoved();
}

} // namespace

Databases::Databases(const QString &namePrefix)
    : mde(namePrefix + QStringLiteral("-MDE")), korvanex(namePrefix + QStringLiteral("-KORVANEX"))
{
}

// A change to settings reaches neither connection until this copies it over.
void Databases::applySettings()
{
    for (Connection *c : {&mde, &korvanex}) {
        c->setDialect(settings.dialect);
        c->setOdbcDriver(settings.odbcDriver);
    }
    mde.setDatabase(QStringLiteral("MDE"));
    korvanex.setDatabase(QStringLiteral("KORVANEX"));
    for (Connection *c : {&mde, &korvanex}) {
        c->setServer(settings.server);
        c->setUsername(settings.login);
        c->setPasswordSource(settings.passwordSource);
        c->setEncrypt(settings.encrypt);
        c->setTrustServerCertificate(settings.trustServerCertificate);
        c->setCaFile(settings.caFile);
        c->setCertificateHostName(settings.certificateHostName);
        c->setQueryTimeout(settings.queryTimeoutSeconds);
        c->setLockTimeout(settings.lockTimeoutMs);
        c->setWorkstation(settings.workstation);
    }
}

Executor::Executor(Mode mode, QObject *parent) : QObject(parent), m_mode(mode)
{
    const QString prefix = QStringLiteral("quenlo-db-%1").arg(++g_instance);
    if (m_mode == Mode::Inline) {
        m_inlineDbs = std::make_unique<Databases>(prefix);
        return;
    }
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("database"));
    auto *worker = new Worker(prefix);
    worker->moveToThread(m_thread);
    // Qt still carries out deferred deletions while a thread finishes, so the connections are
    // destroyed on the database thread.
    QObject::connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    m_worker = worker;
    m_thread->start();
}

Executor::~Executor()
{
    if (m_thread) {
        m_thread->quit();
        // A job in progress is not interrupted; the destructor blocks until it returns. Deleting a
        // QThread that still runs would abort the process.
        m_thread->wait();
        delete m_thread;
    }
}

void Executor::post(std::function<void(Databases &)> onWorker)
{
    // Counted before the job is handed over, so waitForIdle called right after submit already sees
    // it.
    ++m_pending;
    if (m_mode == Mode::Inline) {
        beforeJob(*m_inlineDbs);
        onWorker(*m_inlineDbs);
        return;
    }
    auto *worker = static_cast<Worker *>(m_worker);
    QMetaObject::invokeMethod(
        worker,
        [worker, onWorker = std::move(onWorker)]() {
            beforeJob(worker->dbs());
            onWorker(worker->dbs());
        },
        Qt::QueuedConnection);
}

void Executor::deliver(const QPointer<QObject> &receiver, std::function<void()> onReceiver)
{
    if (m_mode == Mode::Inline) {
        --m_pending;
        if (receiver)
            onReceiver();
        return;
    }
    QObject *target = receiver.data();
    if (!target) {
        --m_pending;
        return;
    }
    // Counted down on the receiver's thread, after the result has been applied.
    QMetaObject::invokeMethod(
        target,
        [this, onReceiver = std::move(onReceiver)]() {
            onReceiver();
            --m_pending;
        },
        Qt::QueuedConnection);
}

bool Executor::waitForIdle(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (m_pending.load() > 0) {
        if (deadline.hasExpired())
            return false;
        // Results arrive as queued calls, so this must run on the receiver's thread; without
        // processing events here the count would never fall.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

} // namespace quenlo::db
