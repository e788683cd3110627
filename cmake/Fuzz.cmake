# rh_fuzz_target(<name> DEPS <targets...>)
#
# One libFuzzer target: tests/fuzz/<name>_fuzz.cpp defines LLVMFuzzerTestOneInput and
# tests/fuzz/corpus/<name>/ holds its seeds. In the fuzzing build (REELHARBOR_SANITIZE
# "fuzzer", made by `./dev fuzz` with clang) it becomes the fuzzer <name>_fuzz. In every
# other build it becomes a program that runs each file of the corpus once through the
# same function, registered as the test fuzz_<name>, so a case once found stays fixed.
function(rh_fuzz_target name)
  cmake_parse_arguments(RH "" "" "DEPS" ${ARGN})
  set(source ${CMAKE_CURRENT_SOURCE_DIR}/${name}_fuzz.cpp)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(REELHARBOR_SANITIZE STREQUAL "fuzzer")
    add_executable(${name}_fuzz ${source})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name}_fuzz ${source} ${CMAKE_CURRENT_SOURCE_DIR}/replay_main.cpp)
    add_test(NAME fuzz_${name} COMMAND ${name}_fuzz ${corpus})
    set_tests_properties(fuzz_${name} PROPERTIES LABELS unit)
  endif()
  target_link_libraries(${name}_fuzz PRIVATE ${RH_DEPS})
endfunction()
