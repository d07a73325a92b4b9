#pragma once
// The terminal's side of one render process: a thread of its own that owns the QProcess, takes
// requests highest priority first, and waits for each answer no longer than its limit. A request
// that overruns it, or a process that dies under it, ends in a kill; the next request gets a
// fresh process.
#include "documents/renderlimits.h"
#include "documents/renderprotocol.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <memory>

namespace quenlo::render {

enum class Outcome {
    Answered,
    Overran,     // too slow, or died at its memory limit: the document or page is to blame
    Unavailable, // could not be started
    Abandoned,   // the program is ending
};

struct Reply {
    Outcome outcome = Outcome::Unavailable;
    Answer answer;
};

class RenderProcess
{
public:
    explicit RenderProcess(const QString &name);
    ~RenderProcess();
    RenderProcess(const RenderProcess &) = delete;
    RenderProcess &operator=(const RenderProcess &) = delete;

    // Blocking, from any thread but this one's own: one request and its answer. Setting `cancel`
    // drops the request, or ends the process when it is already on it (answered Abandoned).
    Reply ask(const QByteArray &payload, int priority, int limitMs, const std::atomic<bool> *cancel = nullptr);
    // The limits the next process starts under; a changed memory limit restarts the process.
    void setLimits(const RenderLimits &limits);
    // Starts the process without waiting for it, so the first request does not wait for the start.
    void prepare();
    // Ends the process and fails every waiting request; later requests are abandoned at once.
    void shutDown();
    // Process id of the running process, 0 when none runs.
    qint64 processId() const;
    // Requests that reached a process (for tests: a cache hit sends none).
    int requestsSent() const;

private:
    struct State;
    std::unique_ptr<State> d;
};

// The program to start as the render process: this program, or $QUENLO_DOCUMENT_WORKER (tests
// and benchmarks point it at the terminal).
QString renderProgram();
void setRenderProgram(const QString &program);

} // namespace quenlo::render
