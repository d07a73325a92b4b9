#pragma once
// The database thread. It owns both connections and runs every job, one at a time, in the
// order of submission; results and errors come back to the receiver's thread (the UI thread)
// as queued calls. Inline mode runs each job at once on the calling thread (unit tests).
#include "database/connection.h"
#include "database/dberror.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace quenlo::db {

struct ConnectionSettings {
    Dialect dialect = Dialect::Sqlite;
    QString odbcDriver = QStringLiteral("FreeTDS");
    QString server;
    QString login;
    PasswordSource passwordSource; // read at each login, never the password itself
    QString encrypt = QStringLiteral("require");
    bool trustServerCertificate = false;
    QString caFile;              // empty: the system's CA store
    QString certificateHostName; // empty: the server's own name
    int queryTimeoutSeconds = 30;
    int lockTimeoutMs = 5000;
    QString workstation; // the machine number, shown as the session's workstation (WSID)
};

// Lives on the database thread; jobs receive it.
struct Databases {
    explicit Databases(const QString &namePrefix);
    Connection mde;       // MSConnection1, database MDE
    Connection korvanex;  // MSConnection2, database KORVANEX
    ConnectionSettings settings; // what the next connect applies

    // Applies the settings to both connections: database, then server, login, password source
    // of MSConnection1, then the same of MSConnection2. Values equal to the current ones
    // change nothing, so an open connection stays open.
    void applySettings();
};

class Executor : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Thread, Inline };
    explicit Executor(Mode mode = Mode::Thread, QObject *parent = nullptr);
    ~Executor() override;

    Mode mode() const { return m_mode; }

    // Runs job(Databases&) on the database thread; done(result) then runs on the receiver's
    // thread, or failed(message) when the job threw. Nothing is delivered once the receiver
    // is gone. In inline mode both happen before submit returns.
    template <typename R>
    void submit(std::function<R(Databases &)> job, QObject *receiver, std::function<void(R)> done,
                std::function<void(const QString &)> failed = {})
    {
        QPointer<QObject> guard(receiver);
        post([job = std::move(job), guard, done = std::move(done), failed = std::move(failed),
              this](Databases &dbs) {
            std::shared_ptr<R> result;
            QString error;
            bool ok = false;
            try {
                result = std::make_shared<R>(job(dbs));
                ok = true;
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
            deliver(guard, [ok, result, error, done, failed]() {
                if (ok) {
                    if (done)
                        done(std::move(*result));
                } else if (failed) {
                    failed(error);
                }
            });
        });
    }

    // Jobs submitted and not yet delivered.
    int pending() const { return m_pending.load(); }

    // Tests: runs the receiver's event loop until every submitted job has been delivered
    // or the time is up. Returns true when idle.
    bool waitForIdle(int timeoutMs = 30000);

private:
    void post(std::function<void(Databases &)> onWorker);
    void deliver(const QPointer<QObject> &receiver, std::function<void()> onReceiver);

    Mode m_mode;
    QThread *m_thread = nullptr;
    QObject *m_worker = nullptr;
    std::unique_ptr<Databases> m_inlineDbs;
    std::atomic<int> m_pending{0};
};

} // namespace quenlo::db
