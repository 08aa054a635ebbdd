# The Windows packages (cmake/Windows.cmake): a zip of tidewell.exe, README.md and copyright.txt,
# and a per-user installer built by NSIS from packaging/windows/tidewell.nsi (makensis and zip,
# from Debian's packages nsis and zip; scripts/install-deps installs both).
#
#   tidewell_windows_package(<target> <program target> <output folder> <file stem>)
#
# adds the target <target> (part of the build's default target, so that the installer test finds
# the installer built; it takes a second or two), which writes <output folder>/<file stem>.zip and
# <output folder>/<file stem>-setup.exe with the program target's .exe installed as
# tidewell.exe. The build's own packages are made from `tidewell` (`make windows-package`); the
# installer test makes its own from a stand-in until tidewell.exe links (tests/CMakeLists.txt).

find_program(TIDEWELL_MAKENSIS makensis)
find_program(TIDEWELL_ZIP zip)

function(tidewell_windows_package target program output_folder stem)
  if(NOT TIDEWELL_MAKENSIS OR NOT TIDEWELL_ZIP)
    add_custom_target(${target}
      COMMAND ${CMAKE_COMMAND} -E echo "${target}: makensis and zip are needed (scripts/install-deps installs nsis and zip)"
      COMMAND ${CMAKE_COMMAND} -E false)
    return()
  endif()
  set(stage ${output_folder}/${stem})
  set(zip_file ${output_folder}/${stem}.zip)
  set(installer ${output_folder}/${stem}-setup.exe)
  set(script ${PROJECT_SOURCE_DIR}/packaging/windows/tidewell.nsi)
  # The packages carry the program without its debug information (a few MB rather than tens),
  # as the .deb does; the build's own tidewell.exe keeps it.
  if(CMAKE_STRIP)
    set(strip ${CMAKE_STRIP} --strip-debug)
  else()
    set(strip ${CMAKE_COMMAND} -E true)
  endif()
  # The files as a user meets them: the program under its own name, the licences as a .txt.
  # zip -X leaves out Unix owners and times beyond the file's own, -j the staging folder's name.
  add_custom_command(OUTPUT ${zip_file}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage} ${zip_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${program}> ${stage}/tidewell.exe
    COMMAND ${strip} ${stage}/tidewell.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/README.md ${stage}/README.md
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/copyright ${stage}/copyright.txt
    COMMAND ${TIDEWELL_ZIP} -q -X -j ${zip_file} ${stage}/tidewell.exe ${stage}/README.md ${stage}/copyright.txt
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
    COMMENT "Packing ${stem}.zip"
    VERBATIM)
  add_custom_command(OUTPUT ${installer}
    COMMAND ${TIDEWELL_MAKENSIS} -V2 -INPUTCHARSET UTF8
            -DVERSION=${PROJECT_VERSION}
            -DPROGRAM=${stage}/tidewell.exe
            -DREADME=${PROJECT_SOURCE_DIR}/README.md
            -DCOPYRIGHT=${PROJECT_SOURCE_DIR}/packaging/copyright
            -DOUTFILE=${installer}
            ${script}
    DEPENDS ${zip_file} ${script} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
    COMMENT "Building the installer ${stem}-setup.exe"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${zip_file} ${installer})
endfunction()
