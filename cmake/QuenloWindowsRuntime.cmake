# Install-time script (cmake/QuenloPackaging.cmake, Windows): copies Qt's plugins that the
# terminal loads and every DLL the programs and those plugins need, found by reading their
# import tables with the cross objdump. Set before it runs: QUENLO_RUNTIME_PROGRAMS,
# QUENLO_RUNTIME_PLUGIN_ROOT, QUENLO_RUNTIME_PLUGIN_FOLDERS, QUENLO_RUNTIME_DIRS, QUENLO_OBJDUMP,
# QUENLO_RUNTIME_LINKS (a scratch folder of the build).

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

# CMake reads the import tables as Windows does and looks the names up in lower case
# (qt6core.dll); this file system tells case apart, so the look-up goes through lower-case links.
file(REMOVE_RECURSE "${QUENLO_RUNTIME_LINKS}")
file(MAKE_DIRECTORY "${QUENLO_RUNTIME_LINKS}")
foreach(dir IN LISTS QUENLO_RUNTIME_DIRS)
  file(GLOB dlls "${dir}/*.dll")
  foreach(dll IN LISTS dlls)
    get_filename_component(name "${dll}" NAME)
    string(TOLOWER "${name}" lower)
    if(NOT EXISTS "${QUENLO_RUNTIME_LINKS}/${lower}")
      file(CREATE_LINK "${dll}" "${QUENLO_RUNTIME_LINKS}/${lower}" SYMBOLIC)
    endif()
  endforeach()
endforeach()

set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${QUENLO_OBJDUMP}")
file(GET_RUNTIME_DEPENDENCIES
     EXECUTABLES ${QUENLO_RUNTIME_PROGRAMS}
     MODULES ${plugins}
     DIRECTORIES "${QUENLO_RUNTIME_LINKS}"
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
# Installed under their own names (Qt6Core.dll), not the links'.
set(files)
foreach(link IN LISTS resolved)
  file(REAL_PATH "${link}" file)
  list(APPEND files "${file}")
endforeach()
file(INSTALL ${files} DESTINATION "${destination}")
