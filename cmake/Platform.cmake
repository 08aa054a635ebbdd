# The one place that chooses the platform: which implementation of each sys/ seam is compiled,
# and the system libraries they need. Everything outside src/sys/<implementation>/ is portable
# and listed in Sources.cmake.
#
# Sets TIDEWELL_PLATFORM_SOURCES (relative to src/) and TIDEWELL_PLATFORM_LIBRARIES (targets to
# link the library against), and TIDEWELL_PLATFORM_FOLDERS (the implementation folders, which
# alone may include an operating system's or libcurl's headers).

if(WIN32)
  message(FATAL_ERROR "The Windows implementations of the sys/ seams are not written yet")
endif()

find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBPSL REQUIRED IMPORTED_TARGET libpsl)

set(TIDEWELL_PLATFORM_FOLDERS sys/posix sys/linux sys/curl)
set(TIDEWELL_PLATFORM_SOURCES
  # POSIX: files, the console, interrupts and signals, the clock's local date and pauses, character sets,
  # the environment, core dumps
  sys/posix/charset_iconv.cpp
  sys/posix/clock.cpp
  sys/posix/environment.cpp
  sys/posix/files.cpp
  sys/posix/cancel.cpp
  sys/posix/console.cpp
  sys/posix/process.cpp
  sys/posix/signals.cpp
  # Linux: the Secret Service credential store, the public suffix list from libpsl
  sys/linux/keyring.cpp
  sys/linux/public_suffix_libpsl.cpp
  # libcurl: the HTTP transport
  sys/curl/http.cpp
  sys/curl/http_multi.cpp
  sys/curl/http_trust.cpp
)
set(TIDEWELL_PLATFORM_LIBRARIES CURL::libcurl ZLIB::ZLIB PkgConfig::LIBSECRET PkgConfig::LIBPSL)
