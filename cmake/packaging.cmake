# kv_install_library(<target> DESCRIPTION <text> [HEADERS <file>...])
#
# Installs the shared library <target> as users of the package meet it:
#   lib/lib<target>.so.<major>.<minor>.<patch>, the soname link lib<target>.so.<major> and the
#   development link lib<target>.so; the headers in include/; lib/pkgconfig/<target>.pc;
#   lib/cmake/<target>/ with the imported target <target>::<target>, so that
#   find_package(<target>) works. Versions come from the project version.
# Call it from the directory that defines <target>.

include(CMakePackageConfigHelpers)
include(${CMAKE_CURRENT_LIST_DIR}/manpages.cmake)

set(KV_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

function(kv_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "HEADERS")
  set_target_properties(${target} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

  # Include directories of the source tree hold for the build only; the installed target
  # takes include/ of the prefix instead.
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    set(wrapped)
    foreach(dir IN LISTS dirs)
      if(dir MATCHES "^\\$<" OR NOT IS_ABSOLUTE "${dir}")
        list(APPEND wrapped "${dir}")
      else()
        list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
  endif()

  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  if(arg_HEADERS)
    install(FILES ${arg_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()

  # pkg-config file: the prefix is found from the file's own place, so the tree may be
  # installed under any prefix (cmake --install --prefix) and moved afterwards.
  file(RELATIVE_PATH up /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" up "${up}")
  set(KV_PC_PREFIX "\${pcfiledir}/${up}")
  set(KV_PC_NAME ${target})
  set(KV_PC_DESCRIPTION "${arg_DESCRIPTION}")
  set(pc ${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc)
  configure_file(${KV_PACKAGING_DIR}/library.pc.in ${pc} @ONLY)
  install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  # CMake package.
  set(cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  install(EXPORT ${target}Targets NAMESPACE ${target}:: DESTINATION ${cmakedir})
  set(KV_PACKAGE_TARGET ${target})
  file(RELATIVE_PATH KV_CONFIG_UP /root/${cmakedir} /root)
  string(REGEX REPLACE "/$" "" KV_CONFIG_UP "${KV_CONFIG_UP}")
  configure_file(${KV_PACKAGING_DIR}/package-config.cmake.in
    ${CMAKE_BINARY_DIR}/cmake/${target}Config.cmake @ONLY)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/${target}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/cmake/${target}Config.cmake
    ${CMAKE_BINARY_DIR}/cmake/${target}ConfigVersion.cmake DESTINATION ${cmakedir})
endfunction()

# kv_install_program(<target>): a tool in bin/ that finds the package's libraries in lib/
# of the same prefix without a loader path.
function(kv_install_program target)
  file(RELATIVE_PATH up /root/${CMAKE_INSTALL_BINDIR} /root/${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN/${up}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
