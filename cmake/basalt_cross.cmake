# SPDX-License-Identifier: MIT
# The part the cross-build toolchain files share (armhf.cmake, s390x.cmake; each sets
# basalt_cross_triple, basalt_cross_processor and basalt_cross_qemu, then includes this):
# Debian's cross compilers for the triple, and qemu-user, when it is there, as the
# emulator that runs the target's programs: help2man's run of install, the listing of
# the test cases, ctest and the programs the tests start.
#
# The target's libraries (libacl, GoogleTest) come from BASALT_TARGET_ROOT, a tree that
# the target's packages were unpacked into, or else from the multiarch directories of
# packages installed for the target. The root is the emulated program's view of the
# system: a file there is found before the build machine's of the same name, so its C
# library, its character set modules and its locales (made for the target's byte
# order) are the ones the program loads. scripts/check makes one, so that the machine
# needs no foreign packages installed.
#
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake [-DBASALT_TARGET_ROOT=DIR] ...

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${basalt_cross_processor})
set(CMAKE_C_COMPILER ${basalt_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${basalt_cross_triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${basalt_cross_triple})

# The projects of CMake's compiler checks read this file again: they need the root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BASALT_TARGET_ROOT)
if(BASALT_TARGET_ROOT)
  set(CMAKE_FIND_ROOT_PATH ${BASALT_TARGET_ROOT})
  set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${BASALT_TARGET_ROOT}/usr/include)
  set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${BASALT_TARGET_ROOT}/usr/include)
else()
  set(CMAKE_FIND_ROOT_PATH /)
endif()
# Libraries, headers and CMake packages of the target only; programs are the build
# machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The target finds its libraries where its own system keeps them: no run path to the
# root in the programs.
set(CMAKE_SKIP_RPATH ON)

find_program(BASALT_QEMU ${basalt_cross_qemu})
if(BASALT_QEMU AND BASALT_TARGET_ROOT)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BASALT_QEMU} -L ${BASALT_TARGET_ROOT})
elseif(BASALT_QEMU)
  # The cross compiler's own C library, where multiarch packages have none installed.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BASALT_QEMU} -L /usr/${basalt_cross_triple})
endif()
