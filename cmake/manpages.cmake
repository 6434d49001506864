# kv_man_page(<target> SUMMARY <text> [COMMANDS <command>...] [INCLUDE <file>])
# kv_man_page(<target> PAGE <written page .1>)
#
# Makes the manual page of the program <target> at build time and installs it, gzipped,
# in man/man1 as <program>.1.gz, <program> being the target's output name. Without PAGE
# the page comes from the program's own --help and --version (help2man), with a COMMANDS
# section holding `<program> help <command>` of each of COMMANDS and the written sections
# of the help2man include file INCLUDE (SYNOPSIS, EXAMPLES, ...); with PAGE it is the
# written page with @PROJECT_VERSION@ and @KV_MAN_DATE@ filled in. Pages from help2man need help2man and gzip
# (scripts/setup.sh installs them); without them there are none.

find_program(KV_HELP2MAN help2man)
find_program(KV_GZIP_PROGRAM gzip)
set(KV_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(KV_MAN_INCLUDE_SCRIPT ${PROJECT_SOURCE_DIR}/tools/man_include.cmake)

function(kv_man_page target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SUMMARY;PAGE;INCLUDE" "COMMANDS")
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(page ${KV_MAN_DIR}/${name}.1)
  foreach(file IN ITEMS PAGE INCLUDE)
    if(arg_${file})
      get_filename_component(arg_${file} ${arg_${file}} ABSOLUTE)
    endif()
  endforeach()
  if(arg_PAGE)
    if(NOT KV_GZIP_PROGRAM)
      return()
    endif()
    # The month as help2man gives it to the other pages (SOURCE_DATE_EPOCH holds for both).
    string(TIMESTAMP KV_MAN_DATE "%B %Y" UTC)
    configure_file(${arg_PAGE} ${page} @ONLY)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${KV_GZIP_PROGRAM} -9n -c ${page} > ${page}.gz
      DEPENDS ${page} ${arg_PAGE}
      COMMENT "Packing the manual page of ${name}")
  else()
    if(NOT KV_HELP2MAN OR NOT KV_GZIP_PROGRAM)
      return()
    endif()
    # The COMMANDS section and the written sections make one include file of help2man.
    set(include_step)
    set(include_option)
    if(arg_COMMANDS OR arg_INCLUDE)
      # Commas: a list would fall apart in the list of the step's words.
      string(REPLACE ";" "," commands "${arg_COMMANDS}")
      set(include_step COMMAND ${CMAKE_COMMAND} "-DTOOL=$<TARGET_FILE:${target}>"
        "-DCOMMANDS=${commands}" "-DEXTRA=${arg_INCLUDE}" -DOUT=${KV_MAN_DIR}/${name}.h2m
        -P ${KV_MAN_INCLUDE_SCRIPT})
      set(include_option --include=${KV_MAN_DIR}/${name}.h2m)
    endif()
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_MAN_DIR}/runtime
      ${include_step}
      # The tools must not meet the machine's settings or boards while they answer.
      COMMAND ${CMAKE_COMMAND} -E env KVVIX716_RUNTIME_DIR=${KV_MAN_DIR}/runtime
              KVVIX716_SETTINGS=/nonexistent
              ${KV_HELP2MAN} --no-info --name=${arg_SUMMARY} ${include_option}
              --output=${page} $<TARGET_FILE:${target}>
      COMMAND ${KV_GZIP_PROGRAM} -9nf ${page}
      DEPENDS ${target} ${KV_MAN_INCLUDE_SCRIPT} ${arg_INCLUDE}
      COMMENT "Making the manual page of ${name}"
      VERBATIM)
  endif()
  add_custom_target(manpage_${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
