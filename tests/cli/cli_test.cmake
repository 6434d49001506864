# Command lines of kvgrab and kvfw: help on standard output with status 0, and for every
# wrong command line exactly one line on standard error and status 2 (before any board
# is opened).
#
#   cmake -DKVGRAB=<kvgrab> -DKVFW=<kvfw> -P cli_test.cmake

set(failures "")

# case(<expected status> <pattern of stderr (one line) or stdout> <tool> <args>...)
function(case status pattern tool)
  execute_process(COMMAND ${tool} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  get_filename_component(name ${tool} NAME)
  set(what "${name} ${ARGN}")
  if(NOT rc EQUAL status)
    list(APPEND failures "${what}: status ${rc}, expected ${status}\n${err}")
  elseif(status EQUAL 2)
    string(REGEX MATCHALL "\n" lines "${err}")
    list(LENGTH lines count)
    if(NOT count EQUAL 1 OR NOT err MATCHES "${pattern}" OR NOT out STREQUAL "")
      list(APPEND failures "${what}: expected one line matching '${pattern}', got:\n${err}")
    endif()
  elseif(NOT out MATCHES "${pattern}" OR NOT err STREQUAL "")
    list(APPEND failures "${what}: expected '${pattern}' on stdout, got:\n${out}${err}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# ---- help: each README line of the tool is in it ------------------------------------------
foreach(readme_item
    "version +library and driver revisions"
    "list \\[--json\\] +boards: number, identifier, revision, PCI identity, serial"
    "info <board> \\[--json\\] +one board in detail"
    "cameras <board> \\[--json\\] +cameras the board supports, geometry and clock range"
    "snap <board> \\[-c context\\] \\[-n frames\\] -o file[ \n]+frames into a PGM/PPM \\(or \\.png\\) file"
    "grab <board> \\[-c context\\] \\[-n frames\\] \\[--json\\][ \n]+continuous: frames/s, counter, frames missed, CPU"
    "context save <board> <file> \\[camera\\][ \n]+write the board's settings as a context file"
    "context show <board> <file> load one and show what it selects"
    "serial <port> \\[--baud N\\] \"command\"[ \n]+one command to the camera, print the reply"
    "serial <port> \\[--baud N\\] -i serial terminal")
  case(0 "${readme_item}" ${KVGRAB} --help)
endforeach()
case(0 "usage: kvgrab <command>" ${KVGRAB} -h)
case(0 "usage: kvgrab snap.*PGM.*PPM.*\\.png.*-n frames +frames to acquire, 1\\.\\.64" ${KVGRAB} snap --help)
case(0 "usage: kvgrab snap" ${KVGRAB} help snap)
case(0 "usage: kvgrab grab.*frames/s.*missed.*ring went round.*CPU" ${KVGRAB} grab 0 -h)
case(0 "usage: kvgrab context save <board> <file> \\[camera\\].*context show" ${KVGRAB} context --help)
case(0 "usage: kvgrab serial <port> \\[--baud N\\].*-i.*prompt" ${KVGRAB} serial --help)
case(0 "usage: kvgrab cameras <board>.*geometry.*pixel clock" ${KVGRAB} cameras --help)
case(0 "usage: kvgrab info <board>" ${KVGRAB} info --help)
case(0 "usage: kvgrab list.*serial ports" ${KVGRAB} list --help)
case(0 "usage: kvgrab version.*driver" ${KVGRAB} version --help)
case(0 "kvfw create <out\\.frw>.*kvfw list.*kvfw verify.*kvfw extract" ${KVFW} --help)
case(0 "usage: kvfw create.*--depend.*--mtime.*SOURCE_DATE_EPOCH" ${KVFW} create --help)
case(0 "usage: kvfw list" ${KVFW} list -h)
case(0 "usage: kvfw verify.*checksum" ${KVFW} verify --help)
case(0 "usage: kvfw extract <container> <entry> <out-file>" ${KVFW} extract --help)

# ---- wrong command lines -----------------------------------------------------------------
case(2 "^kvgrab: no command" ${KVGRAB})
case(2 "^kvgrab: unknown command 'snapp'" ${KVGRAB} snapp 0)
case(2 "^kvgrab: no command 'bogus'" ${KVGRAB} help bogus)
case(2 "^kvgrab version: takes no arguments" ${KVGRAB} version 1)
case(2 "^kvgrab list: unknown argument '-x'" ${KVGRAB} list -x)
case(2 "^kvgrab list: takes no arguments" ${KVGRAB} list 0)
case(0 "^kvgrab [0-9]+\\.[0-9]+\\.[0-9]+ \\(DLL Version V\\. " ${KVGRAB} --version)
case(0 "^kvfw [0-9]+\\.[0-9]+\\.[0-9]+\n$" ${KVFW} --version)
case(2 "^kvgrab snap: cannot tell the image type of 'f\\.jpg': its name ends in \\.pgm, \\.ppm, \\.pnm or \\.png" ${KVGRAB} snap 0 -o f.jpg)
case(2 "^kvgrab snap: cannot tell the image type of 'frame': " ${KVGRAB} snap -o frame 0)
case(2 "^kvgrab serial: --baud needs a value" ${KVGRAB} serial 0 "ID?" --baud)
case(2 "^kvgrab info: unknown argument '--jsn'" ${KVGRAB} info 0 --jsn)
case(2 "^kvgrab info: board number 0\\.\\.15 expected, not '16'" ${KVGRAB} info 16)
case(2 "^kvgrab info: needs one board number" ${KVGRAB} info)
case(2 "^kvgrab cameras: board number 0\\.\\.15 expected, not 'x'" ${KVGRAB} cameras x)
case(2 "^kvgrab snap: needs a board number" ${KVGRAB} snap)
case(2 "^kvgrab snap: needs -o file" ${KVGRAB} snap 0)
case(2 "^kvgrab snap: unknown argument '--fast'" ${KVGRAB} snap 0 --fast -o f.pgm)
case(2 "^kvgrab snap: -n takes 1 to 64 frames, not '65'" ${KVGRAB} snap 0 -n 65 -o f.pgm)
case(2 "^kvgrab snap: -n takes 1 to 64 frames, not '4294967297'" ${KVGRAB} snap 0 -n 4294967297 -o f.pgm)
case(2 "^kvgrab snap: -o needs a value" ${KVGRAB} snap 0 -o)
case(2 "^kvgrab grab: -n takes 1 to 2147483647 frames, not '0'" ${KVGRAB} grab 0 -n 0)
case(2 "^kvgrab grab: unknown argument '-x'" ${KVGRAB} grab 0 -x)
case(2 "^kvgrab context: save or show expected, not 'load'" ${KVGRAB} context load 0 f)
case(2 "^kvgrab context: too many arguments for show" ${KVGRAB} context show 0 f cam)
case(2 "^kvgrab context: save needs a board number and a file" ${KVGRAB} context save 0)
case(2 "^kvgrab serial: needs a command or -i" ${KVGRAB} serial 0)
case(2 "^kvgrab serial: either a command or -i, not both" ${KVGRAB} serial 0 -i "ID?")
case(2 "^kvgrab serial: port number 0\\.\\.255 expected, not '256'" ${KVGRAB} serial 256 "ID?")
case(2 "^kvgrab serial: --baud takes" ${KVGRAB} serial 0 --baud fast "ID?")
case(2 "^kvfw: no command" ${KVFW})
case(2 "^kvfw: unknown command 'pack'" ${KVFW} pack x)
case(2 "^kvfw create: unknown option '--level'" ${KVFW} create out.frw --level 9 a.bin)
case(2 "^kvfw create: --mtime takes seconds 0\\.\\.4294967295, not '-1'" ${KVFW} create out.frw --mtime -1 a.bin)
case(2 "^kvfw create: --depend needs a value" ${KVFW} create out.frw --depend)
case(2 "^kvfw create: needs files or --depend" ${KVFW} create out.frw)
case(2 "^kvfw list: needs one container" ${KVFW} list)
case(2 "^kvfw verify: needs one container" ${KVFW} verify a b)
case(2 "^kvfw extract: needs a container, an entry and an output file" ${KVFW} extract a b)

if(failures)
  string(REPLACE ";" "\n" text "${failures}")
  message(FATAL_ERROR "${text}")
endif()
