# The API reference builds from what a fresh clone has (headers, docs, README) with the
# Doxyfile as it stands, without warnings, and has a page per topic.
#
#   cmake -DKV_SOURCE=<source tree> -DKV_WORK=<scratch> -DKV_DOXYGEN=<doxygen> -P api_docs.cmake

file(REMOVE_RECURSE ${KV_WORK})
file(MAKE_DIRECTORY ${KV_WORK})
file(COPY ${KV_SOURCE}/include ${KV_SOURCE}/docs ${KV_SOURCE}/README.md DESTINATION ${KV_WORK})
execute_process(COMMAND ${KV_DOXYGEN} docs/Doxyfile WORKING_DIRECTORY ${KV_WORK}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "doxygen docs/Doxyfile (${rc}):\n${out}\n${err}")
endif()
foreach(group boards camera buffers acquisition timing events errors serial analog second
              clser kvinst kv__hard kvh__results kvh__driver kvh__pci kvh__ports kvh__memory
              kvh__i2c)
  if(NOT EXISTS ${KV_WORK}/apidoc/html/group__${group}.html)
    message(FATAL_ERROR "no page of the topic ${group}")
  endif()
endforeach()
# Every function of the four headers has its documentation page.
foreach(header kvvix716 clser kvinst kv_hard)
  string(REPLACE "_" "__" page ${header})
  if(NOT EXISTS ${KV_WORK}/apidoc/html/${page}_8h.html)
    message(FATAL_ERROR "no page of ${header}.h")
  endif()
endforeach()
# kv_hard's topics hang below its page and hold its functions.
file(READ ${KV_WORK}/apidoc/html/group__kv__hard.html hard)
file(READ ${KV_WORK}/apidoc/html/group__kvh__memory.html memory)
if(NOT hard MATCHES "group__kvh__i2c\\.html" OR NOT memory MATCHES "kvH_CopyPageTable")
  message(FATAL_ERROR "kv_hard's topics are not below its page or lack their functions")
endif()
file(READ ${KV_WORK}/apidoc/html/group__timing.html timing)
if(NOT timing MATCHES "kv_SetPixelClock")
  message(FATAL_ERROR "kv_SetPixelClock is not on the timing page")
endif()
