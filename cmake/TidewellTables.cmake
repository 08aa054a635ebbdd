# The tables the program holds from data files, written as C++ sources by CMake scripts
# (cmake/tables/) at build time: the Encoding Standard's indexes (data/whatwg-encoding/). Each is written once, and again only when
# its data or its script changes; being large arrays, they are compiled apart from the batches.

# Adds the generated table sources to `target`, the program's library, with `root` the project
# root. The sources go to <current binary dir>/generated/<target>/lib/.
function(tidewell_table_sources target root)
  get_filename_component(root ${root} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/${target}/lib)
  file(MAKE_DIRECTORY ${out})

  file(GLOB indexes CONFIGURE_DEPENDS ${root}/data/whatwg-encoding/index-*.txt)
  add_custom_command(
    OUTPUT ${out}/encoding_indexes.cpp
    COMMAND ${CMAKE_COMMAND} -DINDEXES=${root}/data/whatwg-encoding -DOUTPUT=${out}/encoding_indexes.cpp
            -P ${root}/cmake/tables/encoding_indexes.cmake
    DEPENDS ${root}/cmake/tables/encoding_indexes.cmake ${indexes}
    COMMENT "Writing the Encoding Standard's indexes as C++"
    VERBATIM)

  target_sources(${target} PRIVATE ${out}/encoding_indexes.cpp)
endfunction()
