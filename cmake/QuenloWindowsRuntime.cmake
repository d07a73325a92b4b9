# Install-time script (cmake/QuenloPackaging.cmake, Windows): copies Qt's plugins that the
# terminal loads and every DLL the programs and those plugins need, found by reading their
# import tables with the cross objdump. Set before it runs: QUENLO_RUNTIME_PROGRAMS,
# QUENLO_RUNTIME_PLUGIN_ROOT, QUENLO_RUNTIME_PLUGIN_FOLDERS, QUENLO_RUNTIME_DIRS, QUENLO_OBJDUMP.

set(destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

set(plugins)
foreach(folder IN LISTS QUENLO_RUNTIME_PLUGIN_FOLDERS)
  file(GLOB found "${QUENLO_RUNTIME_PLUGIN_ROOT}/${folder}/*.dll")
  if(NOT found)
    message(FATAL_ERROR "No Qt plugins in ${QUENLO_RUNTIME_PLUGIN_ROOT}/${folder}")
  endif()
  # Qt looks for them in folders of these names beside the program.
  file(INSTALL ${found} DESTINATION "${destination}/${folder}")
  list(APPEND plugins ${found})
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${QUENLO_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
     EXECUTABLES ${QUENLO_RUNTIME_PROGRAMS}
     MODULES ${plugins}
     DIRECTORIES ${QUENLO_RUNTIME_DIRS}
     PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-"
     RESOLVED_DEPENDENCIES_VAR resolved
     UNRESOLVED_DEPENDENCIES_VAR unresolved)

# What is not found is Windows' own (kernel32, user32, odbc32 ...). Our libraries and Qt's all
# start with lib or Qt6: one of those missing would only show on the tablet, so it stops here.
foreach(name IN LISTS unresolved)
  string(TOLOWER "${name}" lower)
  if(lower MATCHES "^(lib|qt6)")
    message(FATAL_ERROR "${name} is needed but not in ${QUENLO_RUNTIME_DIRS}")
  endif()
endforeach()
file(INSTALL ${resolved} DESTINATION "${destination}")
