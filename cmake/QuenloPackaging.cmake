# The packages: install rules and CPack. Tests, benchmarks and the TDS test server are never
# installed.

if(WIN32)
  # Windows (bash tools/windows/package.sh, in the cross-build): one folder with the programs,
  # the DLLs they load and Qt's plugins, as an NSIS installer quenlo-<version>-setup.exe and a
  # portable zip quenlo-<version>-win64.zip. The installer puts example settings into the
  # program-data folder, makes C:\0 for the machine file, a start-menu entry, and on request
  # (component "Autostart", or /AUTOSTART on a silent run) starts the terminal in kiosk mode
  # at every log-on.
  install(TARGETS quenlo quenlo-demo-db RUNTIME DESTINATION . COMPONENT terminal)
  # The plugins the terminal loads: the windows platform and style, both SQL drivers, picture
  # formats, TLS for Qt's network classes.
  set(QUENLO_WINDOWS_PLUGIN_FOLDERS platforms styles sqldrivers imageformats tls)
  if(NOT QUENLO_WINDOWS_PREFIX)
    message(FATAL_ERROR "QUENLO_WINDOWS_PREFIX (tools/windows/toolchain.cmake) names the cross-built libraries")
  endif()
  install(CODE "
    set(QUENLO_RUNTIME_PROGRAMS \"$<TARGET_FILE:quenlo>;$<TARGET_FILE:quenlo-demo-db>\")
    set(QUENLO_RUNTIME_PLUGIN_ROOT \"${QUENLO_WINDOWS_PREFIX}/plugins\")
    set(QUENLO_RUNTIME_PLUGIN_FOLDERS \"${QUENLO_WINDOWS_PLUGIN_FOLDERS}\")
    set(QUENLO_RUNTIME_DIRS \"${QUENLO_WINDOWS_PREFIX}/bin\")
    set(QUENLO_OBJDUMP \"${CMAKE_OBJDUMP}\")
    set(QUENLO_RUNTIME_LINKS \"${CMAKE_BINARY_DIR}/package/windows-dlls\")" COMPONENT terminal)
  install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QuenloWindowsRuntime.cmake COMPONENT terminal)

  install(FILES ${CMAKE_SOURCE_DIR}/config/quenlo.windows.ini ${CMAKE_SOURCE_DIR}/config/quenlo.example.ini
          DESTINATION examples COMPONENT terminal)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION . COMPONENT terminal)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/packaging/windows/quenlo-kiosk.cmd DESTINATION . COMPONENT autostart)

  set(CPACK_GENERATOR NSIS ZIP)
  set(CPACK_PACKAGE_NAME quenlo)
  set(CPACK_PACKAGE_VENDOR Quenlo)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "touch-screen information terminal for one production machine")
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Quenlo)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Quenlo)
  # The start-menu entry.
  set(CPACK_PACKAGE_EXECUTABLES quenlo Quenlo)
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
  set(CPACK_NSIS_PACKAGE_NAME Quenlo)
  set(CPACK_NSIS_DISPLAY_NAME "Quenlo ${PROJECT_VERSION}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  # A 64-bit installer for a 64-bit program: it writes the 64-bit registry, and it runs under a
  # Wine without 32-bit support (Debian's wine64 alone). CPack has no setting of its own for the
  # target; this code is placed at the top of its script, where the target must be named.
  set(CPACK_NSIS_MANIFEST_DPI_AWARE_CODE "ManifestDPIAware true\n  Target amd64-unicode")
  set(CPACK_NSIS_INSTALLED_ICON_NAME quenlo.exe)
  # An upgrade installs over the old version without removing it first: the installer then
  # reads which components were installed, so a kiosk tablet keeps its autostart.
  set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!include \"${CMAKE_SOURCE_DIR}/packaging/windows/install.nsh\"")
  set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!include \"${CMAKE_SOURCE_DIR}/packaging/windows/uninstall.nsh\"")
  set(CPACK_COMPONENTS_ALL terminal autostart)
  # The values reach the NSIS script as written here (quotes included).
  set(CPACK_VERBATIM_VARIABLES ON)
  # The installer and the zip are named by generator (cmake/QuenloCPackWindows.cmake).
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/QuenloCPackWindows.cmake)
  include(CPack)
  cpack_add_component(terminal DISPLAY_NAME "Quenlo" REQUIRED
                      DESCRIPTION "The terminal, the demo plant builder, Qt and the example settings")
  cpack_add_component(autostart DISPLAY_NAME "Autostart (Kiosk)" DISABLED
                      DESCRIPTION "Starts the terminal full screen at every log-on, for a kiosk tablet")
  return()
