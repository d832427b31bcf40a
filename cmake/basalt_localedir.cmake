# SPDX-License-Identifier: MIT
# The catalogue directory compiled into both programs (BASALT_LOCALEDIR).
# An explicit -DBASALT_LOCALEDIR=DIR wins. Otherwise the programs look where the install
# rules put the catalogues: the install prefix's locale directory, /usr/local/share/locale
# for the default prefix and /usr/share/locale for a package built with the prefix /usr.
# The directory is fixed when the tree is configured: an installation moved elsewhere
# later (cmake --install --prefix OTHER) keeps looking in the configured one.

if(BASALT_LOCALEDIR STREQUAL "")
  set(BASALT_LOCALEDIR "${CMAKE_INSTALL_FULL_LOCALEDIR}")
endif()
message(STATUS "Message catalogues are looked up in ${BASALT_LOCALEDIR}")
