# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads, which
# std::thread and Qt need). Used for the libraries of the recipe and, through
# toolchain.cmake, for the terminal itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUENLO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUENLO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENLO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENLO_MINGW}-windres)
set(CMAKE_AR /usr/bin/${QUENLO_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${QUENLO_MINGW}-ranlib CACHE FILEPATH "")

if(NOT QUENLO_WINDOWS_PREFIX AND DEFINED ENV{QUENLO_WINDOWS_PREFIX})
  set(QUENLO_WINDOWS_PREFIX "$ENV{QUENLO_WINDOWS_PREFIX}")
endif()
# try_compile projects get a fresh cache: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUENLO_WINDOWS_PREFIX)

# The recipe's libraries before the few that Debian's mingw-w64 packages bring.
set(CMAKE_FIND_ROOT_PATH ${QUENLO_WINDOWS_PREFIX} /usr/${QUENLO_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
if(QUENLO_WINDOWS_PREFIX)
  list(PREPEND CMAKE_PREFIX_PATH ${QUENLO_WINDOWS_PREFIX})
endif()
