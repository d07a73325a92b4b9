#pragma once
// The machine selection window: the plant's machines in a list, the machine number in a large
// edit field, and "Speichern", which writes the machine file and switches the terminal over.
#include "jobs/inflight.h"
#include "jobs/machinelist.h"

#include <QRect>
#include <QSize>
#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace quenlo {
class EntryList;
class SelectionHost;
}

class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // A top-level window, created hidden; closing it only hides it. It announces itself to
    // the host, whose machine button shows it.
    explicit TForm1(quenlo::SelectionHost *host, QWidget *parent = nullptr);
    ~TForm1() override;

    static QSize designClientSize() { return {491, 371}; }

    // Once at start-up, after the main window's FormCreate.
    void FormCreate();
    // Each time the window becomes the active window (also when it is shown).
    void FormActivate();
    // Tap on a list entry.
    void OnItemClick(int row);
    // "Speichern".
    void Button1Click();
    // Reads the machine list on the database thread and puts it into the list.
    void fillList();

    QPlainTextEdit *Memo2 = nullptr;
    QPushButton *Button1 = nullptr;
    quenlo::EntryList *TMSFMXTableView1 = nullptr;

signals:
    // A fill of the list has been applied, or failed (its error was shown).
    void listFilled();
    // "Speichern" has run through or stopped at an error.
    void saveFinished();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void loadMachineNumber();
    void reloadList();
    void applyList(const quenlo::MachineEntries &entries);
    void finishActivation();
    void layoutElements();

    quenlo::SelectionHost *m_host;
    quenlo::InFlight m_reload;
    quenlo::InFlight m_listLoad;
    bool m_placed = false;
};
