# Writes the help2man include file of a tool: a COMMANDS section with the help of each of
# its commands, as `<tool> help <command>` prints it, then the written sections of EXTRA.
#
#   cmake -DTOOL=<program> [-DCOMMANDS=<a,b,...>] [-DEXTRA=<file>] -DOUT=<file> -P man_include.cmake

string(REPLACE "," ";" COMMANDS "${COMMANDS}")
set(text "")
if(COMMANDS)
  set(text "[COMMANDS]\n")
endif()
foreach(command IN LISTS COMMANDS)
  execute_process(COMMAND ${TOOL} help ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE help)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} help ${command} failed (${rc})")
  endif()
  # roff: a leading dot or quote would be a request; backslashes are escapes.
  string(REPLACE "\\" "\\e" help "${help}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
  string(APPEND text ".SS ${command}\n.nf\n${help}.fi\n")
endforeach()
if(EXTRA)
  file(READ ${EXTRA} extra)
  string(APPEND text "${extra}")
endif()
file(WRITE ${OUT} "${text}")
