# The firmware container "m4k2.frw": synthetic bitstreams made by mkbitstream and our
# dependency table, packed by kvfw and built into kvcore as its built-in image. The file
# is installed beside the library; in the build tree it stays out of the library's
# directory, so that the library (and its tests) use the built-in copy there.

set(KV_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/data/firmware)
set(KV_FIRMWARE_CONTAINER ${KV_FIRMWARE_DIR}/m4k2.frw)
set(KV_FIRMWARE_DEPEND ${CMAKE_SOURCE_DIR}/data/firmware/depend.txt)
# Entries carry a fixed date so that every build makes the same bytes; a "depend.bin"
# made later by kvfw is newer and takes precedence.
set(KV_FIRMWARE_MTIME 1767225600)

set(KV_BITSTREAMS m4k2.0.1.3.bin m4k2_so.0.1.6.bin m4k2_cl.0.1.4.bin m4k2_cl.1.3.1.bin)
list(TRANSFORM KV_BITSTREAMS PREPEND ${KV_FIRMWARE_DIR}/ OUTPUT_VARIABLE KV_BITSTREAM_FILES)

add_custom_command(OUTPUT ${KV_BITSTREAM_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KV_FIRMWARE_DIR}
  COMMAND mkbitstream ${KV_BITSTREAM_FILES}
  DEPENDS mkbitstream
  COMMENT "Making the synthetic bitstreams"
  VERBATIM)

add_custom_command(OUTPUT ${KV_FIRMWARE_CONTAINER}
  COMMAND kvfw create ${KV_FIRMWARE_CONTAINER} --mtime ${KV_FIRMWARE_MTIME}
          --depend ${KV_FIRMWARE_DEPEND} ${KV_BITSTREAM_FILES}
  DEPENDS kvfw ${KV_BITSTREAM_FILES} ${KV_FIRMWARE_DEPEND}
  COMMENT "Packing m4k2.frw"
  VERBATIM)

kv_embed_file(kvcore ${KV_FIRMWARE_CONTAINER} kBuiltinFirmware)
install(FILES ${KV_FIRMWARE_CONTAINER} DESTINATION ${CMAKE_INSTALL_LIBDIR})
