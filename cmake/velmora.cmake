# velmora_tests(<name> SOURCES <files...> LIBS <targets...>)
# One gtest binary per package; every test case becomes a ctest test.
function(velmora_tests name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} velmora_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    VELMORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELMORA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Tests that starve the process of descriptors skip themselves there: the sanitizers' own
  # readability probe needs a pipe, and without one it reports a sound object as broken.
  if(VELMORA_SANITIZE)
    target_compile_definitions(${name} PRIVATE VELMORA_SANITIZED=1)
  endif()
  # Test code runs once per check: optimising it would cost more build time than it saves.
  target_compile_options(${name} PRIVATE -O0)
  # GoogleTest and the standard headers most tests use, parsed once per test binary.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <chrono> <cstdint> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <string> <thread> <vector>)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELMORA_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# velmora_fuzzer(<name> SOURCES <files...> INSTRUMENT <library targets...> [CORPUS <dir>])
# Built only in a sanitized clang tree (VELMORA_FUZZ). The libraries named under INSTRUMENT get
# libFuzzer's coverage there, and the fuzzer links them as they are: nothing is compiled twice.
# ctest runs it for VELMORA_FUZZ_SECONDS.
function(velmora_fuzzer name)
  if(NOT VELMORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;INSTRUMENT" ${ARGN})
  foreach(lib IN LISTS F_INSTRUMENT)
    target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_INSTRUMENT})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      $<TARGET_FILE:${name}> -max_total_time=${VELMORA_FUZZ_SECONDS} -max_len=4096 -timeout=10
      -print_final_stats=1 ${work} ${F_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
  file(MAKE_DIRECTORY ${work})
endfunction()
