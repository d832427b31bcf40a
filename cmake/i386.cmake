# SPDX-License-Identifier: MIT
# An i386 build on an x86-64 machine: the native compilers with -m32, the i386 libraries
# of a multiarch system (libacl1-dev:i386, libgtest-dev:i386 and libgmock-dev:i386 beside
# the 32-bit C++ runtime, lib32stdc++-12-dev). The machine runs the programs itself, so
# this is not a cross build: tests and manual pages run the built programs as they are.
#
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# The tests' fault shim is built for the machine's own programs too (the shells and
# tools that some cases run between the test and our program inherit the preload).
set(BASALT_SHIM_COMPANION_ARCHITECTURE x86_64-linux-gnu)
set(BASALT_SHIM_COMPANION_FLAGS -m64)
