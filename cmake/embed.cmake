# Turns a binary file into a C++ source at build time, so the program carries its
# assets and never reads them from disk.
#   kestrune_embed(TARGET target FILE path SYMBOL name)
# declares: extern const unsigned char name[]; extern const std::size_t name_size;
set(KESTRUNE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(kestrune_embed)
  cmake_parse_arguments(E "" "TARGET;FILE;SYMBOL" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${E_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${E_FILE} -DOUTPUT=${out} -DSYMBOL=${E_SYMBOL} -P ${KESTRUNE_EMBED_SCRIPT}
    DEPENDS ${E_FILE} ${KESTRUNE_EMBED_SCRIPT}
    COMMENT "Embedding ${E_FILE}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
endfunction()
