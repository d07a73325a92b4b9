#pragma once
// The live demo plant: keeps writing to a demo folder's databases as the plant's data
// collection would. Pieces are counted with each machine's cycle time; states change
// (production, fault, set-up, waiting, maintenance) with their log entries; shifts change at
// 6, 14 and 22 o'clock plant time and write their archive row; an order that reaches its
// quantity is archived and the next order is set up; maintenance jobs are planned, fall due
// and are done. The terminals the demo does not run (every machine but the one in the
// folder's Maschine.ini) write their heartbeat every ten seconds of the caller's clock, and
// now and then one of them drops out for a few minutes.
//
// Plant time runs `speed` times as fast as the clock it is given, but every time stamp it
// writes is a time of that clock, so the terminal's running durations stay right: with
// speed 60 an hour of plant happens in a minute.
//
// The simulator never reads a clock itself: the caller says how far to run (advanceTo), so
// tests run days of plant in milliseconds, and equal seeds, files and times give equal files.
#include <QDateTime>
#include <QLockFile>
#include <QString>

#include <functional>
#include <memory>

namespace quenlo::demo {

// Empty when the folder holds the demo plant's two databases; else what is wrong. Creates
// nothing.
QString checkDemoFolder(const QString &folder);

class PlantSimulator
{
public:
    // Reads the plant as the databases hold it at `start`. Throws db::DbError or
    // std::runtime_error naming what is missing.
    PlantSimulator(const QString &folder, const QDateTime &start, int speed, quint32 seed);
    ~PlantSimulator();
    PlantSimulator(const PlantSimulator &) = delete;
    PlantSimulator &operator=(const PlantSimulator &) = delete;

    // Runs the plant up to `until` (a time of the caller's clock; earlier times do nothing)
    // and writes what happened, one short transaction per database.
    void advanceTo(const QDateTime &until);

    // One line per event worth telling (state, shift, order, maintenance), for the console.
    void setEventLog(std::function<void(const QString &)> log);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Holds the folder's simulator lock for its lifetime; a second holder is refused.
class FolderLock
{
public:
    explicit FolderLock(const QString &folder);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    bool acquired() const { return m_fd >= 0 || m_lockFile; }
    const QString &error() const { return m_error; }

private:
    int m_fd = -1;                        // flock on Unix
    std::unique_ptr<QLockFile> m_lockFile; // elsewhere
    QString m_error;
};

// The --live loop on the wall clock, until SIGINT/SIGTERM or until process `stopWithPid`
// (when not 0) has ended. Returns the exit code.
int runLive(const QString &folder, int speed, quint32 seed, qint64 stopWithPid);

} // namespace quenlo::demo
