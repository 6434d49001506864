# Installs the build into a fresh prefix and uses it as a user would: a consumer program
# built through pkg-config and through find_package snaps a frame on the simulated board,
# the installed kvgrab and Python module run from the prefix. Nothing here may reach into
# the source or build tree but the install step itself.
#
#   cmake -DKV_BUILD_DIR=<build> -DKV_WORK=<scratch> -DKV_CONSUMER=<consumer sources>
#         -DKV_CC=<C compiler> -DKV_LIBDIR=<lib directory below the prefix> -P install_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake)
kv_require_vars(KV_BUILD_DIR KV_WORK KV_CONSUMER KV_CC KV_LIBDIR)

function(expect text pattern what)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: expected '${pattern}' in:\n${text}")
  endif()
endfunction()

set(prefix ${KV_WORK}/prefix)
file(REMOVE_RECURSE ${KV_WORK})
file(MAKE_DIRECTORY ${KV_WORK})
run(${CMAKE_COMMAND} --install ${KV_BUILD_DIR} --prefix ${prefix})

# ---- layout --------------------------------------------------------------------------
set(lib ${prefix}/${KV_LIBDIR})
foreach(file
    ${lib}/libkvvix716.so.2.7.1 ${lib}/libkvvix716.so.2 ${lib}/libkvvix716.so
    ${lib}/libclser_kv.so.2.7.1 ${lib}/libclser_kv.so.2 ${lib}/libclser_kv.so
    ${lib}/kvvix716.cam ${lib}/m4k2.frw ${lib}/CameraLink/serial/clser_kv.so
    ${lib}/pkgconfig/kvvix716.pc ${lib}/pkgconfig/clser_kv.pc
    ${lib}/cmake/kvvix716/kvvix716Config.cmake ${lib}/cmake/clser_kv/clser_kvConfig.cmake
    ${prefix}/include/kvvix716.h ${prefix}/include/clser.h
    ${prefix}/bin/kvgrab ${prefix}/bin/kvfw
    ${prefix}/share/doc/m4k2/README.md
    ${prefix}/share/doc/m4k2/examples/continuous.c ${prefix}/share/doc/m4k2/examples/CMakeLists.txt
    ${prefix}/share/kvvix716/contexts/orvane_oc-1024-8_freerun.dat
    ${prefix}/share/man/man1/kvgrab.1.gz ${prefix}/share/man/man1/kvfw.1.gz
    ${prefix}/share/bash-completion/completions/kvgrab
    ${prefix}/share/bash-completion/completions/kvfw
    ${prefix}/share/bash-completion/completions/kvinst
    ${prefix}/share/bash-completion/completions/kvhard
    ${prefix}/share/bash-completion/completions/m4k2_cfg
    ${prefix}/lib/python3/dist-packages/kvvix716/__init__.py
    ${prefix}/lib/python3/dist-packages/kvvix716/pyproject.toml)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(name kvvix716 clser_kv)
  file(READ_SYMLINK ${lib}/lib${name}.so.2 target)
  expect("${target}" "^lib${name}\\.so\\.2\\.7\\.1$" "soname link of ${name}")
  file(READ_SYMLINK ${lib}/lib${name}.so target)
  expect("${target}" "^lib${name}\\.so\\.2$" "development link of ${name}")
  run(readelf -d ${lib}/lib${name}.so.2.7.1)
  expect("${out}" "Library soname: \\[lib${name}\\.so\\.2\\]" "soname of ${name}")
endforeach()
# Camera Link software loads the forwarder through its serial directory.
get_filename_component(serial_link ${lib}/CameraLink/serial/clser_kv.so REALPATH)
get_filename_component(serial_target ${lib}/libclser_kv.so.2.7.1 REALPATH)
if(NOT serial_link STREQUAL serial_target)
  message(FATAL_ERROR "CameraLink/serial/clser_kv.so leads to ${serial_link}")
endif()

# ---- consumers: copies of the sources, built against the prefix only ------------------
file(COPY ${KV_CONSUMER}/ DESTINATION ${KV_WORK}/src)
set(ENV{PKG_CONFIG_PATH} ${lib}/pkgconfig)
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{KVVIX716_LIBRARY})
set(pc_out ${KV_WORK}/pkgconfig)
file(MAKE_DIRECTORY ${pc_out})
foreach(program IN ITEMS snap:kvvix716 serial:clser_kv)
  string(REPLACE ":" ";" pair ${program})
  list(GET pair 0 name)
  list(GET pair 1 package)
  run(pkg-config --cflags --libs ${package})
  separate_arguments(flags UNIX_COMMAND "${out}")
  run(pkg-config --variable=libdir ${package})
  string(STRIP "${out}" libdir)
  run(${KV_CC} -o ${pc_out}/${name} ${KV_WORK}/src/${name}.c ${flags} -ldl -Wl,-rpath,${libdir})
endforeach()

run(${CMAKE_COMMAND} -S ${KV_WORK}/src -B ${KV_WORK}/cmake -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_C_COMPILER=${KV_CC} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${KV_WORK}/cmake)

get_filename_component(installed_library ${lib}/libkvvix716.so REALPATH)
foreach(dir ${pc_out} ${KV_WORK}/cmake)
  run(${dir}/snap)
  string(REGEX MATCH "library ([^\n]*)" line "${out}")
  get_filename_component(loaded "${CMAKE_MATCH_1}" REALPATH)
  if(NOT loaded STREQUAL installed_library)
    message(FATAL_ERROR "${dir}/snap runs on ${loaded}, not on ${installed_library}")
  endif()
  expect("${out}" "snap ok" "${dir}/snap")
  run(${dir}/serial)
  expect("${out}" "serial ok" "${dir}/serial")
endforeach()

