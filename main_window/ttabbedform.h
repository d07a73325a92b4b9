#pragma once
// The main window: the tabs with the dashboard, article sheet, drawing, maintenance grid and
// help request; the refresh timer; the database thread with both connections.
#include "dashboard/refresh.h"
#include "database/executor.h"
#include "document_viewer/busyoverlay.h"
#include "jobs/documentprefetch.h"
#include "jobs/documentread.h"
#include "jobs/inflight.h"
#include "jobs/pincheck.h"
#include "machine_select/selectionhost.h"
#include "main_window/layout.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class QTabWidget;
class QTimer;
class QLineEdit;

namespace quenlo {
class DocumentViewer;
class MarkupButton;
class TextElement;
class VeilElement;
} // namespace quenlo

class TTabbedForm : public QWidget, public quenlo::SelectionHost
{
    Q_OBJECT
public:
    // The executor is the database thread (or an inline one in tests); the window does not own it.
    TTabbedForm(quenlo::DeviceLayout layout, quenlo::db::Executor *executor, QWidget *parent = nullptr);
    ~TTabbedForm() override;

    // Start-up: design texts, stacking, machine file, connect + first refresh, timer.
    void FormCreate();

    // Opens both connections on the database thread from the settings. `then` runs on the UI
    // thread once IsConnected holds the outcome. Never raises; a failure shows the connection
    // warning in Text1.
    void DBConnectSQL(std::function<void()> then = {});
    // "Connect if needed, then ...": runs `then` at once when IsConnected is 1, else after a
    // connect attempt; `then` checks IsConnected itself.
    void whenConnected(std::function<void()> then) override;
    void Timer1Timer();

    // One refresh of the dashboard, computed on the database thread and applied here.
    // `then` gets the outcome after the writes have been applied.
    void DOUpdateMaschine(std::function<void(const quenlo::RefreshResult &)> then = {}) override;

    // Tap on the header of TabItem1..TabItem4 (after the tapped tab is selected).
    void OnClick();

    // Machine button: stop the timer, show the machine selection window.
    void TMSFNCButton2Click();

    // Help request.
    void TMSFNCButton3Click();
    void TMSFNCButton4Click();
    void TMSFNCButton5Click();
    void TMSFNCButton6Click();
    void PasswordTyping();
    void closePinPanel();

    // Every change of the refresh timer goes through here: the enabled flag first, then the
    // interval; a value the timer already has changes nothing, so a running count goes on.
    void setTimer(bool enabled, int interval) override;

    void setSelectionWindow(QWidget *window) override { m_selection = window; }
    QWidget *hostWindow() override { return this; }

    QTimer *Timer1 = nullptr;
    QTabWidget *TabControl1 = nullptr;

    quenlo::db::Executor *executor() const override { return m_executor; }
    quenlo::DeviceLayout deviceLayout() const { return m_layout; }

    QWidget *element(const QString &name) const;
    template <typename T>
    T *element(const QString &name) const
    {
        return qobject_cast<T *>(element(name));
    }

    bool isRefreshing() const { return m_refresh.busy(); }
    bool isConnecting() const { return m_connect.busy(); }
    bool isCheckingPin() const { return m_pinCheck.busy(); }
    bool isPrefetching() const { return m_prefetch.busy(); }

    // The freshness mark and the veil over the dashboard, from the time of the last completed
    // refresh, the timer's last start and the program's clock. Runs after every refresh, every
    // change of the timer, and when the data turn stale.
    void updateFreshness();
    QDateTime lastCompleteRefresh() const { return m_lastCompleteRefresh; }

    // Every dashboard element as {name: {text, fill, visible, valign}} (the snapshot format).
    QJsonObject dashboardSnapshot() const;

    // Test hook: the on-screen keyboard hide requests counted.
    int keyboardHideCount() const { return m_keyboardHides; }

signals:
    void formCreateFinished(); // the start-up connect and first refresh have run
    void refreshApplied();
    void documentLoadFinished(QWidget *viewer);
    void pinCheckFinished();

private:
    void hideKeyboard();
    void releaseConnectWaiters();
    void loadDocument(quenlo::StoredDocument kind, quenlo::DocumentViewer *viewer);
    void requestDocument(quenlo::StoredDocument kind, quenlo::DocumentViewer *viewer);
    void applyDocument(quenlo::DocumentViewer *viewer, const QString &machine, const quenlo::DocumentRead &read);
    void prefetchDocuments();
    void finishPinCheck(const QString &message, bool closePanel);
    void stopPinBusy();
    void checkPin(const QString &pin);
    void contactButtonClicked(int index);
    void applyContactLabels();

    quenlo::DeviceLayout m_layout;
    quenlo::db::Executor *m_executor;
    quenlo::InFlight m_refresh;
    quenlo::InFlight m_connect;
    quenlo::InFlight m_pinCheck;
    // A PIN check that waits on the database longer than this shows the busy overlay.
    static constexpr int kPinBusyAfterMs = 2000;
    QTimer *m_pinBusyTimer = nullptr;
    quenlo::BusyOverlay *m_pinBusy = nullptr; // over the help tab
    quenlo::InFlight m_prefetch;
    QString m_prefetchedFor; // machine and order whose documents were read ahead
    int m_keyboardHides = 0;
    quint64 m_documentRequest[2] = {0, 0};
    QPointer<QWidget> m_selection; // the machine selection window
    QString m_lastNotice; // the refresh's notice last shown
    std::optional<quenlo::UnansweredHelpRequest> m_unansweredHelpRequest; // its row may be in the queue
    QString m_lastDbaNote; // the refresh's note for the database administrators last logged
    QDateTime m_lastCompleteRefresh; // the program's clock at the last refresh that ran through
    QDateTime m_timerStarted; // the program's clock when Timer1 last started from stopped
    quenlo::VeilElement *m_veil = nullptr;
    QTimer *m_freshnessTimer = nullptr;
    std::vector<std::function<void()>> m_connectWaiters; // callers of the connect under way
};
