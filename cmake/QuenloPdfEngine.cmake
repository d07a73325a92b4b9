# The PDF engine of the render process: Qt PDF where Qt has it, poppler's Qt 6 frontend where it
# does not (Qt PDF builds with MSVC and clang-cl only, so not for a MinGW Windows build).
#   QUENLO_PDF_ENGINE   qtpdf | poppler: the engine the render process uses by default
# Every engine found is compiled, so that tests and benchmarks can run each on one build; the
# chosen one must exist. Sets QUENLO_PDF_ENGINES (the names of those compiled),
# QUENLO_PDF_ENGINE_TARGETS (what the documents library links) and QUENLO_PDF_ENGINE_DEFINITIONS
# (which engines it holds, and the default).

# Poppler's Qt 6 frontend: pkg-config on Debian; a cross build may only have the header and the
# library in its prefix.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(QUENLO_POPPLER_QT6 QUIET IMPORTED_TARGET poppler-qt6)
endif()
if(TARGET PkgConfig::QUENLO_POPPLER_QT6)
  set(quenlo_poppler_target PkgConfig::QUENLO_POPPLER_QT6)
else()
  find_path(QUENLO_POPPLER_QT6_INCLUDE poppler-qt6.h PATH_SUFFIXES poppler/qt6)
  find_library(QUENLO_POPPLER_QT6_LIBRARY NAMES poppler-qt6 libpoppler-qt6)
  if(QUENLO_POPPLER_QT6_INCLUDE AND QUENLO_POPPLER_QT6_LIBRARY)
    add_library(QuenloPopplerQt6 INTERFACE)
    target_include_directories(QuenloPopplerQt6 INTERFACE ${QUENLO_POPPLER_QT6_INCLUDE})
    target_link_libraries(QuenloPopplerQt6 INTERFACE ${QUENLO_POPPLER_QT6_LIBRARY} Qt6::Gui)
    set(quenlo_poppler_target QuenloPopplerQt6)
  endif()
endif()

if(TARGET Qt6::Pdf)
  set(quenlo_pdf_default qtpdf)
else()
  set(quenlo_pdf_default poppler)
endif()
set(QUENLO_PDF_ENGINE ${quenlo_pdf_default} CACHE STRING "PDF engine of the render process: qtpdf or poppler")
set_property(CACHE QUENLO_PDF_ENGINE PROPERTY STRINGS qtpdf poppler)

set(QUENLO_PDF_ENGINES)
set(QUENLO_PDF_ENGINE_TARGETS)
set(QUENLO_PDF_ENGINE_DEFINITIONS)
if(TARGET Qt6::Pdf)
  list(APPEND QUENLO_PDF_ENGINES qtpdf)
  list(APPEND QUENLO_PDF_ENGINE_TARGETS Qt6::Pdf)
  list(APPEND QUENLO_PDF_ENGINE_DEFINITIONS QUENLO_PDF_QTPDF)
endif()
if(quenlo_poppler_target)
  list(APPEND QUENLO_PDF_ENGINES poppler)
  list(APPEND QUENLO_PDF_ENGINE_TARGETS ${quenlo_poppler_target})
  list(APPEND QUENLO_PDF_ENGINE_DEFINITIONS QUENLO_PDF_POPPLER)
endif()

if(QUENLO_PDF_ENGINE STREQUAL "qtpdf")
  if(NOT TARGET Qt6::Pdf)
    message(FATAL_ERROR "QUENLO_PDF_ENGINE=qtpdf, but Qt PDF (Qt6::Pdf) was not found")
  endif()
elseif(QUENLO_PDF_ENGINE STREQUAL "poppler")
  if(NOT quenlo_poppler_target)
    message(FATAL_ERROR "QUENLO_PDF_ENGINE=poppler, but poppler's Qt 6 frontend (poppler-qt6) was not found")
  endif()
else()
  message(FATAL_ERROR "QUENLO_PDF_ENGINE is ${QUENLO_PDF_ENGINE}; it must be qtpdf or poppler")
endif()
list(APPEND QUENLO_PDF_ENGINE_DEFINITIONS QUENLO_PDF_DEFAULT="${QUENLO_PDF_ENGINE}")
# For scripts that read the build's cache (tools/windows/compare-verdicts.sh).
set(QUENLO_PDF_ENGINES_COMPILED "${QUENLO_PDF_ENGINES}" CACHE INTERNAL "PDF engines the build holds")
message(STATUS "PDF engine: ${QUENLO_PDF_ENGINE} (compiled: ${QUENLO_PDF_ENGINES})")
