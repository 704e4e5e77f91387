# The installed files that are not programs or man pages, and the
# packages: "cpack -G DEB" makes the Debian package of everything, "cpack
# -G ZIP" a zip of the DOS files alone (cpack.cmake chooses). Included from
# the top-level CMakeLists.txt once the DOS programs are known.

# The DOS files, gathered in build/dospkg as they go onto a DOS machine:
# the programs, the extender, README.TXT and LICENSE.TXT with CR LF lines.
# The launcher stub.exe stays in the build: the tools that bind it are host
# programs of the build alone.
set(dospkg ${CMAKE_BINARY_DIR}/dospkg)
configure_file(${PROJECT_SOURCE_DIR}/dos/README.TXT ${dospkg}/README.TXT @ONLY NEWLINE_STYLE CRLF)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${dospkg}/LICENSE.TXT @ONLY NEWLINE_STYLE CRLF)
set(dosfiles)
foreach(f DOS4GW.EXE QTAP.EXE QRUN.EXE QSAY.EXE)
  add_custom_command(OUTPUT ${dospkg}/${f}
    COMMAND ${CMAKE_COMMAND} -E copy ${dosout}/${f} ${dospkg}/${f}
    DEPENDS ${dosout}/${f} dosflat dosbound
    VERBATIM)
  list(APPEND dosfiles ${dospkg}/${f})
endforeach()
add_custom_target(dospkg ALL DEPENDS ${dosfiles})
install(FILES ${dosfiles} ${dospkg}/README.TXT ${dospkg}/LICENSE.TXT
  DESTINATION ${CMAKE_INSTALL_DATADIR}/qtap/dos)

# The documents: the README, the licence as Debian's machine-readable
# copyright file (made from LICENSE), and the changelog, whose newest entry
# must be this version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE cmake/debian/changelog)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" QTAP_COPYRIGHT "${licence}")
set(QTAP_COPYRIGHT ${CMAKE_MATCH_1})
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" licence "${licence}")
string(REGEX REPLACE "\n+$" "" licence "${licence}")
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " QTAP_LICENSE " ${licence}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog newest LIMIT_COUNT 1)
if(NOT newest MATCHES "^qtap \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the newest entry is not qtap ${PROJECT_VERSION}: ${newest}")
endif()
gzipped(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES README.md ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Debian's own: lintian's overrides, each with its reason, installed only
# into the Debian package (cpack.cmake adds the component).
install(FILES cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME qtap COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME qtap)
set(CPACK_PACKAGE_VENDOR "qtap developers")
set(CPACK_PACKAGE_CONTACT "qtap developers <qtap@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# The extended description, as its lines are to appear.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "qtap copies files to standard output as DOS text: each file is read as raw"
  "bytes, and every LF goes out as CR LF. With no file named, it prompts and"
  "copies standard input by the DOS text rules. An argument @list names a"
  "response file, whose words take its place."
  ""
  "qrun runs a shell-like command line with the package's command runner, one"
  "command at a time, with scratch files for pipes and option files for the"
  "options. qsay writes its words as one DOS text line."
  ""
  "On the host, qtap is one file that holds a launcher and the program behind"
  "it, started through a stand-in for the DOS extender, as on DOS. The package"
  "also holds the three programs built for DOS, with the package's own extender"
  "for a 386 or later, in /usr/share/qtap/dos.")
set(CPACK_PACKAGE_FILE_NAME qtap-${PROJECT_VERSION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_PACKAGE_INSTALL_DIRECTORY qtap)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack.cmake)
set(CPACK_DOS_DIR ${dospkg})
include(CPack)

# cmake --install has no way back: this target removes what the last install
# from this build put in place, by its manifest.
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
    -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing the files of the last install from this build"
  VERBATIM)
