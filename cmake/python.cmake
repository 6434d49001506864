# The Python module kvvix716 (python/kvvix716): installed under
# <prefix>/${KV_PYTHON_INSTALL_DIR}, with a generated _location.py that names the grabber
# library relative to the module, so the installed module finds the installed library.
set(KV_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
  "Directory below the prefix for the Python module kvvix716")

file(RELATIVE_PATH KV_PY_LIBRARY_FROM_MODULE /root/${KV_PYTHON_INSTALL_DIR}/kvvix716
  /root/${CMAKE_INSTALL_LIBDIR}/libkvvix716.so.${PROJECT_VERSION_MAJOR})
file(GLOB KV_PYTHON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/kvvix716/*.py)
configure_file(${CMAKE_SOURCE_DIR}/python/_location.py.in
  ${CMAKE_BINARY_DIR}/python/_location.py @ONLY)
install(FILES ${KV_PYTHON_SOURCES} ${CMAKE_BINARY_DIR}/python/_location.py
  DESTINATION ${KV_PYTHON_INSTALL_DIR}/kvvix716)
# The absolute place is known only when installing (cmake --install --prefix).
install(CODE "file(APPEND \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${KV_PYTHON_INSTALL_DIR}/kvvix716/_location.py\"
  \"INSTALLED = \\\"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libkvvix716.so.${PROJECT_VERSION_MAJOR}\\\"\\n\")")
# pip install of the installed folder: the folder is the package.
install(FILES ${CMAKE_SOURCE_DIR}/python/pyproject.installed.toml
  DESTINATION ${KV_PYTHON_INSTALL_DIR}/kvvix716 RENAME pyproject.toml)
# The module's version is the project's.
file(STRINGS ${CMAKE_SOURCE_DIR}/python/kvvix716/__init__.py KV_PY_VERSION_LINE
  REGEX "^__version__ = ")
if(NOT KV_PY_VERSION_LINE STREQUAL "__version__ = \"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "python/kvvix716/__init__.py says ${KV_PY_VERSION_LINE}, the project is ${PROJECT_VERSION}")
endif()

if(KV_BUILD_TESTS)
  # pytest of the Debian python3 (which has NumPy) against the library of this build.
  set(rt ${CMAKE_BINARY_DIR}/tests/runtime/python)
  add_test(NAME python COMMAND ${CMAKE_COMMAND} -E env
    KVVIX716_RUNTIME_DIR=${rt} KVVIX716_SETTINGS=${rt}/settings.ini
    KVVIX716_LIBRARY=$<TARGET_FILE:kvvix716> PYTHONPATH=${CMAKE_SOURCE_DIR}/python
    KVGRAB=$<TARGET_FILE:kvgrab>
    /usr/bin/python3 -m pytest -q -p no:cacheprovider ${CMAKE_SOURCE_DIR}/python/tests)
  set_tests_properties(python PROPERTIES FIXTURES_REQUIRED kv_runtime TIMEOUT 300
    ENVIRONMENT "${KV_FOREIGN_HOST_ENV}")
endif()
