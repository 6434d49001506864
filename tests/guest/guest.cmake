# The vfio back end against a device: a program on the library's driver layer, run in a
# QEMU guest with an emulated IOMMU and QEMU's edu device (scripts/guest.sh). The guest's
# kernel is fetched once into the build tree.
add_executable(vfio_guest_test ${CMAKE_CURRENT_LIST_DIR}/vfio_guest_test.cpp)
target_link_libraries(vfio_guest_test PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kvcore>")
add_test(NAME vfio_guest COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/guest.sh
  ${CMAKE_BINARY_DIR}/guest $<TARGET_FILE:vfio_guest_test> ${CMAKE_CURRENT_LIST_DIR}/edu_settings.ini)
set_tests_properties(vfio_guest PROPERTIES TIMEOUT 300)

# The helper of the udev rule that gives the boards' VFIO group nodes to the users.
add_test(NAME vfio_udev_helper COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/udev_helper_test.sh
  ${PROJECT_SOURCE_DIR}/data/udev/kvvix716-vfio-group)
