; End of the installer's main section (CPACK_NSIS_EXTRA_INSTALL_COMMANDS). Runs for all users
; when the installing account is an administrator ($LOCALAPPDATA is then C:\ProgramData).

; The settings: an example only where none is, so an edited file survives a new installer run.
CreateDirectory "$LOCALAPPDATA\Quenlo"
IfFileExists "$LOCALAPPDATA\Quenlo\quenlo.ini" quenlo_settings_done
  CopyFiles /SILENT "$INSTDIR\examples\quenlo.windows.ini" "$LOCALAPPDATA\Quenlo\quenlo.ini"
quenlo_settings_done:

; The default machine file is C:\0\Maschine.ini; the selection window writes it but does not
; make its folder.
CreateDirectory "C:\0"

; Autostart for a kiosk tablet: the component, or /AUTOSTART on the command line of a silent run.
Push $CMDLINE
Push "/AUTOSTART"
Call StrStr
Pop $0
StrCmp $0 "" quenlo_autostart_component
  SectionGetFlags ${autostart} $1
  IntOp $1 $1 | ${SF_SELECTED}
  SectionSetFlags ${autostart} $1
  ; the component's own section has run already, unselected
  SetOutPath "$INSTDIR"
  File "${INST_DIR}\autostart\quenlo-kiosk.cmd"
quenlo_autostart_component:
SectionGetFlags ${autostart} $1
IntOp $1 $1 & ${SF_SELECTED}
StrCmp $1 ${SF_SELECTED} 0 quenlo_autostart_off
  CreateShortCut "$SMSTARTUP\Quenlo.lnk" "$INSTDIR\quenlo.exe" "--kiosk" "$INSTDIR\quenlo.exe" 0
  Goto quenlo_autostart_done
quenlo_autostart_off:
  Delete "$SMSTARTUP\Quenlo.lnk"
quenlo_autostart_done:
