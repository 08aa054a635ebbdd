# The libraries the program links against, found once and attached to a target by one function,
# so that the main build and the fuzz build cannot drift apart.

find_package(Threads REQUIRED)
if(WIN32)
  # Debian's header-only libraries through links, fmt and spdlog compiled here, zlib and
  # GoogleTest for mingw-w64: the same target names as below.
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDeps.cmake)
else()
  find_package(PkgConfig REQUIRED)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(fmt REQUIRED)
  find_package(spdlog REQUIRED)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/Platform.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Sources.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/TidewellBatches.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/TidewellTables.cmake)

# Compiles the program's sources (Sources.cmake and the platform's, Platform.cmake; not the
# entry, main.cpp) and the tables built from data files (TidewellTables.cmake) into the static
# library `target` (plus any extra sources given after it), with the include path, definitions
# and libraries the program needs. The sources are compiled in batches of eight (see
# TidewellBatches.cmake), the tables apart.
function(tidewell_core_library target root)
  get_filename_component(root ${root} ABSOLUTE)
  set(sources ${TIDEWELL_PORTABLE_SOURCES} ${TIDEWELL_PLATFORM_SOURCES})
  list(TRANSFORM sources PREPEND ${root}/src/)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${root}/src)
  set(batch_size 8)
  if(WIN32 AND NOT TIDEWELL_PLATFORM_COMPLETE)
    # Until every seam has its Windows implementation (Platform.cmake) the unit tests take from
    # the library only the files they use: a batch would bring in its other files' calls into a
    # seam not yet written.
    set(batch_size 1)
  endif()
  tidewell_batched_sources(${target} ${root} ${batch_size} ${sources})
  tidewell_table_sources(${target} ${root})
  target_compile_definitions(${target} PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
  target_link_libraries(${target} PUBLIC
    nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt Threads::Threads ${TIDEWELL_PLATFORM_LIBRARIES})
endfunction()

# ccache as the compiler launcher when it is installed. Paths are hashed relative to the source
# folder, so another checkout of the project on the same machine reuses the same objects.
get_filename_component(TIDEWELL_PROJECT_ROOT ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
find_program(TIDEWELL_CCACHE ccache)
if(TIDEWELL_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${TIDEWELL_PROJECT_ROOT} CCACHE_NOHASHDIR=1 ${TIDEWELL_CCACHE})
endif()
