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
  # GoogleTest and the standard headers most tests use, parsed once per test binary.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <chrono> <cstdint> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <string> <thread> <vector>)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VELMORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};VELMORA_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# velmora_fuzzer(<name> SOURCES <files...> INSTRUMENT <library targets...> [CORPUS <dir>])
# Built only with clang. The libraries named under INSTRUMENT are compiled into the fuzzer
# again with coverage and sanitizers (their source lists hold absolute paths), so the
# ordinary build stays uninstrumented. ctest runs it for VELMORA_FUZZ_SECONDS.
function(velmora_fuzzer name)
  if(NOT VELMORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;INSTRUMENT" ${ARGN})
  set(sources ${F_SOURCES})
  set(includes "")
  set(links "")
  foreach(lib IN LISTS F_INSTRUMENT)
    get_target_property(lib_sources ${lib} SOURCES)
    get_target_property(lib_includes ${lib} INCLUDE_DIRECTORIES)
    get_target_property(lib_links ${lib} LINK_LIBRARIES)
    list(APPEND sources ${lib_sources})
    list(APPEND includes ${lib_includes})
    if(lib_links)
      list(APPEND links ${lib_links})
    endif()
  endforeach()
  list(REMOVE_ITEM links ${F_INSTRUMENT})
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${includes})
  # -O1 with line tables, as libFuzzer's own builds: a crash it finds is reported with lines.
  target_compile_options(${name} PRIVATE -O1 -gline-tables-only -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${links})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      $<TARGET_FILE:${name}> -max_total_time=${VELMORA_FUZZ_SECONDS} -max_len=4096 -timeout=10
      -print_final_stats=1 ${work} ${F_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
  file(MAKE_DIRECTORY ${work})
endfunction()
