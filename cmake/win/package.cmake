# The Windows build's package: "cpack" makes qtap-VERSION-win64.zip, the
# five programs, README.TXT and LICENSE.TXT at its top, gathered in
# build/winpkg as they go onto a Windows machine. Included from the
# top-level CMakeLists.txt in a Windows build, once the programs are known.

# The programs are stripped copies, as the Debian package's are. qtap.exe
# holds a seal over its whole file, so its stripped copy is sealed again:
# the linked file is stripped, then sealed as bin/qtap.exe is.
set(winpkg ${CMAKE_BINARY_DIR}/winpkg)
configure_file(${PROJECT_SOURCE_DIR}/cmake/win/README.TXT ${winpkg}/README.TXT @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${winpkg}/LICENSE.TXT @ONLY NEWLINE_STYLE CRLF)
set(winfiles)
foreach(t IN ITEMS qtap32:qtap32 qrun:qrun qsay:qsay dos4gwhost:dos4gw)
  string(REPLACE ":" ";" t ${t})
  list(GET t 0 target)
  list(GET t 1 name)
  add_custom_command(OUTPUT ${winpkg}/${name}.exe
    COMMAND ${CMAKE_STRIP} -o ${winpkg}/${name}.exe $<TARGET_FILE:${target}>
    DEPENDS ${target}
    COMMENT "Stripping a copy of ${name}.exe for the zip"
    VERBATIM)
  list(APPEND winfiles ${winpkg}/${name}.exe)
endforeach()
set(stripped ${CMAKE_BINARY_DIR}/tool/qtapboth.stripped.exe)
add_custom_command(OUTPUT ${winpkg}/qtap.exe
  COMMAND ${CMAKE_STRIP} -o ${stripped} $<TARGET_FILE:qtapboth>
  COMMAND ${QTAP_HOST_QBIND} --seal ${stripped} ${winpkg}/qtap.exe
  DEPENDS qtapboth ${QTAP_HOST_QBIND_DEPENDS}
  COMMENT "Stripping and sealing a copy of qtap.exe for the zip"
  VERBATIM)
list(APPEND winfiles ${winpkg}/qtap.exe)
add_custom_target(winpkg ALL DEPENDS ${winfiles})

set(CPACK_PACKAGE_NAME qtap)
set(CPACK_PACKAGE_VENDOR "qtap developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME qtap-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES "${winpkg};.")
include(CPack)
