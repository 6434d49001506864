# The udev rule that gives the VFIO group nodes of the boards to the group of the boards'
# users, the helper it calls, and the tmpfiles.d entry that makes the runtime directory
# root's with that group at boot (docs/real_boards.md).
set(KV_VFIO_GROUP_HELPER ${CMAKE_INSTALL_FULL_LIBEXECDIR}/kvvix716/kvvix716-vfio-group)
configure_file(${PROJECT_SOURCE_DIR}/data/udev/70-kvvix716-vfio.rules.in
  ${CMAKE_BINARY_DIR}/udev/70-kvvix716-vfio.rules @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/udev/70-kvvix716-vfio.rules DESTINATION lib/udev/rules.d)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/data/udev/kvvix716-vfio-group
  DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kvvix716)
install(FILES ${PROJECT_SOURCE_DIR}/data/tmpfiles/kvvix716.conf DESTINATION lib/tmpfiles.d)
