#pragma once
// A main window on real SQLite files in a temporary folder, for the window tests.
#include "app/settings.h"
#include "database/executor.h"
#include "main_window/ttabbedform.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace quenlo::testing {

class MainWindowFixture
{
public:
    // Creates both database files (empty tables) unless told otherwise, and points the
    // settings at them; the machine file lies in the same folder.
    explicit MainWindowFixture(bool withMde = true, bool withKorvanex = true);
    // A second set of files only: leaves the settings, globals and message sink alone.
    struct FilesOnly {};
    explicit MainWindowFixture(FilesOnly);
    ~MainWindowFixture();

    QString folder() const { return m_dir.path(); }
    QString machineFile() const { return m_dir.filePath(QStringLiteral("Maschine.ini")); }
    void writeMachineFile(const QByteArray &bytes) const;

    // Runs statements with bound values on MDE or KORVANEX.
    void execMde(const QString &sql, const QVariantList &values = {}) const;
    void execKorvanex(const QString &sql, const QVariantList &values = {}) const;
    int countRows(const QString &database, const QString &table) const;

    // A machine "C05" with an order, so that a refresh has something to show.
    void addRunningMachine(const QString &machine = QStringLiteral("C05"), const QString &order = QStringLiteral("FA-100"));
    // The worker with the code 4711 and another queue row; with row123, the help-request row
    // 123 as an earlier request left it (the UPDATE path), else none (the INSERT path).
    void addHelpRequestRows(bool row123) const;

    // A window on its own executor (thread mode unless told otherwise); messages are collected.
    TTabbedForm *createWindow(db::Executor::Mode mode = db::Executor::Mode::Thread,
                              DeviceLayout layout = DeviceLayout::Tablet);
    // Such a window at the terminal's size, shown and past its first refresh; null (with a
    // warning saying which) if it never showed or that refresh did not end.
    TTabbedForm *createShownWindow(db::Executor::Mode mode = db::Executor::Mode::Thread);
    TTabbedForm *window() const { return m_window.get(); }
    db::Executor *executor() const { return m_executor.get(); }
    bool waitIdle(int timeoutMs = 30000) const { return m_executor->waitForIdle(timeoutMs); }

    QStringList messages;

private:
    void exec(const QString &file, const QString &sql, const QVariantList &values) const;

    QTemporaryDir m_dir;
    bool m_ownsProcessState = true;
    std::unique_ptr<db::Executor> m_executor;
    std::unique_ptr<TTabbedForm> m_window;
};

// Taps a tab header the way a finger does: the bar reports the tap, then selects the tab.
void tapHeader(TTabbedForm *w, const QString &page);

} // namespace quenlo::testing
