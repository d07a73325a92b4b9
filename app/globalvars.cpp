#include "app/globalvars.h"

QString GlobMaschine;
qint32 IsConnected = 0;
qint32 VCounter = 0;
qint32 Email_Index = 0;
TTabbedForm *TabbedForm = nullptr;
TForm1 *Form1 = nullptr;

void resetGlobals()
{
    GlobMaschine.clear();
    IsConnected = 0;
    VCounter = 0;
    Email_Index = 0;
}
