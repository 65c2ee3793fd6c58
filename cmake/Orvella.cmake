# Helper functions: a deliverable, a program, a test, a benchmark or a fuzz
# target is declared in a few lines.

set(ORVL_WARNINGS -Wall -Wextra)

if(ORVL_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ORVL_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Aggregate targets built by the tsan and fuzz presets.
add_custom_target(orvl_tsan_tests)
add_custom_target(orvl_fuzz_targets)

# Adds every child folder of AREA that holds a CMakeLists.txt.
function(orvl_add_deliverables area)
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${area})
    return()
  endif()
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/${area}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The subsystem folder (parent of the deliverable folder) is the include root,
# so sources write #include "osglue/osglue.h".
function(_orvl_common target)
  get_filename_component(area ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  target_compile_options(${target} PRIVATE ${ORVL_WARNINGS})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${area}>)
endfunction()

# orvl_library(NAME SOURCES ... [LINKS ...] [PRIVATE_LINKS ...] [STATIC])
function(orvl_library name)
  cmake_parse_arguments(A "STATIC" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  if(A_STATIC)
    add_library(${name} STATIC ${A_SOURCES})
  else()
    add_library(${name} SHARED ${A_SOURCES})
  endif()
  _orvl_common(${name})
  target_link_libraries(${name} PUBLIC ${A_LINKS} PRIVATE ${A_PRIVATE_LINKS})
endfunction()

# orvl_program(NAME SOURCES ... [LINKS ...])
function(orvl_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _orvl_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LINKS})
endfunction()

# orvl_test(NAME SOURCES ... [LINKS ...] [LABELS ...] [ENV K=V ...] [TSAN] [DBUS])
# A GoogleTest program; every test case becomes one CTest test. TSAN adds it to
# the ThreadSanitizer run; DBUS runs it under its own session bus.
function(orvl_test name)
  if(NOT ORVL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "TSAN;DBUS" "" "SOURCES;LINKS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _orvl_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LINKS} orvl_testsupport GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ORVL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             ORVL_BINARY_DIR="${CMAKE_BINARY_DIR}"
                                             ORVL_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  set(labels ${A_LABELS})
  if(A_TSAN)
    list(APPEND labels tsan)
    add_dependencies(orvl_tsan_tests ${name})
  endif()
  if(ORVL_SANITIZER STREQUAL "thread" AND NOT A_TSAN)
    return()
  endif()
  if(A_DBUS)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR dbus-run-session --)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "${name}." PROPERTIES TIMEOUT 300)
  # gtest_discover_tests flattens list-valued properties, so labels and the
  # environment are applied to the discovered tests by a file of our own.
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake CONTENT
"foreach(t IN LISTS ${name}_TESTS)
  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\" ENVIRONMENT \"${A_ENV}\")
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
               ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake)
endfunction()

# orvl_bench(NAME SOURCES ... [LINKS ...] [TEST_ARGS ...]): a Google Benchmark
# program, also run once briefly by CTest (label bench) so it cannot rot;
# TEST_ARGS are added to that brief run only (e.g. a smaller corpus).
function(orvl_bench name)
  if(NOT ORVL_BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS;TEST_ARGS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  _orvl_common(${name})
  target_link_libraries(${name} PRIVATE ${A_LINKS} benchmark::benchmark)
  if(ORVL_BUILD_TESTS AND ORVL_SANITIZER STREQUAL "")
    add_test(NAME bench.${name} COMMAND ${name} --benchmark_min_time=0.01 ${A_TEST_ARGS})
    set_tests_properties(bench.${name} PROPERTIES LABELS bench TIMEOUT 600)
  endif()
endfunction()

# orvl_fuzz(NAME SOURCES ... [LINKS ...] CORPUS dir [SECONDS n])
# With ORVL_BUILD_FUZZ (clang): a libFuzzer program run for SECONDS on its seed
# corpus. Otherwise, when tests are built: a replay program that feeds every
# corpus file through the same entry point, so the seeds run under every preset.
function(orvl_fuzz name)
  cmake_parse_arguments(A "" "CORPUS;SECONDS" "SOURCES;LINKS" ${ARGN})
  if(NOT A_SECONDS)
    set(A_SECONDS 20)
  endif()
  if(ORVL_BUILD_FUZZ)
    add_executable(${name} ${A_SOURCES})
    _orvl_common(${name})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${A_LINKS})
    add_dependencies(orvl_fuzz_targets ${name})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    add_test(NAME fuzz.${name}
             COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
                     sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${A_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 '${work}' '${A_CORPUS}'"
                     $<TARGET_FILE:${name}>)
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  elseif(ORVL_BUILD_TESTS)
    add_executable(${name}_replay ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
    _orvl_common(${name}_replay)
    target_link_libraries(${name}_replay PRIVATE ${A_LINKS})
    add_test(NAME fuzzreplay.${name} COMMAND ${name}_replay ${A_CORPUS})
    set_tests_properties(fuzzreplay.${name} PROPERTIES LABELS fuzzreplay TIMEOUT 300)
  endif()
endfunction()
