# The camera database "kvvix716.cam": data/kvvix716.cam is its text; the build turns it
# into the stored archive form (size header "%08d\r\n" of text length + 100, then the
# text without a trailing line break), installs that beside the library and builds its
# gzip-compressed image into kvcore as the built-in copy. In the build tree the file
# stays out of the library's directory, so the library (and its tests) use the built-in
# copy there.
#
# This file is also the generator: run with -P it writes both forms.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${KV_CAM_INPUT}" text)
  # Archive lines end in CR LF whatever line ends the checkout has.
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  string(REGEX REPLACE "[\r\n]+$" "" text "${text}")
  string(LENGTH "${text}" length)
  math(EXPR size "${length} + 100")
  set(header "${size}")
  string(LENGTH "${header}" digits)
  while(digits LESS 8)
    set(header "0${header}")
    math(EXPR digits "${digits} + 1")
  endwhile()
  file(WRITE "${KV_CAM_STORED}.tmp" "${header}\r\n${text}")
  file(RENAME "${KV_CAM_STORED}.tmp" "${KV_CAM_STORED}")

  find_program(KV_GZIP gzip)
  if(KV_GZIP)
    # -n: no name and no time stamp, so every build makes the same image.
    execute_process(COMMAND "${KV_GZIP}" -9 -n -c "${KV_CAM_STORED}"
                    OUTPUT_FILE "${KV_CAM_IMAGE}.tmp" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "gzip failed on ${KV_CAM_STORED}")
    endif()
    file(RENAME "${KV_CAM_IMAGE}.tmp" "${KV_CAM_IMAGE}")
  else()
    file(ARCHIVE_CREATE OUTPUT "${KV_CAM_IMAGE}" PATHS "${KV_CAM_STORED}" FORMAT raw
         COMPRESSION GZip COMPRESSION_LEVEL 9)
  endif()
  return()
endif()

set(KV_CAMERA_DATABASE_SOURCE ${CMAKE_SOURCE_DIR}/data/kvvix716.cam)
set(KV_CAMERA_DATABASE ${CMAKE_BINARY_DIR}/data/kvvix716.cam)
set(KV_CAMERA_DATABASE_IMAGE ${CMAKE_BINARY_DIR}/data/kvvix716.cam.gz)

add_custom_command(OUTPUT ${KV_CAMERA_DATABASE} ${KV_CAMERA_DATABASE_IMAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/data
  COMMAND ${CMAKE_COMMAND} -DKV_CAM_INPUT=${KV_CAMERA_DATABASE_SOURCE}
          -DKV_CAM_STORED=${KV_CAMERA_DATABASE} -DKV_CAM_IMAGE=${KV_CAMERA_DATABASE_IMAGE}
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${KV_CAMERA_DATABASE_SOURCE} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Making the camera database kvvix716.cam"
  VERBATIM)

kv_embed_file(kvcore ${KV_CAMERA_DATABASE_IMAGE} kBuiltinCameraDatabase)
install(FILES ${KV_CAMERA_DATABASE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
