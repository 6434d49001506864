# The Debian package: `cpack -G DEB` in the build directory (after building everything)
# makes m4k2_<version>_<arch>.deb with the libraries, tools, data, ready contexts,
# documentation, manual pages, bash completion and the settings file /etc/kvvix716/settings.ini.
# tests/deb/deb_test.cmake unpacks it, checks its file list and runs lintian on it.

# The settings file belongs in /etc for a /usr installation (as GNUInstallDirs places it),
# else in etc/ of the prefix; decided when installing, since cmake --install --prefix and
# CPack choose the prefix then.
install(CODE "
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(kv_etc /etc)
  else()
    set(kv_etc \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SYSCONFDIR}\")
  endif()
  # A settings file already there is the administrator's: it stays.
  if(EXISTS \"\$ENV{DESTDIR}\${kv_etc}/kvvix716/settings.ini\")
    message(STATUS \"Keeping: \$ENV{DESTDIR}\${kv_etc}/kvvix716/settings.ini\")
  else()
    file(INSTALL \"${CMAKE_SOURCE_DIR}/data/settings.ini\" DESTINATION \"\${kv_etc}/kvvix716\")
  endif()
")

# Debian wants a copyright file and a changelog in the package's documentation folder.
set(KV_DEB_DIR ${CMAKE_BINARY_DIR}/deb)
file(MAKE_DIRECTORY ${KV_DEB_DIR})
set(KV_DEB_MAINTAINER "M4K2 package maintainers <m4k2-maintainers@lists.debian-like.org>")
file(WRITE ${KV_DEB_DIR}/changelog
  "m4k2 (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION} of the M4K2 grabber package.\n\n"
  " -- ${KV_DEB_MAINTAINER}  Mon, 04 Jan 2027 00:00:00 +0000\n")
add_custom_command(OUTPUT ${KV_DEB_DIR}/changelog.gz
  COMMAND gzip -9n -c ${KV_DEB_DIR}/changelog > ${KV_DEB_DIR}/changelog.gz
  DEPENDS ${KV_DEB_DIR}/changelog)
add_custom_target(deb-changelog ALL DEPENDS ${KV_DEB_DIR}/changelog.gz)
install(FILES ${KV_DEB_DIR}/changelog.gz ${CMAKE_SOURCE_DIR}/cmake/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(WRITE ${KV_DEB_DIR}/conffiles "/etc/kvvix716/settings.ini\n")
# The shared libraries go into the loader's cache through dpkg's trigger. Maintainer
# scripts of our own keep CPack from writing ones that call ldconfig as well.
file(WRITE ${KV_DEB_DIR}/triggers "activate-noawait ldconfig\n")

set(CPACK_PACKAGE_NAME m4k2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KV_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Camera Link frame grabbers of the M4K2 family: library and tools")
set(CPACK_PACKAGE_DESCRIPTION
  "The grabber library libkvvix716 with its C interface, the Camera Link
serial library, the driver installation and hardware access libraries,
the tools kvgrab and kvfw, the configuration program m4k2_cfg, a Python
module and ready context files for every camera type. Without a board
the library runs a simulated machine.")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${KV_DEB_DIR}/conffiles ${KV_DEB_DIR}/triggers
  ${CMAKE_SOURCE_DIR}/cmake/deb/postinst ${CMAKE_SOURCE_DIR}/cmake/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
include(CPack)
