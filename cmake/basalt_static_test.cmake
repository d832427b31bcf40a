# SPDX-License-Identifier: MIT
# -DBASALT_STATIC_TEST=ON links test statically, as a static position-independent
# executable so that address randomisation stays. It starts faster than any dynamically
# linked program (no loader, no shared libraries to map), which matters to scripts that
# run it millions of times. Off by default: a distribution wants the shared C library, so
# that its security updates reach every program without a rebuild.
option(BASALT_STATIC_TEST "Link test statically (static-pie)" OFF)
if(BASALT_STATIC_TEST AND TARGET test_program)
  if(BASALT_SANITIZE)
    message(FATAL_ERROR "BASALT_STATIC_TEST cannot be combined with BASALT_SANITIZE")
  endif()
  set_target_properties(basalt_support PROPERTIES POSITION_INDEPENDENT_CODE ON)
  # The bracketed form of test, where the build has it, is linked the same way.
  foreach(program test_program bracket_program)
    if(TARGET ${program})
      set_target_properties(${program} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      # -static-pie links everything statically; given next to it, the compiler driver's
      # -static-libstdc++ / -static-libgcc turn the result back into a dynamic program.
      get_target_property(basalt_program_libs ${program} LINK_LIBRARIES)
      list(REMOVE_ITEM basalt_program_libs -static-libstdc++ -static-libgcc)
      set_property(TARGET ${program} PROPERTY LINK_LIBRARIES ${basalt_program_libs})
      target_link_options(${program} PRIVATE -static-pie)
    endif()
  endforeach()
  message(WARNING
    "BASALT_STATIC_TEST: test is linked statically with this C library. What it gives up:\n"
    "  - security and other fixes of the C library reach test only through a rebuild;\n"
    "  - in a locale whose character set is not UTF-8, translated messages are converted\n"
    "    by the C library's shared converter modules, which must come from the very C\n"
    "    library version test was linked with, and which bring the shared C library into\n"
    "    the process; characters that the character set lacks are then replaced by the\n"
    "    generic rules, not by the locale's own (German quotation marks become ,, and \"\n"
    "    instead of >> and <<). UTF-8 locales and the C locale need no conversion and are\n"
    "    unaffected.")
endif()
