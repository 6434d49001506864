# The Debian package as CI makes it: cpack -G DEB from the build, unpacked with dpkg-deb,
# its file list and control data checked, and lintian on it without errors.
#
#   cmake -DKV_BUILD_DIR=<build> -DKV_WORK=<scratch> -DKV_CPACK=<cpack> -P deb_test.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../support/script_helpers.cmake)
kv_require_vars(KV_BUILD_DIR KV_WORK KV_CPACK)

file(REMOVE_RECURSE ${KV_WORK})
file(MAKE_DIRECTORY ${KV_WORK})
run(${KV_CPACK} -G DEB --config ${KV_BUILD_DIR}/CPackConfig.cmake -B ${KV_WORK})
file(GLOB debs ${KV_WORK}/m4k2_*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one m4k2_*.deb in ${KV_WORK}, found ${count}")
endif()
list(GET debs 0 deb)

# ---- file list -------------------------------------------------------------------------
run(dpkg-deb --contents ${deb})
set(listing "${out}")
foreach(file
    ./etc/kvvix716/settings.ini ./usr/lib/tmpfiles.d/kvvix716.conf
    ./usr/lib/libkvvix716.so.2.7.1 ./usr/lib/libkvvix716.so.2 ./usr/lib/libclser_kv.so.2.7.1
    ./usr/lib/libkvinst.so.2.7.1 ./usr/lib/libkv_hard.so.2.7.1
    ./usr/lib/kvvix716.cam ./usr/lib/m4k2.frw ./usr/lib/CameraLink/serial/clser_kv.so
    ./usr/include/kvvix716.h ./usr/include/clser.h ./usr/include/kvinst.h ./usr/include/kv_hard.h
    ./usr/lib/pkgconfig/kvvix716.pc ./usr/lib/cmake/kvvix716/kvvix716Config.cmake
    ./usr/bin/kvgrab ./usr/bin/kvfw ./usr/bin/kvinst ./usr/bin/kvhard
    ./usr/share/kvvix716/contexts/orvane_oc-1024-8_freerun.dat
    ./usr/share/man/man1/kvgrab.1.gz ./usr/share/man/man1/kvfw.1.gz
    ./usr/share/man/man1/kvinst.1.gz ./usr/share/man/man1/kvhard.1.gz
    ./usr/share/man/man1/m4k2_cfg.1.gz
    ./usr/share/bash-completion/completions/kvgrab ./usr/share/bash-completion/completions/kvfw
    ./usr/share/bash-completion/completions/kvinst ./usr/share/bash-completion/completions/kvhard
    ./usr/share/bash-completion/completions/m4k2_cfg
    ./usr/share/doc/m4k2/README.md ./usr/share/doc/m4k2/copyright ./usr/share/doc/m4k2/changelog.gz
    ./usr/share/doc/m4k2/examples/CMakeLists.txt ./usr/share/doc/m4k2/examples/continuous.c
    ./usr/lib/python3/dist-packages/kvvix716/__init__.py)
  string(REPLACE "." "\\." pattern "${file}")
  if(NOT listing MATCHES " ${pattern}(\n| ->)")
    message(FATAL_ERROR "${deb} lacks ${file}:\n${listing}")
  endif()
endforeach()
# Nothing of the build or the tests, no Python caches.
foreach(pattern "__pycache__" "/tests?/" "\\.o\n" "build/" "/home/" "/work/")
  if(listing MATCHES "${pattern}")
    message(FATAL_ERROR "${deb} holds files matching '${pattern}':\n${listing}")
  endif()
endforeach()

# ---- control data: the settings file is a conffile, the libraries reach ldconfig -------
run(dpkg-deb --ctrl-tarfile ${deb})
file(MAKE_DIRECTORY ${KV_WORK}/control)
run(dpkg-deb --control ${deb} ${KV_WORK}/control)
file(READ ${KV_WORK}/control/conffiles conffiles)
if(NOT conffiles STREQUAL "/etc/kvvix716/settings.ini\n")
  message(FATAL_ERROR "conffiles: ${conffiles}")
endif()
file(READ ${KV_WORK}/control/triggers triggers)
if(NOT triggers STREQUAL "activate-noawait ldconfig\n")
  message(FATAL_ERROR "triggers: ${triggers}")
endif()
foreach(script postinst postrm)
  file(READ ${KV_WORK}/control/${script} text)
  if(text MATCHES "(^|\n)[^#\n]*ldconfig")
    message(FATAL_ERROR "${script} calls ldconfig beside the trigger:\n${text}")
  endif()
endforeach()
file(READ ${KV_WORK}/control/control control)
foreach(pattern "\nPackage: m4k2\n" "\nVersion: [0-9]+\\.[0-9]+\\.[0-9]+\n" "\nDepends: [^\n]*libc6"
        "\nDepends: [^\n]*zlib1g")
  if(NOT "\n${control}" MATCHES "${pattern}")
    message(FATAL_ERROR "control lacks '${pattern}':\n${control}")
  endif()
endforeach()

# ---- unpacked: the installed module names the library where the package puts it -------
run(dpkg-deb --extract ${deb} ${KV_WORK}/root)
file(READ ${KV_WORK}/root/usr/lib/python3/dist-packages/kvvix716/_location.py location)
if(NOT location MATCHES "INSTALLED = \"/usr/lib/libkvvix716\\.so\\.2\"")
  message(FATAL_ERROR "_location.py: ${location}")
endif()

# ---- lintian: warnings are reported, errors fail --------------------------------------
execute_process(COMMAND lintian --tag-display-limit 0 ${deb} RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "lintian:\n${out}")
if(out MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian finds errors in ${deb}:\n${out}${err}")
endif()
# Every program has its manual page, and the pages are sound roff; the libraries reach
# the loader's cache by the trigger alone; the copyright file has its notice.
foreach(tag no-manual-page groff-message manpage-has-errors-from-man maintscript-calls-ldconfig
            maintainer-script-empty copyright-without-copyright-notice)
  if(out MATCHES "(^|\n)W: [^\n]*${tag}")
    message(FATAL_ERROR "lintian: ${tag} in ${deb}:\n${out}")
  endif()
endforeach()
if(NOT rc EQUAL 0 AND NOT out MATCHES "(^|\n)W: ")
  message(FATAL_ERROR "lintian failed (${rc}):\n${out}${err}")
endif()
message(STATUS "${deb} is sound")
