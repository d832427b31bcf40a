# SPDX-License-Identifier: MIT
# Removes every file that install_manifest.txt lists: what the last `cmake --install` of
# the build tree installed. The list does not hold the DESTDIR of a staged installation:
# give the same DESTDIR to the uninstall. Directories are left, since others may share
# them.
# Run as a script: cmake -DMANIFEST=<build>/install_manifest.txt -P basalt_uninstall.cmake

if(NOT MANIFEST)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=FILE -P basalt_uninstall.cmake")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from this tree")
endif()
# An unbalanced "[" (the program [) would stop a CMake list from splitting at the
# separators after it: the brackets are kept out of the list and put back per name.
file(READ "${MANIFEST}" manifest)
string(REPLACE "[" "<open-bracket>" manifest "${manifest}")
string(REPLACE "]" "<close-bracket>" manifest "${manifest}")
string(REPLACE "\n" ";" files "${manifest}")
set(failed "")
foreach(file IN LISTS files)
  if(file STREQUAL "")
    continue()
  endif()
  string(REPLACE "<open-bracket>" "[" file "${file}")
  string(REPLACE "<close-bracket>" "]" file "${file}")
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      string(APPEND failed "\n  ${file}")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "cannot remove:${failed}")
endif()
