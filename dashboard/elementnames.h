#pragma once
// The objectName of every element the handlers, the refresh, the layout and the tests find
// by name. Each name is spelled here only, once, as the constant's own identifier; a typo
// is then a compile error instead of a write that lands nowhere.
#include <QLatin1String>

#define QUENLO_ELEMENT(name) inline constexpr QLatin1String name(#name);

namespace quenlo::el {

// ---- main window ----
QUENLO_ELEMENT(TabbedForm)
QUENLO_ELEMENT(Timer1)
QUENLO_ELEMENT(TabControl1)
QUENLO_ELEMENT(TabItem1) // dashboard
QUENLO_ELEMENT(TabItem2) // article sheet
QUENLO_ELEMENT(TabItem3) // drawing
QUENLO_ELEMENT(TabItem4) // help
QUENLO_ELEMENT(TabItem5) // maintenance grid
QUENLO_ELEMENT(TabItem6) // hidden document tab
QUENLO_ELEMENT(VDocument0)
QUENLO_ELEMENT(VDocument1)
QUENLO_ELEMENT(VDocument2)
QUENLO_ELEMENT(TMSFNCGrid1)

// ---- dashboard ----
QUENLO_ELEMENT(TMSFNCButton1) // order number
QUENLO_ELEMENT(TMSFNCButton2) // machine number; opens the selection window
QUENLO_ELEMENT(FA_Back)
QUENLO_ELEMENT(Line1)
QUENLO_ELEMENT(TMSFMXImage1) // sensitive-order mark
QUENLO_ELEMENT(TMSFMXImage2) // maintenance mark
QUENLO_ELEMENT(Text1)        // state text, or the connection warning
QUENLO_ELEMENT(Text2)
QUENLO_ELEMENT(Text3)
QUENLO_ELEMENT(Text4)
QUENLO_ELEMENT(Text5)
QUENLO_ELEMENT(Text6) // article number
QUENLO_ELEMENT(Text7)
QUENLO_ELEMENT(Text8)
QUENLO_ELEMENT(Text9)
QUENLO_ELEMENT(Text10)
QUENLO_ELEMENT(Text11)
QUENLO_ELEMENT(Text12)
QUENLO_ELEMENT(Text13)
QUENLO_ELEMENT(Text16)
QUENLO_ELEMENT(Text17)
QUENLO_ELEMENT(Text18)
QUENLO_ELEMENT(Text19)
QUENLO_ELEMENT(Text20)
QUENLO_ELEMENT(Text21)
QUENLO_ELEMENT(Text24)
QUENLO_ELEMENT(Text27)
// State colour panels
QUENLO_ELEMENT(Rectangle1)
QUENLO_ELEMENT(Rectangle2)
QUENLO_ELEMENT(Rectangle8)
QUENLO_ELEMENT(Rectangle10)
QUENLO_ELEMENT(Rectangle7)
QUENLO_ELEMENT(Rectangle9)
QUENLO_ELEMENT(Rectangle11)
QUENLO_ELEMENT(Rectangle12)
// Shift markers: panel and digit
QUENLO_ELEMENT(R1)
QUENLO_ELEMENT(R2)
QUENLO_ELEMENT(R3)
QUENLO_ELEMENT(S1)
QUENLO_ELEMENT(S2)
QUENLO_ELEMENT(S3)
// Target, actual, rest
QUENLO_ELEMENT(Soll)
QUENLO_ELEMENT(Ist)
QUENLO_ELEMENT(Rest)
QUENLO_ELEMENT(I_Prozent)
QUENLO_ELEMENT(R_Prozent)
QUENLO_ELEMENT(SollB)
QUENLO_ELEMENT(IstB)
QUENLO_ELEMENT(RestB)
QUENLO_ELEMENT(I_ProcentB)
QUENLO_ELEMENT(R_ProzentB)
// Counts: the order (G), the running shift (S0), the two before it (S1, S2)
QUENLO_ELEMENT(Gteile)
QUENLO_ELEMENT(GZustand)
QUENLO_ELEMENT(GSchrott)
QUENLO_ELEMENT(S0Teile)
QUENLO_ELEMENT(S0Zustand)
QUENLO_ELEMENT(S0Schrott)
QUENLO_ELEMENT(S1Teile)
QUENLO_ELEMENT(S1Zustand)
QUENLO_ELEMENT(S1Schrott)
QUENLO_ELEMENT(S2Teile)
QUENLO_ELEMENT(S2Zustand)
QUENLO_ELEMENT(S2Schrott)
QUENLO_ELEMENT(GteileB)
QUENLO_ELEMENT(GZustandB)
QUENLO_ELEMENT(GSchrottB)
QUENLO_ELEMENT(S0TeileB)
QUENLO_ELEMENT(S0ZustandB)
QUENLO_ELEMENT(S0SchrottB)
QUENLO_ELEMENT(S1TeileB)
QUENLO_ELEMENT(S1ZustandB)
QUENLO_ELEMENT(S1SchrottB)
QUENLO_ELEMENT(S2TeileB)
QUENLO_ELEMENT(S2ZustandB)
QUENLO_ELEMENT(S2SchrottB)
// Piece times
QUENLO_ELEMENT(SollZeit)
QUENLO_ELEMENT(IstZeit)
QUENLO_ELEMENT(EffZeit)
QUENLO_ELEMENT(SollZeitB)
QUENLO_ELEMENT(IstZeitB)
QUENLO_ELEMENT(EffZeitB)
// Shown while the data on the dashboard are stale
QUENLO_ELEMENT(Freshness)
// The grey veil over the dashboard while that mark shows; beside the page, not on it
QUENLO_ELEMENT(FreshnessVeil)

// ---- help tab ----
QUENLO_ELEMENT(TMSFNCButton3)
QUENLO_ELEMENT(TMSFNCButton4)
QUENLO_ELEMENT(TMSFNCButton5)
QUENLO_ELEMENT(TMSFNCButton6)
QUENLO_ELEMENT(Password)
QUENLO_ELEMENT(PasswordButton)
QUENLO_ELEMENT(PasswordLabel)
QUENLO_ELEMENT(PinKeypad) // keys for the code, part of the PIN panel

// The contact buttons in contact order 1..4 (Email_Index - 1); on screen from the top.
inline constexpr QLatin1String kContactButtons[4] = {TMSFNCButton4, TMSFNCButton6, TMSFNCButton3, TMSFNCButton5};

// ---- machine selection window ----
QUENLO_ELEMENT(Form1)
QUENLO_ELEMENT(Memo2)
QUENLO_ELEMENT(Button1)
QUENLO_ELEMENT(TMSFMXTableView1)

} // namespace quenlo::el

#undef QUENLO_ELEMENT
