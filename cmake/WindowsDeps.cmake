# The libraries of the Windows cross build (cmake/toolchain-mingw-w64.cmake), under the target
# names the Linux build finds them by, so that everything after this file is the same on both:
# - nlohmann_json::nlohmann_json, and the include folder of every header-only library: a folder
#   of this build holding only links to Debian's headers (nlohmann, asio, spdlog, fmt, Boost).
#   Never all of /usr/include: a Linux header found there would hide what Windows lacks.
# - fmt::fmt and spdlog::spdlog: each compiled once here (cmake/windows/fmt.cpp, spdlog.cpp)
#   from the same headers, rather than in every file that logs;
# - GTest::gtest, GTest::gmock, GTest::gtest_main from Debian's GoogleTest sources
#   (/usr/src/googletest), built with this toolchain.

set(TIDEWELL_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${TIDEWELL_WINDOWS_HEADERS})
foreach(name nlohmann asio asio.hpp spdlog fmt boost)
  if(NOT EXISTS /usr/include/${name})
    message(FATAL_ERROR "/usr/include/${name} is missing (scripts/install-deps installs it)")
  endif()
  file(CREATE_LINK /usr/include/${name} ${TIDEWELL_WINDOWS_HEADERS}/${name} SYMBOLIC)
endforeach()

add_library(tidewell_windows_headers INTERFACE)
target_include_directories(tidewell_windows_headers SYSTEM INTERFACE ${TIDEWELL_WINDOWS_HEADERS})
# Boost.URL and Boost.JSON are used header-only; no auto-linking (a Microsoft compiler's).
target_compile_definitions(tidewell_windows_headers INTERFACE BOOST_URL_NO_LIB BOOST_JSON_NO_LIB)
add_library(nlohmann_json::nlohmann_json ALIAS tidewell_windows_headers)

add_library(tidewell_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/fmt.cpp)
target_link_libraries(tidewell_fmt PUBLIC tidewell_windows_headers)
add_library(fmt::fmt ALIAS tidewell_fmt)

add_library(tidewell_spdlog STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/spdlog.cpp)
# Debian's spdlog takes fmt from outside (its tweakme.h says so); SPDLOG_COMPILED_LIB keeps the
# headers from compiling spdlog's bodies again in every file that includes them.
target_compile_definitions(tidewell_spdlog PUBLIC SPDLOG_COMPILED_LIB SPDLOG_FMT_EXTERNAL)
target_link_libraries(tidewell_spdlog PUBLIC tidewell_fmt Threads::Threads)
add_library(spdlog::spdlog ALIAS tidewell_spdlog)

if(TIDEWELL_BUILD_TESTS)
  set(TIDEWELL_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian: googletest)")
  if(NOT EXISTS ${TIDEWELL_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${TIDEWELL_GOOGLETEST_SOURCE} (scripts/install-deps installs googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${TIDEWELL_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest's own build names its targets GTest::gtest, GTest::gmock, GTest::gtest_main.
endif()
