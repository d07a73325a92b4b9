@echo off
rem Starts the terminal as the autostart entry does: full screen, not to be closed by touch.
rem Also the command for a kiosk account's own shell.
start "" "%~dp0quenlo.exe" --kiosk %*
