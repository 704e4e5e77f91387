# gzipped(SOURCE OUTPUT): a build rule that makes OUTPUT, SOURCE compressed
# by gzip.cmake, part of the default build.
function(gzipped source output)
  get_filename_component(name ${output} NAME)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${output} -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(gz_${name} ALL DEPENDS ${output})
endfunction()

# install_man(PAGE...): installs each man page of section 1, a file of the
# calling directory, into man1, compressed.
function(install_man)
  foreach(page IN LISTS ARGN)
    get_filename_component(name ${page} NAME)
    set(gz ${CMAKE_BINARY_DIR}/man/${name}.gz)
    gzipped(${CMAKE_CURRENT_SOURCE_DIR}/${page} ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
endfunction()
