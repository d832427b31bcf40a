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
file(STRINGS "${MANIFEST}" files)
set(failed "")
foreach(file IN LISTS files)
  set(file "$ENV{DESTDIR}${file}")
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      list(APPEND failed "${file}")
    endif()
  else()
    message(STATUS "Already gone: ${file}")
  endif()
endforeach()
if(failed)
  string(REPLACE ";" "\n  " failed "${failed}")
  message(FATAL_ERROR "cannot remove:\n  ${failed}")
endif()