endif()

# The Debian package of a panel (bash tools/dev.sh package): CPack's DEB generator, for Debian
# 12 with the prefix /usr.

set(QUENLO_PACKAGE_PREFIX /usr)
# The panel units and the X session start the programs by these paths.
set(QUENLO_INSTALLED_PROGRAM ${QUENLO_PACKAGE_PREFIX}/bin/quenlo)
set(QUENLO_INSTALLED_SESSION ${QUENLO_PACKAGE_PREFIX}/lib/quenlo/quenlo-x-session)

install(TARGETS quenlo quenlo-demo-db RUNTIME DESTINATION bin)

# config/ keeps the paths of the from-source recipe (/usr/local); the package's copies name the
# installed programs.
set(QUENLO_PANEL_DIR ${CMAKE_BINARY_DIR}/package/panel)
foreach(name quenlo-panel.service quenlo-panel-x.service quenlo-x-session)
  set(source ${CMAKE_SOURCE_DIR}/config/${name})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} text)
  string(REPLACE /usr/local/bin/quenlo ${QUENLO_INSTALLED_PROGRAM} text "${text}")
  string(REPLACE /usr/local/lib/quenlo/quenlo-x-session ${QUENLO_INSTALLED_SESSION} text "${text}")
  if(text MATCHES "/usr/local")
    message(FATAL_ERROR "config/${name} names a path below /usr/local that the package does not map")
  endif()
  file(WRITE ${QUENLO_PANEL_DIR}/${name} "${text}")
endforeach()
# Debian 12 keeps the units of its packages in /lib/systemd/system; the package enables none.
install(FILES ${QUENLO_PANEL_DIR}/quenlo-panel.service ${QUENLO_PANEL_DIR}/quenlo-panel-x.service
        DESTINATION /lib/systemd/system)
install(PROGRAMS ${QUENLO_PANEL_DIR}/quenlo-x-session DESTINATION lib/quenlo)

# The panel's settings, a conffile: dpkg keeps an edited file on upgrade and on removal.
install(FILES ${CMAKE_SOURCE_DIR}/config/quenlo.panel.ini DESTINATION /etc/quenlo RENAME quenlo.ini)
file(WRITE ${CMAKE_BINARY_DIR}/package/conffiles "/etc/quenlo/quenlo.ini\n")

# The man page, compressed as Debian keeps them.
configure_file(${CMAKE_SOURCE_DIR}/docs/quenlo.1.in ${CMAKE_BINARY_DIR}/package/quenlo.1 @ONLY)
find_program(QUENLO_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/quenlo.1.gz
                   COMMAND ${QUENLO_GZIP} -9nf -k ${CMAKE_BINARY_DIR}/package/quenlo.1
                   DEPENDS ${CMAKE_BINARY_DIR}/package/quenlo.1 VERBATIM)
add_custom_target(quenlo_manpage ALL DEPENDS ${CMAKE_BINARY_DIR}/package/quenlo.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/package/quenlo.1.gz DESTINATION share/man/man1)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/quenlo)
install(FILES ${CMAKE_SOURCE_DIR}/config/quenlo.example.ini DESTINATION share/doc/quenlo/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenlo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${QUENLO_PACKAGE_PREFIX})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_PACKAGE_CONTACT "Quenlo developers <quenlo@example.com>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "touch-screen information terminal for one production machine")
# CPack indents this below the summary line and turns the empty line into " .".
set(CPACK_PACKAGE_DESCRIPTION "Shows the machine's order, state, piece counts and times, the article sheet and
the drawing stored in the database, and sends help requests. Reads Microsoft SQL
Server through ODBC and FreeTDS, or an embedded SQLite database.

Includes systemd units that run it as a panel's only program (not enabled),
the settings in /etc/quenlo/quenlo.ini and the demo plant builder quenlo-demo-db.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# The linked libraries, as dpkg-shlibdeps finds them in the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What is loaded at run time and never linked: Qt's SQL drivers, its SVG and TIFF image
# plugins, the ODBC driver manager with FreeTDS, the fonts the screens are drawn for; adduser
# and odbcinst for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-sqlite, libqt6sql6-odbc, libqt6svg6, qt6-image-formats-plugins, unixodbc, odbcinst, tdsodbc, fonts-liberation, adduser")
# Word and RTF documents are shown through LibreOffice.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-writer-nogui")
# The two ways of running a panel (README "Installing on a panel").
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "cage, xwayland, qt6-wayland, xinit, xserver-xorg-core, xserver-xorg-input-libinput, x11-xserver-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm ${CMAKE_BINARY_DIR}/package/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
