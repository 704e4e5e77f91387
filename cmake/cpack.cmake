# Read by cpack for each generator: the zip holds the DOS files alone, at its
# top, for copying onto a DOS machine; every other package holds everything
# installed, under /usr, and the Debian package lintian's overrides too.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}-dos)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_INSTALL_CMAKE_PROJECTS "")
  set(CPACK_INSTALLED_DIRECTORIES "${CPACK_DOS_DIR};.")
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  if(CPACK_GENERATOR STREQUAL "DEB")
    list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 builddir)
    list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${builddir} qtap debian /)
  endif()
endif()
