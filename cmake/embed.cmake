# kv_embed_file(<target> <file> <symbol>)
#
# Builds <file> into <target> as the C++ definitions
#   extern const unsigned char <symbol>[];
#   extern const size_t <symbol>Size;
# through a generated source that is remade whenever the file changes. Call it from the
# directory that defines <target>, so that the generating rule belongs to it.
#
# This file is also the generator: run with -P it writes the source.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${KV_EMBED_INPUT}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  if(size EQUAL 0)
    set(body "0")
  else()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
    # Sixteen bytes a line keeps compilers and editors at ease.
    string(REPEAT "0x..," 16 line)
    string(REGEX REPLACE "(${line})" "\\1\n" body "${body}")
  endif()
  get_filename_component(name "${KV_EMBED_INPUT}" NAME)
  file(WRITE "${KV_EMBED_OUTPUT}.tmp"
    "// Generated from ${name} by cmake/embed.cmake; do not edit.\n"
    "#include <cstddef>\n\n"
    "extern const unsigned char ${KV_EMBED_SYMBOL}[];\n"
    "extern const size_t ${KV_EMBED_SYMBOL}Size;\n\n"
    "const unsigned char ${KV_EMBED_SYMBOL}[] = {\n${body}\n};\n"
    "const size_t ${KV_EMBED_SYMBOL}Size = ${size};\n")
  file(RENAME "${KV_EMBED_OUTPUT}.tmp" "${KV_EMBED_OUTPUT}")
  return()
endif()

set(KV_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(kv_embed_file target file symbol)
  set(out ${CMAKE_BINARY_DIR}/embed/${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DKV_EMBED_INPUT=${file} -DKV_EMBED_OUTPUT=${out}
            -DKV_EMBED_SYMBOL=${symbol} -P ${KV_EMBED_SCRIPT}
    DEPENDS ${file} ${KV_EMBED_SCRIPT}
    COMMENT "Embedding ${file} as ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
