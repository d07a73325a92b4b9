#pragma once
// The main window: the tabs with the dashboard, article sheet, drawing, maintenance grid and
// help request; the refresh timer; the database thread with both connections.
#include "dashboard/refresh.h"
#include "database/executor.h"
#include "database/statements.h"
#include "main_window/layout.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>
#include <functional>

class QTabWidget;
class QTimer;
class QLineEdit;

namespace quenlo {
class DocumentViewer;
class MarkupButton;
class TextElement;
} // namespace quenlo

class TTabbedForm : public QWidget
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
    void Timer1Timer();

    // One refresh of the dashboard, computed on the database thread and applied here.
    // `then` gets the outcome after the writes have been applied.
    void DOUpdateMaschine(std::function<void(const quenlo::RefreshResult &)> then = {});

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
    void setTimer(bool enabled, int interval);

    QTimer *Timer1 = nullptr;
    QTabWidget *TabControl1 = nullptr;

    quenlo::db::Executor *executor() const { return m_executor; }
    quenlo::DeviceLayout deviceLayout() const { return m_layout; }

    QWidget *element(const QString &name) const;
    template <typename T>
    T *element(const QString &name) const
    {
        return qobject_cast<T *>(element(name));
    }

    bool isRefreshing() const { return m_refreshInFlight > 0; }
    bool isConnecting() const { return m_connectInFlight > 0; }
    bool isCheckingPin() const { return m_pinCheckInFlight; }

    // Every dashboard element as {name: {text, fill, visible, valign}} (the snapshot format).
    QJsonObject dashboardSnapshot() const;

    // Test hooks: the on-screen keyboard hide requests counted, and the last time the
    // timer was (re)started.
    int keyboardHideCount() const { return m_keyboardHides; }

signals:
    void formCreateFinished(); // the start-up connect and first refresh have run
    void refreshApplied();
    void documentLoadFinished(QWidget *viewer);
    void pinCheckFinished();

private:
    void hideKeyboard();
    void loadDocument(quenlo::db::Stmt statement, quenlo::DocumentViewer *viewer);
    void contactButtonClicked(int index);
    void applyContactLabels();

    quenlo::DeviceLayout m_layout;
    quenlo::db::Executor *m_executor;
    int m_refreshInFlight = 0;
    int m_connectInFlight = 0;
    bool m_pinCheckInFlight = false;
    int m_keyboardHides = 0;
    quint64 m_documentRequest[2] = {0, 0};
};
