; Start of the uninstaller (CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS). The settings in the
; program-data folder and the machine file stay, as the Debian package keeps /etc/quenlo.
Delete "$SMSTARTUP\Quenlo.lnk"
