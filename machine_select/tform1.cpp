#include "machine_select/tform1.h"

#include "app/globalvars.h"
#include "app/machinefile.h"
#include "app/messages.h"
#include "app/settings.h"
#include "dashboard/elementnames.h"
#include "elements/dialogframe.h"
#include "machine_select/entrylist.h"
#include "machine_select/selectionhost.h"

#include <QFocusEvent>
#include <QList>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace {

const QRect kMemoRect(16, 64, 289, 65);
const QRect kButtonRect(336, 72, 97, 49);
const QRect kListRect(248, 144, 208, 216);

// Selects its whole text whenever it receives the focus, so that a new number replaces the
// old one. The tap that gives the focus would place the cursor on release (a press inside a
// selection waits for the release to tell a drag from a click), so that release selects again.
class AutoSelectEdit : public QPlainTextEdit
{
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void focusInEvent(QFocusEvent *event) override
    {
        QPlainTextEdit::focusInEvent(event);
        selectAll();
        m_selectAfterTap = event->reason() == Qt::MouseFocusReason;
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        QPlainTextEdit::mouseReleaseEvent(event);
        if (m_selectAfterTap) {
            m_selectAfterTap = false;
            selectAll();
        }
    }

private:
    bool m_selectAfterTap = false;
};

QFont designFont(const QStringList &families, int pixelSize)
{
    QFont f;
    if (!families.isEmpty())
        f.setFamilies(families);
    f.setPixelSize(qMax(1, pixelSize));
    return f;
}

QRect scaled(const QRect &design, qreal s, const QPointF &origin)
{
    return QRectF(origin.x() + design.x() * s, origin.y() + design.y() * s, design.width() * s,
                  design.height() * s)
        .toAlignedRect();
}

} // namespace

TForm1::TForm1(quenlo::SelectionHost *host, QWidget *parent) : QWidget(parent, Qt::Window), m_host(host)
{
    setObjectName(quenlo::el::Form1);
    setWindowTitle(QStringLiteral("Maschine eintragen ..."));
    // The main window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);

    Memo2 = new AutoSelectEdit(this);
    Memo2->setObjectName(quenlo::el::Memo2);
    Memo2->setPlainText(QStringLiteral("C05"));

    Button1 = new QPushButton(QStringLiteral("Speichern"), this);
    Button1->setObjectName(quenlo::el::Button1);

    TMSFMXTableView1 = new quenlo::EntryList(this);
    TMSFMXTableView1->setObjectName(quenlo::el::TMSFMXTableView1);
    TMSFMXTableView1->setHeaderText(QStringLiteral("Header"));

    connect(Button1, &QPushButton::clicked, this, [this]() { quenlo::runHandler([this]() { Button1Click(); }); });
    connect(TMSFMXTableView1, &quenlo::EntryList::entryClicked, this, &TForm1::OnItemClick);

    resize(designClientSize());
    layoutElements();
    if (m_host) {
        m_host->setSelectionWindow(this);
        // Shown over the dashboard, it must not read as one more of its panels; the dashboard
        // stays usable beside it, so it is not dimmed.
        quenlo::DialogBackdrop::attach(this, m_host->hostWindow(), quenlo::DialogBackdrop::Veil::None);
    }
}

TForm1::~TForm1() = default;

void TForm1::loadMachineNumber()
{
    Memo2->setPlainText(QString());
    if (const auto number = quenlo::readMachineFile(quenlo::settings().machineFile)) {
        // The edit keeps lines apart with LF; CR LF would give an empty line between them.
        QString text = *number;
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        Memo2->setPlainText(text);
    }
}

void TForm1::finishActivation()
{
    TMSFMXTableView1->setEnabled(true);
    TMSFMXTableView1->setFooterText(Memo2->toPlainText());
    TMSFMXTableView1->setFocus();
}

void TForm1::FormCreate()
{
    QPointer<TForm1> self(this);
    auto rest = [self]() {
        if (!self)
            return;
        self->loadMachineNumber();
        self->TMSFMXTableView1->clear();
        if (IsConnected == 1)
            self->fillList();
        self->finishActivation();
    };
    if (m_host)
        m_host->whenConnected(rest);
    else
        rest();
}

