# The symbol half of the layer checks: the objects a folder compiles may not
# reference a kind of symbol, whichever library would resolve it. Run as
#
#   cmake -DNM=nm -DLAYER=<name> -DRULE=<what is forbidden> -DFORBIDDEN=<regex>
#         -DOBJECTS=<object;...> -DSTAMP=<file> -P symbol_check.cmake
#
# Every undefined symbol of every object (demangled) is matched against
# FORBIDDEN; any match fails
# the build with the object and the symbol named. STAMP is written on
# success, so the check runs again only when the library changes.
foreach(variable NM LAYER RULE FORBIDDEN STAMP)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "symbol_check.cmake: ${variable} not given")
  endif()
endforeach()

set(found "")
if(OBJECTS STREQUAL "")
  message(FATAL_ERROR "${LAYER}: no objects to check")
endif()
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${NM} -u -C ${object} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${LAYER}: ${NM} could not list ${object}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" listing "${listing}")
  foreach(line IN LISTS listing)
    string(STRIP "${line}" line)
    string(REGEX REPLACE "^U +" "" symbol "${line}")
    if(NOT symbol STREQUAL "" AND symbol MATCHES "${FORBIDDEN}")
      get_filename_component(name ${object} NAME)
      string(APPEND found "\n  ${name} references ${symbol}")
    endif()
  endforeach()
endforeach()

if(NOT found STREQUAL "")
  message(FATAL_ERROR "${LAYER} may not reference ${RULE}:${found}")
endif()
file(TOUCH ${STAMP})
