# Fixtures of test_clser: fake grabber libraries with scripted serial functions, which the
# test copies beside a copy of libclser_kv.so under the grabber libraries' file names.
set(CLSER_FAKE_SOURCE ${PROJECT_SOURCE_DIR}/tests/clser/fake/fake_grabber.cpp)
foreach(variant IN ITEMS full partial)
  add_library(clser_fake_${variant} SHARED ${CLSER_FAKE_SOURCE})
  target_include_directories(clser_fake_${variant} PRIVATE ${PROJECT_SOURCE_DIR}/include)
endforeach()
target_compile_definitions(clser_fake_partial PRIVATE FAKE_PARTIAL=1)

# test_clser is made by tests/CMakeLists.txt after this directory, so it is wired up once
# the whole project is read.
function(clser_wire_test_program)
  if(NOT TARGET test_clser)
    return()
  endif()
  add_dependencies(test_clser clser_kv clser_fake_full clser_fake_partial)
  target_compile_definitions(test_clser PRIVATE
    CLSER_LIBRARY_PATH="$<TARGET_FILE:clser_kv>"
    CLSER_FAKE_FULL_PATH="$<TARGET_FILE:clser_fake_full>"
    CLSER_FAKE_PARTIAL_PATH="$<TARGET_FILE:clser_fake_partial>"
    CLSER_GRABBER_SONAME="$<TARGET_SONAME_FILE_NAME:kvvix716>")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL clser_wire_test_program)
