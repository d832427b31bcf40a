# SPDX-License-Identifier: MIT
# The fuzz targets' corpora, replayed in every build by a plain driver (replay_main.cpp)
# that feeds each checked-in input to the same LLVMFuzzerTestOneInput the fuzzer runs.
# Needs no clang and no libFuzzer. Included from tests/CMakeLists.txt.

set(BASALT_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(BASALT_FUZZ_TARGETS modespec quote integers scan_option test_eval backup transfer option_numbers copy_regular)
# Targets that run test's evaluator in-process: exit() must come back to the harness.
set(BASALT_FUZZ_EXIT_WRAPPED integers test_eval)
# Targets whose code under test reaches the permission step, which calls libacl.
set(BASALT_FUZZ_WITH_ACL transfer copy_regular)

foreach(name ${BASALT_FUZZ_TARGETS})
  add_executable(fuzz_replay_${name} ${BASALT_FUZZ_DIR}/fuzz_${name}.cpp ${BASALT_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(fuzz_replay_${name} PRIVATE basalt_support)
  if(name IN_LIST BASALT_FUZZ_WITH_ACL)
    target_link_libraries(fuzz_replay_${name} PRIVATE ${ACL_LIBRARY})
  endif()
  if(name IN_LIST BASALT_FUZZ_EXIT_WRAPPED)
    target_link_options(fuzz_replay_${name} PRIVATE -Wl,--wrap=exit)
  endif()
  add_test(NAME fuzz.replay.${name} COMMAND fuzz_replay_${name} ${BASALT_FUZZ_DIR}/corpus/${name})
  set_tests_properties(fuzz.replay.${name} PROPERTIES TIMEOUT 300)
endforeach()
