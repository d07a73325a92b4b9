# The program's own pictures (resources/*.svg). With QUENLO_PICTURES=svg they are bundled as
# they are and drawn by Qt SVG at any size. With png (for a Qt without its SVG module, as on
# Windows) each drawing is rendered on the build host into PNGs at the sizes the screens use
# and twice those for high-DPI screens; the picture element picks the nearest larger one.
#
# Sets QUENLO_PICTURES_LIBRARIES and QUENLO_PICTURES_DEFINITIONS for the elements library and
# defines quenlo_add_pictures(target), which bundles the pictures under :/pictures.

if(TARGET Qt6::Svg)
  set(QUENLO_PICTURES_DEFAULT svg)
else()
  set(QUENLO_PICTURES_DEFAULT png)
endif()
set(QUENLO_PICTURES ${QUENLO_PICTURES_DEFAULT} CACHE STRING
    "How the program's pictures are drawn: svg (Qt SVG) or png (rendered at build time)")
set_property(CACHE QUENLO_PICTURES PROPERTY STRINGS svg png)
# Edge lengths in pixels at which the 1080 x 1920 view shows the pictures: the envelope on the
# help buttons (64), the spanner (73) and the lightning (89) on the dashboard.
set(QUENLO_PICTURE_SIZES "64;73;89" CACHE STRING "Picture sizes rendered for QUENLO_PICTURES=png (doubled too)")

file(GLOB QUENLO_PICTURE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*.svg)

if(QUENLO_PICTURES STREQUAL "svg")
  if(NOT TARGET Qt6::Svg)
    message(FATAL_ERROR "QUENLO_PICTURES=svg needs Qt SVG (qt6-svg-dev); use -DQUENLO_PICTURES=png without it")
  endif()
  set(QUENLO_PICTURES_LIBRARIES Qt6::Svg)
  set(QUENLO_PICTURES_DEFINITIONS)
elseif(QUENLO_PICTURES STREQUAL "png")
  # Runs on the build host, also when cross-compiling (Debian: librsvg2-bin).
  find_program(QUENLO_RSVG_CONVERT rsvg-convert)
  if(NOT QUENLO_RSVG_CONVERT)
    message(FATAL_ERROR "QUENLO_PICTURES=png renders the pictures with rsvg-convert (Debian: librsvg2-bin)")
  endif()
  set(QUENLO_PICTURES_LIBRARIES)
  set(QUENLO_PICTURES_DEFINITIONS QUENLO_PICTURES_PNG)
else()
  message(FATAL_ERROR "QUENLO_PICTURES is svg or png, not '${QUENLO_PICTURES}'")
endif()

function(quenlo_add_pictures target)
  if(QUENLO_PICTURES STREQUAL "svg")
    qt_add_resources(${target} quenlo_pictures PREFIX /pictures BASE ${PROJECT_SOURCE_DIR}/resources
                     FILES ${QUENLO_PICTURE_SOURCES})
    return()
  endif()
  set(sizes)
  foreach(size IN LISTS QUENLO_PICTURE_SIZES)
    math(EXPR double "${size} * 2")
    list(APPEND sizes ${size} ${double})
  endforeach()
  list(REMOVE_DUPLICATES sizes)
  # :/pictures/lightning.svg becomes :/pictures/png/lightning/89.png and its siblings: the
  # element finds them by the name it is given, so layouts and tests name the drawing.
  set(root ${CMAKE_CURRENT_BINARY_DIR}/pictures)
  set(rendered)
  foreach(svg IN LISTS QUENLO_PICTURE_SOURCES)
    get_filename_component(stem ${svg} NAME_WE)
    file(MAKE_DIRECTORY ${root}/png/${stem})
    foreach(size IN LISTS sizes)
      set(png ${root}/png/${stem}/${size}.png)
      add_custom_command(OUTPUT ${png}
                         COMMAND ${QUENLO_RSVG_CONVERT} --width=${size} --height=${size} --keep-aspect-ratio
                                 --format=png --output=${png} ${svg}
                         DEPENDS ${svg} VERBATIM)
      list(APPEND rendered ${png})
    endforeach()
  endforeach()
  set_source_files_properties(${rendered} PROPERTIES GENERATED TRUE)
  qt_add_resources(${target} quenlo_pictures PREFIX /pictures BASE ${root} FILES ${rendered})
endfunction()
