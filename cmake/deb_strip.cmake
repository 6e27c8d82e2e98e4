# Run by cpack on the staged package: the binaries lose the .comment and
# .note sections that a plain strip keeps (compiler and build notes nobody
# reads), as Debian's own packaging tools do.
file(GLOB staged_binaries "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
foreach(binary IN LISTS staged_binaries)
  file(READ ${binary} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    execute_process(COMMAND ${CPACK_KORVALE_STRIP} --remove-section=.comment --remove-section=.note ${binary}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not strip ${binary}")
    endif()
  endif()
endforeach()
