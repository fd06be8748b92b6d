# One helper per kind of target, so that a new directory is a copy of the smallest one.

set(TESSARIX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

function(tessarix_target_options target)
  target_compile_options(${target} PRIVATE ${TESSARIX_WARNINGS})
  if(TESSARIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(TESSARIX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# tessarix_library(<name> SOURCES <files...> DEPS <targets...>)
# Builds the library tessarix_<name> from one source directory; src/ is the include root.
function(tessarix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(tessarix_${name} STATIC ${ARG_SOURCES})
  target_include_directories(tessarix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tessarix_${name} PUBLIC ${ARG_DEPS})
  tessarix_target_options(tessarix_${name})
  if(TESSARIX_SANITIZE)
    target_link_options(tessarix_${name} INTERFACE -fsanitize=address,undefined)
  endif()
endfunction()

# tessarix_test(<name> SOURCES <files...> DEPS <targets...>)
# One GoogleTest program per test directory, each case registered with CTest.
function(tessarix_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  tessarix_target_options(test_${name})
  # Case names keep the parameter's name or index: printing the value would put heap
  # addresses into the names, so they would change from build to build.
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                       PROPERTIES ENVIRONMENT "TESSARIX_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp")
endfunction()

# tessarix_bench(<name> SOURCES <files...> DEPS <targets...>)
function(tessarix_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  tessarix_target_options(bench_${name})
endfunction()