# ---- manual pages: the tools' help, each command in its own section ---------------------
foreach(page kvgrab:snap kvgrab:serial kvfw:create)
  string(REPLACE ":" ";" pair ${page})
  list(GET pair 0 tool)
  list(GET pair 1 command)
  run(gzip -dc ${prefix}/share/man/man1/${tool}.1.gz)
  expect("${out}" "\n\\.SS ${command}\n" "manual page of ${tool}")
  string(TOUPPER ${tool} upper)
  expect("${out}" "\n\\.TH ${upper} \"1\"" "manual page of ${tool}")
endforeach()

# kvinst's and kvhard's from their --help, m4k2_cfg's written: each names its options.
foreach(page kvinst:--report-os kvhard:dword m4k2_cfg:--verbose)
  string(REPLACE ":" ";" pair ${page})
  list(GET pair 0 tool)
  list(GET pair 1 option)
  run(gzip -dc ${prefix}/share/man/man1/${tool}.1.gz)
  string(TOUPPER ${tool} upper)
  expect("${out}" "(^|\n)\\.TH \"?${upper}\"? \"?1\"?" "manual page of ${tool}")
  string(REPLACE "-" "\\\\?-" option "${option}")
  expect("${out}" "${option}" "manual page of ${tool}")
endforeach()

# ---- the settings file: installed once, an administrator's edit survives a reinstall ----
file(APPEND ${prefix}/etc/kvvix716/settings.ini "; edited\n")
run(${CMAKE_COMMAND} --install ${KV_BUILD_DIR} --prefix ${prefix})
file(READ ${prefix}/etc/kvvix716/settings.ini settings)
expect("${settings}" "; edited\n$" "settings file after a second install")

# ---- the installed examples, built as their folder says ---------------------------------
file(COPY ${prefix}/share/doc/m4k2/examples/ DESTINATION ${KV_WORK}/examples)
run(${CMAKE_COMMAND} -S ${KV_WORK}/examples -B ${KV_WORK}/examples/build
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${KV_CC} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${KV_WORK}/examples/build)
run(${KV_WORK}/examples/build/continuous)
expect("${out}" "\n50 frames\n$" "the installed example continuous on the installed context")
# Every ready context loads on the installed tools.
file(GLOB contexts ${prefix}/share/kvvix716/contexts/*.dat)
list(LENGTH contexts count)
if(count LESS 10)
  message(FATAL_ERROR "only ${count} ready contexts installed")
endif()
# Each one loads, on the default board or else on a board of the base design (firmware
# "m4k2"), whose camera types have their contexts too.
file(WRITE ${KV_WORK}/base_design_board.txt "[Board0]\nIdentifier=K-M4K2-100A\nMemoryModule=0\n")
set(base_design 0)
foreach(context IN LISTS contexts)
  run(${prefix}/bin/kvgrab context show 0 ${context})
  execute_process(COMMAND ${prefix}/bin/kvgrab snap 0 -c ${context} -o ${KV_WORK}/context.png
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(ENV{KVVIX716_SIM} ${KV_WORK}/base_design_board.txt)
    run(${prefix}/bin/kvgrab snap 0 -c ${context} -o ${KV_WORK}/context.png)
    unset(ENV{KVVIX716_SIM})
    math(EXPR base_design "${base_design} + 1")
  endif()
endforeach()
if(base_design EQUAL 0)
  message(FATAL_ERROR "no ready context of the base design's camera types")
endif()

# ---- the installed tools and data -----------------------------------------------------
# A camera renamed in the installed database (same length, so its size header holds)
# shows up in kvgrab's list only when the library reads the file beside it.
run(sed -i s/Test1/TestQ/g ${lib}/kvvix716.cam)
run(${prefix}/bin/kvgrab cameras 0)
expect("${out}" "TestQ" "installed kvgrab with the installed camera database")
run(${prefix}/bin/kvfw verify ${lib}/m4k2.frw)
expect("${out}" "OK" "installed kvfw")

# ---- the Python module from the prefix ---------------------------------------------------
set(ENV{PYTHONPATH} ${prefix}/lib/python3/dist-packages)
run(/usr/bin/python3 -c "import kvvix716\nprint(kvvix716._lib.lib._name)")
string(STRIP "${out}" loaded)
get_filename_component(loaded "${loaded}" REALPATH)
if(NOT loaded STREQUAL installed_library)
  message(FATAL_ERROR "the Python module loads ${loaded}, not ${installed_library}")
endif()
run(/usr/bin/python3 -m kvvix716 snap 0 -o ${KV_WORK}/frame.png)
expect("${out}" "image: " "python3 -m kvvix716 snap")
# pip, offline, from a copy of the installed folder: the copy finds the installation's library.
file(COPY ${prefix}/lib/python3/dist-packages/kvvix716 DESTINATION ${KV_WORK}/pip-source)
unset(ENV{PYTHONPATH})
run(/usr/bin/python3 -m pip install --quiet --no-build-isolation --no-index --no-deps
    --target ${KV_WORK}/pip-target ${KV_WORK}/pip-source/kvvix716)
set(ENV{PYTHONPATH} ${KV_WORK}/pip-target)
run(/usr/bin/python3 -m kvvix716 --version)
expect("${out}" "^kvvix716 [0-9.]+ \\(DLL Version" "pip-installed module")
run(/usr/bin/python3 -c "import kvvix716\nprint(kvvix716._lib.lib._name)")
string(STRIP "${out}" loaded)
get_filename_component(loaded "${loaded}" REALPATH)
if(NOT loaded STREQUAL installed_library)
  message(FATAL_ERROR "the pip-installed module loads ${loaded}, not ${installed_library}")
endif()
message(STATUS "installed tree in ${prefix} works")
