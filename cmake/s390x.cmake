# SPDX-License-Identifier: MIT
# Cross build for 64-bit IBM Z (Debian's s390x), big-endian, run under qemu-s390x: see
# basalt_cross.cmake.
set(basalt_cross_triple s390x-linux-gnu)
set(basalt_cross_processor s390x)
set(basalt_cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/basalt_cross.cmake)
