#pragma once
// The process-wide state of the terminal. Only the UI thread touches these;
// database jobs get copies of what they need.
#include <QString>
#include <QtGlobal>

class TTabbedForm;
class TForm1;

extern QString GlobMaschine;  // machine number shown by this terminal
extern qint32 IsConnected;    // 0 or 1; written by TTabbedForm::DBConnectSQL only
extern qint32 VCounter;       // failed connection attempts, 1..3600 then 0 again
extern qint32 Email_Index;    // help contact last picked, 1..4, 0 before the first pick

extern TTabbedForm *TabbedForm;
extern TForm1 *Form1;

// Back to the state at program start (tests).
void resetGlobals();
