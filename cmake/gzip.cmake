# cmake -DIN=FILE -DOUT=FILE.gz -P gzip.cmake: compresses IN into OUT as a
# Debian package wants it, at the most compression and with neither a name
# nor a time in the header, so that OUT depends on IN's bytes alone.
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND gzip -9nc ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip ${IN}: ${rc}")
endif()