void TForm1::FormActivate()
{
    if (m_reload.busy())
        return; // the reload under way ends with the same steps
    if (IsConnected != 0 || !m_host) {
        // A list left empty by a start without the database is loaded once the connection
        // is up; a filled list stays as it is.
        if (IsConnected == 1 && TMSFMXTableView1->count() == 0 && !m_listLoad.busy())
            fillList();
        finishActivation();
        return;
    }
    m_reload.begin();
    QPointer<TForm1> self(this);
    m_host->whenConnected([self]() {
        if (self)
            self->reloadList();
    });
}

// After a connect attempt on activation: the list and the machine number anew.
void TForm1::reloadList()
{
    m_reload.end();
    TMSFMXTableView1->clear();
    loadMachineNumber();
    if (IsConnected == 1)
        fillList();
    finishActivation();
}

void TForm1::OnItemClick(int row)
{
    if (row < 0 || row >= TMSFMXTableView1->count())
        return;
    Memo2->setPlainText(TMSFMXTableView1->caption(row));
}

void TForm1::fillList()
{
    if (!m_host || !m_host->executor())
        return;
    QPointer<TForm1> self(this);
    m_listLoad.submit<quenlo::MachineEntries>(
        *m_host->executor(), this, [](quenlo::db::Databases &dbs) { return quenlo::readMachineList(dbs); },
        [self](const quenlo::MachineEntries &entries) {
            if (self)
                self->applyList(entries);
        },
        [self](const QString &error) {
            quenlo::showError(error);
            if (self)
                emit self->listFilled();
        });
}

void TForm1::applyList(const quenlo::MachineEntries &entries)
{
    quenlo::EntryList *list = TMSFMXTableView1;
    list->clear();
    list->beginUpdate();
    for (const quenlo::MachineEntry &e : entries)
        list->addEntry(e.caption, e.description);
    list->endUpdate();
    if (list->count() >= 2)
        list->scrollToTop(1);
    emit listFilled();
}

void TForm1::Button1Click()
{
    const QString text = Memo2->toPlainText();
    const QStringList lines = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    try {
        quenlo::writeMachineFile(quenlo::settings().machineFile, lines);
    } catch (const std::exception &error) {
        quenlo::showError(error);
        emit saveFinished();
        return;
    }

    QString saved;
    for (const QString &line : lines)
        saved += line + QStringLiteral("\r\n");
    GlobMaschine = quenlo::trimControl(saved);

    if (!m_host) {
        emit saveFinished();
        return;
    }
    QPointer<TForm1> self(this);
    m_host->DOUpdateMaschine([self](const quenlo::RefreshResult &result) {
        if (!self)
            return;
        if (result.failed) {
            quenlo::showError(result.error);
            emit self->saveFinished();
            return;
        }
        // A saved machine is refreshed every second until the dashboard tab is tapped.
        self->m_host->setTimer(true, 1000);
        self->hide();
        emit self->saveFinished();
    });
}

bool TForm1::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate)
        quenlo::runHandler([this]() { FormActivate(); });
    return handled;
}

void TForm1::showEvent(QShowEvent *event)
{
    // First shown over the middle of the main window; afterwards where the user left it.
    QWidget *over = m_host ? m_host->hostWindow() : nullptr;
    if (!m_placed && over && over->isVisible()) {
        m_placed = true;
        move(over->geometry().center() - QPoint(width() / 2, height() / 2));
    }
    QWidget::showEvent(event);
}

void TForm1::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    quenlo::paintDialogFrame(painter, rect());
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutElements();
}

void TForm1::layoutElements()
{
    const QSize design = designClientSize();
    const qreal s = qMin(width() / qreal(design.width()), height() / qreal(design.height()));
    if (s <= 0)
        return;
    const QPointF origin((width() - design.width() * s) / 2, (height() - design.height() * s) / 2);

    Memo2->setGeometry(scaled(kMemoRect, s, origin));
    Memo2->setFont(designFont({}, qRound(36 * s)));
    Button1->setGeometry(scaled(kButtonRect, s, origin));
    Button1->setFont(designFont({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")}, qRound(16 * s)));
    TMSFMXTableView1->setGeometry(scaled(kListRect, s, origin));
    TMSFMXTableView1->setScale(s);
}
