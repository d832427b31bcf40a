# SPDX-License-Identifier: MIT
# Removes the files that the last `cmake --install` of the build tree made, as
# install_manifest.txt lists them. The list does not hold the DESTDIR of a staged
# installation: give the same DESTDIR to the uninstall. A listed file is removed only
# when install_identity.txt records it at that very place (DESTDIR included) and its
# contents are still the ones recorded; any other file of that name (the system's own
# program, after a staged installation, or a file changed since) is left alone and
# reported. An info manual's entries leave the directory file beside it. Directories, and
# that directory file, are left, since others may share them.
# Run as a script:
#   cmake -DMANIFEST=<build>/install_manifest.txt -DIDENTITY=<build>/install_identity.txt
#         -P basalt_uninstall.cmake

if(NOT MANIFEST OR NOT IDENTITY)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=FILE -DIDENTITY=FILE -P basalt_uninstall.cmake")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from this tree")
endif()
if(NOT EXISTS "${IDENTITY}")
  message(FATAL_ERROR "${IDENTITY} does not exist: this tree's installation recorded no identities, "
    "so nothing is removed")
endif()

# An unbalanced "[" (the program [) would stop a CMake list from splitting at the
# separators after it: the brackets are kept out of the lists and put back per name.
function(basalt_lines file result)
  file(READ "${file}" text)
  string(REPLACE "[" "<open-bracket>" text "${text}")
  string(REPLACE "]" "<close-bracket>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${result} "${lines}" PARENT_SCOPE)
endfunction()
function(basalt_unescape var)
  string(REPLACE "<open-bracket>" "[" value "${${var}}")
  string(REPLACE "<close-bracket>" "]" value "${value}")
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# "SHA256 PLACE" per line: the recorded contents of each place, by a key made from it.
basalt_lines("${IDENTITY}" records)
foreach(record IN LISTS records)
  if(record MATCHES "^([0-9a-f]+) (.+)$")
    set(place "${CMAKE_MATCH_2}")
    basalt_unescape(place)
    string(MD5 key "${place}")
    set("recorded_${key}" "${CMAKE_MATCH_1}")
  endif()
endforeach()

basalt_lines("${MANIFEST}" files)
set(failed "")
foreach(file IN LISTS files)
  if(file STREQUAL "")
    continue()
  endif()
  basalt_unescape(file)
  set(file "$ENV{DESTDIR}${file}")
  string(MD5 key "${file}")
  if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
    message(STATUS "Already gone: ${file}")
    continue()
  endif()
  if(NOT DEFINED "recorded_${key}")
    message(STATUS "Left alone: ${file} (this tree installed no file there; a staged installation needs its DESTDIR)")
    continue()
  endif()
  set(sum "")
  if(NOT IS_SYMLINK "${file}" AND NOT IS_DIRECTORY "${file}")
    file(SHA256 "${file}" sum)
  endif()
  if(NOT sum STREQUAL "${recorded_${key}}")
    message(STATUS "Left alone: ${file} (not the file this tree installed there)")
    continue()
  endif()
  # An info manual leaves the directory file of its directory first: its entries go with it.
  get_filename_component(dir "${file}" DIRECTORY)
  if(file MATCHES "\\.info$" AND EXISTS "${dir}/dir")
    find_program(INSTALL_INFO install-info)
    if(INSTALL_INFO)
      execute_process(COMMAND "${INSTALL_INFO}" --delete "--info-dir=${dir}" "${file}" OUTPUT_QUIET ERROR_QUIET)
    endif()
  endif()
  message(STATUS "Removing ${file}")
  file(REMOVE "${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    string(APPEND failed "\n  ${file}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "cannot remove:${failed}")
endif()
