# SPDX-License-Identifier: MIT
# Cross build for 32-bit ARM with hardware floating point (Debian's armhf), run under
# qemu-arm: see basalt_cross.cmake.
set(basalt_cross_triple arm-linux-gnueabihf)
set(basalt_cross_processor arm)
set(basalt_cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/basalt_cross.cmake)
