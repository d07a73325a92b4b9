# Read by CPack for each generator (CPACK_PROJECT_CONFIG_FILE): the file names of the Windows
# packages.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "quenlo-${CPACK_PACKAGE_VERSION}-setup")
elseif(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_PACKAGE_FILE_NAME "quenlo-${CPACK_PACKAGE_VERSION}-win64")
  # One folder of everything, autostart helper included.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
endif()
