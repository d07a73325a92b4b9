#pragma once
// Work of one kind under way (a refresh, a connect, a PIN check, a list reload): a tick, tap
// or activation that finds it busy starts no second one.
#include "database/executor.h"

#include <utility>

namespace quenlo {

class InFlight
{
public:
    bool busy() const { return m_count > 0; }

    // For work that spans more than one job (a connect, then a check).
    void begin() { ++m_count; }
    void end() { --m_count; }

    // Submits one job; it counts as under way until its result or error is delivered, and
    // the count drops before done/failed run, so they may start the next one.
    template <typename R, typename Job, typename Done, typename Failed>
    void submit(db::Executor &executor, QObject *receiver, Job &&job, Done &&done, Failed &&failed)
    {
        begin();
        executor.submit<R>(
            std::forward<Job>(job), receiver,
            [this, done = std::forward<Done>(done)](R result) {
                end();
                done(std::move(result));
            },
            [this, failed = std::forward<Failed>(failed)](const QString &error) {
                end();
                failed(error);
            });
    }

private:
    int m_count = 0;
};

} // namespace quenlo
