# The tables the program holds from data files, written as C++ sources by CMake scripts
# (cmake/tables/) at build time: the Encoding Standard's indexes (data/whatwg-encoding/) and the
# public suffix list (Debian's package publicsuffix). Each is written once, and again only when
# its data or its script changes; being large arrays, they are compiled apart from the batches.

set(TIDEWELL_PUBLIC_SUFFIX_LIST /usr/share/publicsuffix/public_suffix_list.dat CACHE FILEPATH
    "The public suffix list compiled into the program (Debian's package publicsuffix)")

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

  add_custom_command(
    OUTPUT ${out}/public_suffix_list.cpp
    COMMAND ${CMAKE_COMMAND} -DLIST=${TIDEWELL_PUBLIC_SUFFIX_LIST} -DOUTPUT=${out}/public_suffix_list.cpp
            -P ${root}/cmake/tables/public_suffix_list.cmake
    DEPENDS ${root}/cmake/tables/public_suffix_list.cmake ${TIDEWELL_PUBLIC_SUFFIX_LIST}
    COMMENT "Writing the public suffix list as C++"
    VERBATIM)

  target_sources(${target} PRIVATE ${out}/encoding_indexes.cpp ${out}/public_suffix_list.cpp)
endfunction()
