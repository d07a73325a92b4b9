#include "main_window/ttabbedform.h"

#include "app/clock.h"
#include "app/globalvars.h"
#include "app/machinefile.h"
#include "app/messages.h"
#include "app/settings.h"
#include "dashboard/elementnames.h"
#include "dashboard/freshness.h"
#include "document_viewer/documentviewer.h"
#include "documents/helddocuments.h"
#include "elements/markupbutton.h"
#include "elements/rectelement.h"
#include "elements/textelement.h"
#include "elements/veilelement.h"
#include "jobs/connect.h"
#include "main_window/applywrites.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QJsonObject>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

using namespace quenlo;

namespace {

const QString kZeroCount = QStringLiteral("0 Stk.");

QString argbText(quint32 argb)
{
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

QString valignText(Qt::Alignment a)
{
    if (a & Qt::AlignTop)
        return QStringLiteral("top");
    if (a & Qt::AlignBottom)
        return QStringLiteral("bottom");
    return QStringLiteral("center");
}

} // namespace

TTabbedForm::TTabbedForm(DeviceLayout layout, db::Executor *executor, QWidget *parent)
    : QWidget(parent), m_layout(layout), m_executor(executor)
{
    setObjectName(el::TabbedForm);
    setWindowTitle(QStringLiteral("Quenlo"));
    TabControl1 = buildMainWindowLayout(this, layout);

    // As designed: not enabled, interval 0.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(el::Timer1);
    Timer1->setInterval(0);
    // A coarse timer may fire up to 5 % late; the first tick comes 10 s after a tap.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TTabbedForm::Timer1Timer);

    m_freshnessTimer = new QTimer(this);
    m_freshnessTimer->setSingleShot(true);
    connect(m_freshnessTimer, &QTimer::timeout, this, &TTabbedForm::updateFreshness);
    if (QWidget *dashboard = element(el::TabItem1)) {
        m_veil = new VeilElement(dashboard, element(el::Freshness));
        m_veil->setObjectName(el::FreshnessVeil);
    }

    // The tab bar reports a tap before it changes the selection, and it is the only signal for a
    // tap on the selected tab; queued, the handler sees the tapped tab selected.
    connect(
        TabControl1->tabBar(), &QTabBar::tabBarClicked, this,
        [this](int index) {
            const QWidget *page = TabControl1->widget(index);
            if (!page)
                return;
            const QString name = page->objectName();
            if (name == el::TabItem1 || name == el::TabItem2 || name == el::TabItem3 || name == el::TabItem4)
                runHandler([this]() { OnClick(); });
        },
        Qt::QueuedConnection);

    if (auto *b = element<MarkupButton>(el::TMSFNCButton2))
        connect(b, &QAbstractButton::clicked, this, [this]() { runHandler([this]() { TMSFNCButton2Click(); }); });
    const std::pair<QLatin1String, void (TTabbedForm::*)()> contacts[] = {
        {el::TMSFNCButton3, &TTabbedForm::TMSFNCButton3Click},
        {el::TMSFNCButton4, &TTabbedForm::TMSFNCButton4Click},
        {el::TMSFNCButton5, &TTabbedForm::TMSFNCButton5Click},
        {el::TMSFNCButton6, &TTabbedForm::TMSFNCButton6Click},
    };
    for (const auto &[name, handler] : contacts) {
        if (auto *b = element<MarkupButton>(name))
            connect(b, &QAbstractButton::clicked, this, [this, h = handler]() { runHandler([this, h]() { (this->*h)(); }); });
    }
    if (auto *edit = element<QLineEdit>(el::Password))
        connect(edit, &QLineEdit::textEdited, this, [this]() { runHandler([this]() { PasswordTyping(); }); });

    for (QLatin1String name : {el::VDocument1, el::VDocument2}) {
        if (auto *viewer = element<DocumentViewer>(name))
            connect(viewer, &DocumentViewer::failed, this, [](const QString &message) { showMessage(message); });
    }
    applyContactLabels();
}

TTabbedForm::~TTabbedForm() = default;

QWidget *TTabbedForm::element(const QString &name) const
{
    return findChild<QWidget *>(name);
}

void TTabbedForm::setTimer(bool enabled, int interval)
{
    // Setting a value the timer already has changes nothing, so a running count goes on.
    if (Timer1->isActive() == enabled && Timer1->interval() == interval)
        return;
    if (enabled) {
        // Ticks missed while it was stopped are no sign of trouble: the age counts from here.
        if (!Timer1->isActive())
            m_timerStarted = now();
        Timer1->start(interval);
    } else {
        Timer1->stop();
        Timer1->setInterval(interval);
        m_timerStarted = QDateTime();
    }
    updateFreshness();
}

void TTabbedForm::updateFreshness()
{
    // Only a running timer owes the dashboard refreshes.
    RefreshClock timer;
    if (Timer1->isActive()) {
        timer.startedAt = m_timerStarted.isValid() ? m_timerStarted : m_lastCompleteRefresh;
        timer.intervalMs = Timer1->interval();
    }
    const QDateTime at = now();
    const FreshnessMark mark = freshnessMark(m_lastCompleteRefresh, timer, at);
    if (auto *notice = element<TextElement>(el::Freshness)) {
        if (mark.visible)
            notice->setText(mark.text);
        notice->setVisible(mark.visible);
    }
    if (m_veil)
        m_veil->setDimmed(mark.visible);
    // Failing refreshes and a hanging connect bring no event of their own: look again when
    // the data would turn stale.
    const QDateTime due = freshnessDeadline(m_lastCompleteRefresh, timer, at);
    if (due.isValid())
        m_freshnessTimer->start(int(std::clamp<qint64>(at.msecsTo(due), 0, std::numeric_limits<int>::max() - 1)) + 1);
    else
        m_freshnessTimer->stop();
}

void TTabbedForm::hideKeyboard()
{
    ++m_keyboardHides;
    if (QInputMethod *im = QGuiApplication::inputMethod())
        im->hide();
}

void TTabbedForm::FormCreate()
{
    for (QLatin1String name : {el::Gteile, el::GZustand, el::GSchrott, el::S0Teile, el::S0Zustand, el::S0Schrott}) {
        if (auto *t = element<TextElement>(name)) {
            t->setText(kZeroCount);
            t->raise();
        }
    }
    for (QLatin1String name : {el::S1Schrott, el::S1Zustand, el::S1Teile, el::S2Schrott, el::S2Zustand, el::S2Teile,
                               el::Soll, el::Ist, el::Rest, el::I_Prozent, el::R_Prozent}) {
        if (QWidget *w = element(name))
            w->raise();
    }
    VCounter = 0;

    auto *machineButton = element<MarkupButton>(el::TMSFNCButton2);
    machineButton->setPlainCaption(QString());
    try {
        if (const std::optional<QString> machine = readMachineFile(settings().machineFile)) {
            machineButton->setFontSize(28);
            machineButton->setPlainCaption(*machine);
            GlobMaschine = *machine;
        }
    } catch (const std::exception &e) {
        qWarning("Maschinendatei: %s", e.what());
    }

    // Errors of this step are dropped; creation goes on.
    DBConnectSQL([this]() {
        if (QWidget *page = element(el::TabItem1))
            TabControl1->setCurrentWidget(page);
        DOUpdateMaschine([this](const RefreshResult &) { emit formCreateFinished(); });
    });

    setTimer(true, 10000);
}

void TTabbedForm::DBConnectSQL(std::function<void()> then)
{
    // One connect at a time: a caller that comes while one is under way waits for its outcome
    // instead of queuing another login time-out behind it.
    if (then)
        m_connectWaiters.push_back(std::move(then));
    if (m_connect.busy())
        return;
    auto finish = [this](bool ok, const QString &error) {
        if (ok) {
            IsConnected = 1;
        } else {
            if (!error.isEmpty())
                qWarning("Datenbankverbindung: %s", qUtf8Printable(error));
            ++VCounter;
            if (auto *t = element<TextElement>(el::Text1))
                t->setText(QStringLiteral("ACHTUNG !\r\nProbleme beim Verbindungsaufbau zur Datenbank !\r\n"
                                          "Verbindungsversuch: ") +
                           QString::number(VCounter));
            IsConnected = 0;
            if (VCounter == 3600)
                VCounter = 0;
        }
        releaseConnectWaiters();
    };
    m_connect.submit<ConnectResult>(
        *m_executor, this,
        [input = connectInput(settings(), GlobMaschine)](db::Databases &dbs) { return connectDatabases(dbs, input); },
        [this, finish](const ConnectResult &result) {
            if (result.loginWaitSeconds == 0) {
                finish(true, QString());
                return;
            }
            // No login was sent: no attempt to count, and the warning stays as it is.
            IsConnected = 0;
            releaseConnectWaiters();
        },
        [finish](const QString &error) { finish(false, error); });
}

void TTabbedForm::releaseConnectWaiters()
{
    // Whoever calls from here on starts an attempt of its own.
    const std::vector<std::function<void()>> waiters = std::exchange(m_connectWaiters, {});
    for (const std::function<void()> &waiter : waiters)
        runHandler(waiter);
}

void TTabbedForm::whenConnected(std::function<void()> then)
{
    if (IsConnected == 0)
        DBConnectSQL(std::move(then));
    else if (then)
        then();
}

void TTabbedForm::Timer1Timer()
{
    // A tick never starts a second refresh or connect while one is in flight.
    if (m_connect.busy() || m_refresh.busy())
        return;
    whenConnected([this]() {
        if (IsConnected == 1)
            DOUpdateMaschine();
    });
}

void TTabbedForm::DOUpdateMaschine(std::function<void(const RefreshResult &)> then)
{
    RefreshInput input;
    input.machine = GlobMaschine;
    input.isConnected = IsConnected;
    if (auto *b = element<MarkupButton>(el::TMSFNCButton1))
        input.orderButtonText = b->plainText();

    auto apply = [this, then](const RefreshResult &result) {
        if (result.complete)
            m_lastCompleteRefresh = now();
        // One line per failed run; the timer drops the error, so the log is where it shows.
        if (result.failed)
            qWarning("Aktualisierung abgebrochen bei Schritt %s: %s",
                     qUtf8Printable(result.failedStep.isEmpty() ? QStringLiteral("?") : result.failedStep),
                     qUtf8Printable(result.error));
        applyElementWrites(element(el::TabItem1), result.writes);
        updateFreshness();
        // The log hears of it once, not every ten seconds.
        if (result.dbaNote != m_lastDbaNote) {
            m_lastDbaNote = result.dbaNote;
            if (!m_lastDbaNote.isEmpty())
                qWarning("%s", qUtf8Printable(m_lastDbaNote));
        }
        // Every tick would find the same problem: it is said once, until it goes away.
        if (result.notice != m_lastNotice) {
            m_lastNotice = result.notice;
            if (!m_lastNotice.isEmpty()) {
                qWarning("%s", qUtf8Printable(m_lastNotice));
                showMessage(m_lastNotice);
            }
        }
        prefetchDocuments();
        emit refreshApplied();
        if (then)
            then(result);
    };
    m_refresh.submit<RefreshResult>(
        *m_executor, this, [input](db::Databases &dbs) { return computeRefresh(dbs, input); }, apply,
        [apply](const QString &error) {
            RefreshResult r;
            r.failed = true;
            r.error = error;
            apply(r);
        });
}

// A refresh that shows a new order or machine reads both documents ahead, so that a tap finds
// page one (a Word/RTF sheet converted) ready. Submitted after the refresh has been applied, it
// never holds one up.
void TTabbedForm::prefetchDocuments()
{
    if (IsConnected != 1 || m_prefetch.busy())
        return;
    const auto *order = element<MarkupButton>(el::TMSFNCButton1);
    const QString key = GlobMaschine + u'\n' + (order ? order->plainText() : QString());
    if (key == m_prefetchedFor)
        return;
    m_prefetchedFor = key;
    m_prefetch.submit<PrefetchRead>(
        *m_executor, this, [input = PrefetchInput{GlobMaschine, &heldDocument}](db::Databases &dbs) { return readDocumentsAhead(dbs, input); },
        [this](const PrefetchRead &read) {
            // Opened (Word/RTF converted) and page one rendered at each view's size, at low
            // priority, so that the tap shows it at once.
            if (auto *viewer = element<DocumentViewer>(el::VDocument1))
                viewer->prepare(read.sheet);
            if (auto *viewer = element<DocumentViewer>(el::VDocument2))
                viewer->prepare(read.drawing);
        },
        [this](const QString &error) {
            m_prefetchedFor.clear(); // the next refresh tries again
            qWarning("Dokumente vorab lesen: %s", qUtf8Printable(error));
        });
}

void TTabbedForm::closePinPanel()
{
    if (QWidget *w = element(el::PasswordButton))
        w->hide();
    if (QWidget *w = element(el::PasswordLabel))
        w->hide();
    if (QWidget *w = element(el::PinKeypad))
        w->hide();
    for (QLatin1String name : el::kContactButtons) {
        if (QWidget *w = element(name))
            w->show();
    }
    hideKeyboard();
    if (QWidget *w = element(el::Password))
        w->hide();
}

void TTabbedForm::OnClick()
{
    closePinPanel();
    const QString current = TabControl1->currentWidget() ? TabControl1->currentWidget()->objectName() : QString();
    if (current == el::TabItem1)
        setTimer(true, 10000);
    if (current == el::TabItem2)
        loadDocument(StoredDocument::ArticleSheet, element<DocumentViewer>(el::VDocument1));
    if (current == el::TabItem3)
        loadDocument(StoredDocument::Drawing, element<DocumentViewer>(el::VDocument2));
    if (current == el::TabItem4)
        setTimer(false, 0);
}

void TTabbedForm::loadDocument(StoredDocument kind, DocumentViewer *viewer)
{
    setTimer(false, 0);
    if (auto *b = element<MarkupButton>(el::TMSFNCButton2))
        GlobMaschine = b->plainText();
    if (!viewer)
        return;
    // A tap that waits for a connect (perhaps one a tick started) shows that it waits.
    if (IsConnected == 0)
        viewer->setBusy(true);
    whenConnected([this, kind, viewer = QPointer<DocumentViewer>(viewer)]() {
        if (!viewer)
            return;
        // Without a connection: no query, no message; the viewer keeps its document.
        if (IsConnected == 1)
            requestDocument(kind, viewer);
        else
            viewer->setBusy(false);
    });
}

void TTabbedForm::requestDocument(StoredDocument kind, DocumentViewer *viewer)
{
    const int slot = kind == StoredDocument::ArticleSheet ? 0 : 1;
    const quint64 request = ++m_documentRequest[slot];
    // On SQL Server the job asks for the document's hash first and reads it only when the
    // terminal does not hold those bytes already.
    const DocumentInput input{kind, GlobMaschine, &heldDocument};
    QWidget *page = viewer->parentWidget();
    // A result for a document that is no longer wanted (a newer tap, or another tab) is dropped.
    auto wanted = [this, slot, request, page]() {
        return m_documentRequest[slot] == request && TabControl1->currentWidget() == page;
    };
    viewer->setBusy(true);
    m_executor->submit<DocumentRead>(
        [input](db::Databases &dbs) { return readDocument(dbs, input); }, viewer,
        [this, viewer, input, wanted](const DocumentRead &read) {
            viewer->setBusy(false);
            if (wanted())
                applyDocument(viewer, input.machine, read);
            emit documentLoadFinished(viewer);
        },
        [this, viewer, wanted](const QString &error) {
            viewer->setBusy(false);
            if (wanted())
                showError(error);
            emit documentLoadFinished(viewer);
        });
}

void TTabbedForm::applyDocument(DocumentViewer *viewer, const QString &machine, const DocumentRead &read)
{
    if (!read.found)
        showMessage(QStringLiteral("Daten für Maschine ") + machine + QStringLiteral(" nicht gefunden !"));
    else
        runHandler([&]() { viewer->loadFromBytes(read.bytes); });
}

void TTabbedForm::TMSFNCButton2Click()
{
    setTimer(false, 0);
    if (m_selection) {
        m_selection->show();
        m_selection->raise();
        m_selection->activateWindow();
    }
}

QJsonObject TTabbedForm::dashboardSnapshot() const
{
    QJsonObject out;
    QWidget *page = element(el::TabItem1);
    if (!page)
        return out;
    const QList<QWidget *> children = page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *w : children) {
        if (w->objectName().isEmpty())
            continue;
        QJsonObject e;
        e.insert(QStringLiteral("visible"), !w->isHidden());
        if (auto *t = qobject_cast<TextElement *>(w)) {
            e.insert(QStringLiteral("text"), t->text());
            e.insert(QStringLiteral("valign"), valignText(t->verticalAlignment()));
            if (auto *notice = qobject_cast<PanelTextElement *>(w))
                e.insert(QStringLiteral("fill"), argbText(notice->fill()));
        } else if (auto *b = qobject_cast<MarkupButton *>(w)) {
            e.insert(QStringLiteral("text"), b->plainText());
        } else if (auto *r = qobject_cast<RectElement *>(w)) {
            e.insert(QStringLiteral("fill"), argbText(r->fill()));
        }
        out.insert(w->objectName(), e);
    }
    // The veil lies beside the page; it belongs to what the dashboard shows all the same.
    if (m_veil) {
        QJsonObject e;
        e.insert(QStringLiteral("visible"), m_veil->isDimmed());
        e.insert(QStringLiteral("fill"), argbText(m_veil->fill()));
        out.insert(m_veil->objectName(), e);
    }
    return out;
}
