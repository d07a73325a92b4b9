#pragma once
// What the machine selection window needs from the terminal it switches: the database
// thread, a connect when none is up, a refresh, the refresh timer, and where to appear.
// The main window implements it; the selection window knows nothing else of it.
#include "dashboard/refresh.h"

#include <functional>

class QWidget;

namespace quenlo {

namespace db {
class Executor;
}

class SelectionHost
{
public:
    virtual db::Executor *executor() const = 0;
    // Runs then at once when IsConnected is 1, else after a connect attempt (then checks
    // IsConnected itself).
    virtual void whenConnected(std::function<void()> then) = 0;
    // One refresh of the dashboard; then gets its outcome after the writes are applied.
    virtual void DOUpdateMaschine(std::function<void(const RefreshResult &)> then) = 0;
    virtual void setTimer(bool enabled, int interval) = 0;
    // The selection window announces itself; the machine button shows it.
    virtual void setSelectionWindow(QWidget *window) = 0;
    // The window the selection is first placed over.
    virtual QWidget *hostWindow() = 0;

protected:
    ~SelectionHost() = default;
};

} // namespace quenlo
