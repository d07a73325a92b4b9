/*
 * Each render process gets one thread of its own, which alone touches the QProcess and carries out
 * one request at a time. Callers of ask() put a job that lives on their own stack into a shared
 * queue and sleep until the thread marks it done. The thread takes the most urgent job, makes sure
 * a fitting process runs, writes header and payload to it and reads the answer back. A failed
 * exchange costs the process its life, and a new one is started unless the object is shutting
 * down. The mutex guards queue, limits and flags, and is released while the thread talks to the
 * process.
 */
#include "documents/renderprocess.h"

#include "documents/renderplatform.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QThread>
#include <QtEndian>
#include <QWaitCondition>
#include <atomic>
#include <vector>

namespace quenlo::render {

namespace {

// How often a wait looks whether the program is ending.
constexpr int kSliceMs = 100;
// A fresh render process warms up on a drawing of its own first; never near this.
constexpr int kStartUpMs = 30000;

struct ProgramChoice {
    QMutex mutex;
    QString program;
};

ProgramChoice &programChoice()
{
    // Never destroyed: a render thread may still start a process while the program ends.
    static ProgramChoice *choice = new ProgramChoice;
    return *choice;
}

} // namespace

// A program set with setRenderProgram() wins, then the environment variable, then this very
// executable, which is started with the worker switch.
QString renderProgram()
{
    {
        ProgramChoice &c = programChoice();
        QMutexLocker lock(&c.mutex);
        if (!c.program.isEmpty())
            return c.program;
    }
    const QString fromEnvironment = qEnvironmentVariable("QUENLO_DOCUMENT_WORKER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QCoreApplication::applicationFilePath();
}

// An empty program brings back the environment variable or the own executable. A process already
// running is replaced at the next start(), which compares the program it was started with.
void setRenderProgram(const QString &program)
{
    ProgramChoice &c = programChoice();
    QMutexLocker lock(&c.mutex);
    c.program = program;
}

struct RenderProcess::State {
    // Lives on the stack of ask(), so the pointers in pending stay valid only because ask() does
    // not return before done is set. The same holds for cancel, which must outlive that call.
    struct Job {
        int priority = 0;
        quint64 order = 0;
        QByteArray payload;
        int limitMs = 0;
        const std::atomic<bool> *cancel = nullptr;
        Reply reply;
        bool done = false;

        bool cancelled() const { return cancel && cancel->load(); }
    };

    QString name;
    QMutex mutex;
    QWaitCondition wake;     // the process's thread: a job, a start or the end
    QWaitCondition finished; // the callers: a job is done
    std::vector<Job *> pending;
    quint64 nextOrder = 0;
    bool stopping = false;
    bool startWanted = false;
    RenderLimits limits;
    // 0 while no process is ready: set at the end of a successful start(), cleared by end().
    std::atomic<qint64> pid{0};
    std::atomic<int> sent{0};
    // Atomic because waitSlice() reads it without the mutex, in the middle of an exchange.
    std::atomic<bool> abandon{false};
    QThread *thread = nullptr;

    // Owned by the thread below only.
    std::unique_ptr<QProcess> process;
    qint64 runningMemory = 0;
    QString runningProgram;

    // Needs the mutex held and pending not empty. Highest priority first, and among equals the one
    // asked first: with priorities 1, 5, 5 and orders 0, 1, 2 the job with order 1 is taken.
    Job *takeBest()
    {
        auto best = pending.begin();
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if ((*it)->priority > (*best)->priority
                || ((*it)->priority == (*best)->priority && (*it)->order < (*best)->order))
                best = it;
        }
        Job *job = *best;
        pending.erase(best);
        return job;
    }

    void run()
    {
        QMutexLocker lock(&mutex);
        for (;;) {
            while (!stopping && pending.empty() && !startWanted)
                wake.wait(&mutex);
            if (stopping)
                break;
            // Copied under the mutex, since setLimits() may change them during the exchange.
            const RenderLimits current = limits;
            // With a job waiting no separate start is needed: exchange() calls start() itself, and
            // the wish left over then finds the process running.
            if (startWanted && pending.empty()) {
                startWanted = false;
                lock.unlock();
                start(current);
                lock.relock();
                continue;
            }
            Job *job = takeBest();
            // Others can queue jobs meanwhile. This job has left pending, so only this thread
            // writes its reply until done is set under the mutex again.
            lock.unlock();
            job->reply = job->cancelled() ? Reply{Outcome::Abandoned, {}} : exchange(*job, current);
            lock.relock();
            job->done = true;
            finished.wakeAll();
        }
        // Their callers still sleep in ask() and would never wake without this.
        for (Job *job : pending) {
            job->reply = Reply{Outcome::Abandoned, {}};
            job->done = true;
        }
        pending.clear();
        finished.wakeAll();
        lock.unlock();
        end();
    }

    // Returns at once when the running process has the same program and memory limit; otherwise it
    // ends that process and starts another.
    bool start(const RenderLimits &current)
    {
        const QString program = renderProgram();
        if (process && process->state() != QProcess::NotRunning && runningMemory == current.memoryBytes
            && runningProgram == program)
            return true;
        end();
        process = std::make_unique<QProcess>();
        process->setProgram(program);
        process->setArguments({QString::fromLatin1(kRenderWorkerSwitch)});
        process->setProcessEnvironment(renderEnvironment(current));
        // Its own diagnostics go where the terminal's go; its answers come on standard output.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        applyRenderLimits(*process, current);
        process->start(QIODevice::ReadWrite);
        if (!process->waitForStarted(10000)) {
            qWarning("%s: the render process did not start: %s", qPrintable(name),
                     qPrintable(process->errorString()));
            process.reset();
            return false;
        }
        // It warms up before it reads a request; that time must not count against the first one.
        const QDeadlineTimer startUp(kStartUpMs);
        // The announced length is compared before the text is read, so a program that answers
        // something else is turned away without waiting for more bytes.
        QByteArray head, ready;
        const qint64 readyLength = qint64(qstrlen(kReady));
        if (!readExactly(kHeaderSize, &head, startUp) || payloadLength(head) != readyLength
            || !readExactly(readyLength, &ready, startUp) || ready != kReady) {
            qWarning("%s: the render process did not get ready", qPrintable(name));
            end();
            return false;
        }
        runningMemory = current.memoryBytes;
        runningProgram = program;
        pid = process->processId();
        return true;
    }

    void end()
    {
        if (!process)
            return;
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
        process.reset();
        pid = 0;
    }

    bool running() const { return process && process->state() == QProcess::Running; }

    // Null during start(), so a cancelled request cannot break off a warm-up; only abandon can.
    const Job *onIt = nullptr; // the request the process is on

    // Waits for one of the process's wants: written out, or more to read.
    bool waitSlice(bool writing, const QDeadlineTimer &deadline)
    {
        if (abandon || deadline.hasExpired() || !running() || (onIt && onIt->cancelled()))
            return false;
        // Short slices let abandon and cancel be noticed in time: with 250 ms left the waits are
        // at most 100, 100 and 50 ms. At least 1, as the deadline may pass after the check above.
        const int slice = int(std::min<qint64>(kSliceMs, std::max<qint64>(1, deadline.remainingTime())));
        if (writing)
            process->waitForBytesWritten(slice);
        else
            process->waitForReadyRead(slice);
        // A process that has ended may have left bytes behind, and these are still worth reading.
        return running() || process->bytesAvailable() > 0;
    }

    // Reads as the bytes come, straight into the caller's memory (a page image's rows).
    bool readInto(char *data, qint64 size, const QDeadlineTimer &deadline)
    {
        while (size > 0) {
            const qint64 n = process->read(data, size);
            if (n < 0)
                return false;
            data += n;
            size -= n;
            // The deadline is looked at only when a read brings nothing. Bytes that arrived while
            // the wait failed are still taken.
            if (size > 0 && n == 0 && !waitSlice(false, deadline) && process->bytesAvailable() == 0)
                return false;
        }
        return true;
    }

    bool readExactly(qint64 size, QByteArray *out, const QDeadlineTimer &deadline)
    {
        out->resize(qsizetype(size));
        return readInto(out->data(), size, deadline);
    }

    bool readAnswer(Answer *answer, const QDeadlineTimer &deadline)
    {
        QByteArray head, description;
        if (!readExactly(kHeaderSize + kDescriptionLengthSize, &head, deadline))
            return false;
        const qint64 length = payloadLength(head);
        const qint64 describedLength = qFromBigEndian<quint32>(head.constData() + kHeaderSize);
        // Bounds the description by the announced total before memory is sized for it; the first
        // test keeps the subtraction from going negative.
        if (length < kDescriptionLengthSize || describedLength > length - kDescriptionLengthSize
            || !readExactly(describedLength, &description, deadline))
            return false;
        QSize imageSize;
        // Both lengths must agree exactly, or leftover bytes would be taken for the start of the
        // next answer.
        if (!decodeDescription(description, answer, &imageSize) || answerLength(description, imageSize) != length)
            return false;
        if (imageSize.isEmpty())
            return true;
        QImage image(imageSize, QImage::Format_RGB32);
        // The pixels are read in one go, which needs rows without padding: 800 by 600 pixels are
        // 3200 bytes a row and 1920000 in all.
        if (image.isNull() || image.bytesPerLine() != qsizetype(imageSize.width()) * 4)
            return false;
        prefault(image.bits(), image.sizeInBytes());
        if (!readInto(reinterpret_cast<char *>(image.bits()), image.sizeInBytes(), deadline))
            return false;
        answer->image = std::move(image);
        return true;
    }

    Reply exchange(const Job &job, const RenderLimits &current)
    {
        if (!start(current))
            return {Outcome::Unavailable, {}};
        ++sent;
        onIt = &job;
        const Reply reply = exchangeCurrent(job.payload, job.limitMs, current);
        onIt = nullptr;
        return reply;
    }

    Reply exchangeCurrent(const QByteArray &payload, int limitMs, const RenderLimits &current)
    {
        // One deadline for writing and reading together; starting the process is not counted in
        // it.
        QDeadlineTimer deadline(limitMs);
        const QByteArray head = header(payload);
        bool ok = process->write(head) == head.size() && process->write(payload) == payload.size();
        while (ok && process->bytesToWrite() > 0)
            ok = waitSlice(true, deadline);
        Reply reply;
        ok = ok && readAnswer(&reply.answer, deadline);
        if (ok) {
            reply.outcome = Outcome::Answered;
            // It answered and then went, at its memory limit: the next request starts afresh.
            if (!running())
                end();
            return reply;
        }
        // Both flags are read before onIt is cleared and the process replaced, so they tell why
        // this exchange failed.
        const bool abandoned = abandon.load();
        const bool cancelled = onIt && onIt->cancelled();
        onIt = nullptr; // the fresh process below is nobody's to cancel
        end();
        // A fresh process is ready for the next request before it comes.
        if (!abandoned)
            start(current);
        // Overran also stands for a process that died or sent a malformed answer. The caller wakes
        // only after this returns, so its wait includes the restart.
        return {abandoned || cancelled ? Outcome::Abandoned : Outcome::Overran, {}};
    }
};

RenderProcess::RenderProcess(const QString &name)
    : d(std::make_unique<State>())
{
    d->name = name;
    // The process dies with the thread that started it (see the platform limits): this thread
    // lives until shutDown().
    d->thread = QThread::create([s = d.get()] { s->run(); });
    d->thread->setObjectName(name);
    d->thread->start();
}

RenderProcess::~RenderProcess()
{
    shutDown();
    delete d->thread;
}

// Takes effect with the next request or prepare(): a changed memory limit then replaces the
// running process.
void RenderProcess::setLimits(const RenderLimits &limits)
{
    QMutexLocker lock(&d->mutex);
    d->limits = limits;
}

// Blocks until the job is done. limitMs does not cover the time in the queue, and a cancel during
// that time is seen only when the job is taken.
Reply RenderProcess::ask(const QByteArray &payload, int priority, int limitMs, const std::atomic<bool> *cancel)
{
    State::Job job;
    job.priority = priority;
    job.payload = payload;
    job.limitMs = limitMs;
    job.cancel = cancel;
    QMutexLocker lock(&d->mutex);
    if (d->stopping)
        return {Outcome::Abandoned, {}};
    job.order = d->nextOrder++;
    d->pending.push_back(&job);
    d->wake.wakeOne();
    // All callers share this condition, so a wake-up may be meant for another job.
    while (!job.done)
        d->finished.wait(&d->mutex);
    return job.reply;
}

// Returns without waiting; a failed start is only logged, and the next request tries again.
void RenderProcess::prepare()
{
    QMutexLocker lock(&d->mutex);
    if (d->stopping)
        return;
    d->startWanted = true;
    d->wake.wakeOne();
}

// Can be called again, as the destructor does. The mutex is released before the wait because the
// thread needs it to finish.
void RenderProcess::shutDown()
{
    {
        QMutexLocker lock(&d->mutex);
        if (d->stopping && d->thread->isFinished())
            return;
        d->stopping = true;
        d->abandon = true;
        d->wake.wakeAll();
    }
    d->thread->wait();
}

qint64 RenderProcess::processId() const
{
    return d->pid.load();
}

int RenderProcess::requestsSent() const
{
    return d->sent.load();
}

} // namespace quenlo::render
