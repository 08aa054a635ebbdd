# The one place that chooses the platform: which implementation of each sys/ seam is compiled,
# and the system libraries they need. Everything outside src/sys/<implementation>/ is portable
# and listed in Sources.cmake.
#
# Sets TIDEWELL_PLATFORM_SOURCES (relative to src/) and TIDEWELL_PLATFORM_LIBRARIES (targets to
# link the library against), and TIDEWELL_PLATFORM_FOLDERS (the implementation folders, which
# alone may include an operating system's or libcurl's headers).

# Windows also sets TIDEWELL_PLATFORM_COMPLETE: whether every seam has its implementation, so
# that the program itself (tidewell.exe) can be linked.
if(WIN32)
  # Windows (the cross build: cmake/toolchain-mingw-w64.cmake, cmake/WindowsDeps.cmake), one
  # implementation file per seam in sys/win32/. A seam's file moves from the second list to the
  # first when it is written; until the second list is empty the library holds the portable
  # code and what is written, and tidewell.exe is not linked (the unit tests of portable code
  # are; tests/CMakeLists.txt says which tests wait on which seam).
  set(TIDEWELL_PLATFORM_FOLDERS sys/win32)
  set(TIDEWELL_PLATFORM_SOURCES
    # the console: the console API (key input, echo off, width, colours), pipes and files
    sys/win32/console.cpp
    # the HTTP transport on WinHTTP, and its own check of a CA file
    sys/win32/http.cpp
    sys/win32/http_trust.cpp
    # files: the working directory as an open folder handle, nothing below it opened through a
    # reparse point, atomic replace, owner-only DACLs, "yours alone" by owner and DACL
    sys/win32/files.cpp
    # the environment: GetEnvironmentVariableW/SetEnvironmentVariableW, an empty value kept set
    sys/win32/environment.cpp
    # the credential store: Credential Manager (CredReadW/CredWriteW, generic credentials)
    sys/win32/keyring.cpp
    # the clock's local date (localtime_s) and pauses
    sys/win32/clock.cpp
    # Ctrl-C: SetConsoleCtrlHandler into the cancellation seam, STATUS_CONTROL_C_EXIT
    sys/win32/cancel.cpp
    # the process's guard: no crash dump of a process holding secrets
    sys/win32/process.cpp
  )
  set(TIDEWELL_WINDOWS_SOURCES_TO_COME
  )
  if(TIDEWELL_WINDOWS_SOURCES_TO_COME)
    set(TIDEWELL_PLATFORM_COMPLETE FALSE)
  else()
    set(TIDEWELL_PLATFORM_COMPLETE TRUE)
  endif()
  # zlib's static archive: its import library (libz.dll.a) would need zlib1.dll beside the .exe.
  set(ZLIB_USE_STATIC_LIBS ON)
  find_package(ZLIB REQUIRED)
  # asio's sockets (ws2_32, mswsock); WinHTTP and certificate chains (winhttp, crypt32);
  # Credential Manager and security descriptors (advapi32); random bytes (bcrypt); files opened
  # relative to a folder's handle (ntdll).
  set(TIDEWELL_PLATFORM_LIBRARIES ZLIB::ZLIB ws2_32 mswsock winhttp crypt32 advapi32 bcrypt ntdll)
  return()
endif()

find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

set(TIDEWELL_PLATFORM_FOLDERS sys/posix sys/linux sys/curl)
set(TIDEWELL_PLATFORM_SOURCES
  # POSIX: files, the console, interrupts and signals, the clock's local date and pauses, the
  # environment, core dumps
  sys/posix/clock.cpp
  sys/posix/environment.cpp
  sys/posix/files.cpp
  sys/posix/cancel.cpp
  sys/posix/console.cpp
  sys/posix/process.cpp
  sys/posix/signals.cpp
  # Linux: the Secret Service credential store
  sys/linux/keyring.cpp
  # libcurl: the HTTP transport
  sys/curl/http.cpp
  sys/curl/http_multi.cpp
  sys/curl/http_trust.cpp
)
set(TIDEWELL_PLATFORM_LIBRARIES CURL::libcurl ZLIB::ZLIB PkgConfig::LIBSECRET)
