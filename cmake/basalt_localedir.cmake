# The catalogue directory compiled into both programs (BASALT_LOCALEDIR).
# An explicit -DBASALT_LOCALEDIR=DIR wins. Otherwise a tree configured for an install
# prefix of its own looks in that prefix's locale directory, so that an installed copy
# finds the catalogues installed beside it; a default configuration looks in the
# system's directory, /usr/share/locale.

# CMake says only on the first run that it chose the prefix itself: remember its choice,
# so that a later -DCMAKE_INSTALL_PREFIX=... is still seen as given.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(BASALT_DEFAULT_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE INTERNAL
    "the install prefix CMake chose when none was given")
endif()

if(NOT BASALT_LOCALEDIR STREQUAL "")
  # Given by the user: kept as it is.
elseif(DEFINED BASALT_DEFAULT_INSTALL_PREFIX
       AND CMAKE_INSTALL_PREFIX STREQUAL BASALT_DEFAULT_INSTALL_PREFIX)
  set(BASALT_LOCALEDIR "/usr/share/locale")
else()
  set(BASALT_LOCALEDIR "${CMAKE_INSTALL_FULL_LOCALEDIR}")
endif()
message(STATUS "Message catalogues are looked up in ${BASALT_LOCALEDIR}")
