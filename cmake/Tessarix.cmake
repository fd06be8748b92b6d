# One helper per kind of target, so that a new directory is a copy of the smallest one.

set(TESSARIX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)

function(tessarix_target_options target)
  target_compile_options(${target} PRIVATE ${TESSARIX_WARNINGS})
  # Our copies of the standard library's inline member functions stay inside our program. The
  # window's toolkit (WebKitGTK, JavaScriptCore: built without RTTI) carries its own copies of the
  # same functions, and the dynamic linker would otherwise bind the toolkit's calls to ours: in the
  # sanitizer build ours check every virtual call against RTTI that the toolkit's objects do not
  # have, and stop the program on a valid call (a shared_ptr released when the script engine
  # drops its machine).
  target_compile_options(${target} PRIVATE -fvisibility-inlines-hidden)
  if(TESSARIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(TESSARIX_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# The headers that Asio and Beast users parse again and again, precompiled. A precompiled header
# pays off only when it is shared: the first target that asks for one builds it, every later
# target with the same flags reuses that one file (a target whose flags differ, such as the tests
# with GoogleTest's definitions, has its own). A stale or mismatched one is an error
# (-Winvalid-pch under -Werror), never a silent slow build.
set(TESSARIX_ASIO_PCH_HEADERS
    <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
    <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/ip/tcp.hpp>
    <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/thread_pool.hpp>
    <boost/asio/use_awaitable.hpp> <boost/beast/core/flat_buffer.hpp>
    <boost/beast/core/tcp_stream.hpp> <boost/beast/http/message.hpp>
    <boost/beast/http/string_body.hpp> <chrono> <expected> <functional> <map> <memory> <optional>
    <string> <string_view> <unordered_map> <vector>)
set(TESSARIX_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <filesystem> <memory> <optional>
    <string> <string_view> <vector>)

# tessarix_shared_pch(<target> <kind> <headers...>): the precompiled header of that kind, built by
# the first target that asks for it and reused by the others.
function(tessarix_shared_pch target kind)
  get_property(owner GLOBAL PROPERTY TESSARIX_PCH_OWNER_${kind})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
    set_property(GLOBAL PROPERTY TESSARIX_PCH_OWNER_${kind} ${target})
  endif()
endfunction()

# The owners of the tests' precompiled headers: targets with no definitions beyond GoogleTest's
# own (and, for `asio`, those every target built on tessarix_asio has), since a header
# precompiled with a definition is refused wherever that definition is missing (the test
# programs differ in fmt's, Boost's and their own). `plain` holds GoogleTest's headers, `asio`
# Asio's and Beast's as well, for the programs whose files run Asio but that are not built on
# tessarix_server (whose programs have their own, with its _REENTRANT).
function(tessarix_test_pch_owner kind)
  if(TARGET tessarix_test_pch_${kind})
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/tessarix_test_pch_${kind}.cpp)
  file(WRITE ${source} "// Only here to own the tests' precompiled headers.\n")
  add_library(tessarix_test_pch_${kind} OBJECT ${source})
  target_link_libraries(tessarix_test_pch_${kind} PRIVATE GTest::gtest GTest::gmock)
  tessarix_target_options(tessarix_test_pch_${kind})
  if(kind STREQUAL "asio")
    target_link_libraries(tessarix_test_pch_${kind} PRIVATE tessarix_asio)
    target_precompile_headers(tessarix_test_pch_${kind} PRIVATE ${TESSARIX_TEST_PCH_HEADERS}
                              ${TESSARIX_ASIO_PCH_HEADERS})
  else()
    target_precompile_headers(tessarix_test_pch_${kind} PRIVATE ${TESSARIX_TEST_PCH_HEADERS})
  endif()
endfunction()

# tessarix_library(<name> [PCH asio|server] [UNITY_BATCH <n>] [ALONE <files...>]
#                  SOURCES <files...> DEPS <targets...>)
# Builds the library tessarix_<name> from one source directory; src/ is the include root.
# PCH: its files use Asio or Beast, and share their precompiled headers with the libraries of the
# same kind: `server` for those built on tessarix_server (whose Avahi and nghttp2 flags define
# _REENTRANT, which a header precompiled without it refuses), `asio` for the others.
# The files are compiled UNITY_BATCH at a time (TESSARIX_UNITY_BATCH unless said): most of a file's compile time in
# the sanitizer build is the code generated for the inline and template functions it uses, the
# same Asio, Beast, fmt and record functions in every file of a library, and a batch generates
# each of them once. ALONE names the files that instantiate so much on their own (Beast's
# websocket and TLS streams, the HTTP/2 session) that a batch with them would be the slowest
# compile of the build; they keep a translation unit each.
function(tessarix_library name)
  cmake_parse_arguments(ARG "" "PCH;UNITY_BATCH" "SOURCES;DEPS;ALONE" ${ARGN})
  add_library(tessarix_${name} STATIC ${ARG_SOURCES} ${ARG_ALONE})
  if(NOT ARG_UNITY_BATCH)
    set(ARG_UNITY_BATCH ${TESSARIX_UNITY_BATCH})
  endif()
  set_target_properties(tessarix_${name} PROPERTIES UNITY_BUILD ON
                                                    UNITY_BUILD_BATCH_SIZE ${ARG_UNITY_BATCH})
  if(ARG_ALONE)
    set_source_files_properties(${ARG_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # In a batch each file is included by another, and g++ takes it for a header: a coroutine's
  # frame, or a member type, that holds a type of the file's own anonymous namespace is reported
  # as a header's type would be (-Wsubobject-linkage), though no other file can see it.
  target_compile_options(tessarix_${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_include_directories(tessarix_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tessarix_${name} PUBLIC ${ARG_DEPS})
  tessarix_target_options(tessarix_${name})
  if(TESSARIX_SANITIZE)
    target_link_options(tessarix_${name} INTERFACE -fsanitize=address,undefined)
  endif()
  if(ARG_PCH)
    tessarix_shared_pch(tessarix_${name} ${ARG_PCH} ${TESSARIX_ASIO_PCH_HEADERS})
  endif()
endfunction()

# tessarix_module(<name> FILE <file name> SOURCES <files...> USES <libraries...> LINKS <targets...>)
# A module that the program loads at run time, written as <file name>.so beside the program (the
# build folder of src/main). It links none of our libraries, whose code it would copy: it sees the
# headers of the libraries it USES (read by the layers check as a library's DEPS are) and reaches
# the program through the abstract classes the program hands it. Every symbol it needs is bound
# when it is linked (-z defs), and it exports only what its module_exports.map names.
function(tessarix_module name)
  cmake_parse_arguments(ARG "" "FILE" "SOURCES;USES;LINKS" ${ARGN})
  add_library(tessarix_${name} MODULE ${ARG_SOURCES})
  set_target_properties(tessarix_${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${ARG_FILE} LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/src/main
    CXX_VISIBILITY_PRESET hidden)
  target_include_directories(tessarix_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tessarix_${name} PRIVATE ${ARG_LINKS})
  set(exports ${CMAKE_CURRENT_SOURCE_DIR}/module_exports.map)
  target_link_options(tessarix_${name} PRIVATE -Wl,-z,defs -Wl,--version-script=${exports})
  set_property(TARGET tessarix_${name} APPEND PROPERTY LINK_DEPENDS ${exports})
  tessarix_target_options(tessarix_${name})
endfunction()

# tessarix_test(<name> [SERVER_PCH|ASIO_PCH] [CASES_PER_SHARD <n>] SOURCES <files...> DEPS <targets...>)
# One GoogleTest program per test directory. CTest runs it whole, in shards of about
# CASES_PER_SHARD cases (30 unless given) that GoogleTest's own sharding picks, one CTest entry
# "<name>.shard<i>of<n>" per shard, so that `ctest -j` spreads the work while each process pays its
# start and exit once for many cases; a failure names its case in the shard's output. Every test
# program shares GoogleTest's precompiled headers; SERVER_PCH, for programs built on
# tessarix_server, adds Asio's and Beast's, and so does ASIO_PCH for the other programs whose
# files use Asio.
function(tessarix_test name)
  cmake_parse_arguments(ARG "SERVER_PCH;ASIO_PCH" "CASES_PER_SHARD" "SOURCES;DEPS" ${ARGN})
  add_executable(test_${name} ${ARG_SOURCES})
  target_link_libraries(test_${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  tessarix_target_options(test_${name})
  # Test files are compiled four at a time: the batch shares one parse of the headers and one copy
  # of every inline function and GoogleTest template the four use, which is most of a test file's
  # compile; a file too heavy to share can be marked SKIP_UNITY_BUILD_INCLUSION.
  set_target_properties(test_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
  if(ARG_SERVER_PCH)
    tessarix_shared_pch(test_${name} test_server ${TESSARIX_TEST_PCH_HEADERS}
                        ${TESSARIX_ASIO_PCH_HEADERS})
  elseif(ARG_ASIO_PCH)
    tessarix_test_pch_owner(asio)
    target_precompile_headers(test_${name} REUSE_FROM tessarix_test_pch_asio)
  else()
    tessarix_test_pch_owner(plain)
    target_precompile_headers(test_${name} REUSE_FROM tessarix_test_pch_plain)
  endif()
  # The number of shards follows the number of cases written in the sources (a parameterised
  # case counts once), read when CMake configures.
  if(NOT ARG_CASES_PER_SHARD)
    set(ARG_CASES_PER_SHARD 30)
  endif()
  set(cases 0)
  foreach(source IN LISTS ARG_SOURCES)
    # A source generated at build time (an embedded fixture table) holds no cases and does not
    # exist yet when CMake configures a fresh build folder.
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
               OUTPUT_VARIABLE source_path)
    if(NOT EXISTS ${source_path})
      continue()
    endif()
    file(STRINGS ${source_path} lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    list(LENGTH lines count)
    math(EXPR cases "${cases} + ${count}")
  endforeach()
  math(EXPR shards "(${cases} + ${ARG_CASES_PER_SHARD} - 1) / ${ARG_CASES_PER_SHARD}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(test ${name}.shard${number}of${shards})
    add_test(NAME ${test} COMMAND test_${name} --gtest_brief=1)
    set_tests_properties(${test} PROPERTIES
      ENVIRONMENT "TESSARIX_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
      LABELS unit TIMEOUT 900)
  endforeach()
endfunction()

# tessarix_bench(<name> SOURCES <files...> DEPS <targets...>)
function(tessarix_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  tessarix_target_options(bench_${name})
endfunction()

# tessarix_pixel_loops(<files...>): files whose loops touch every pixel of a picture are
# optimised in the sanitizer build too. Unoptimised, a 4096 x 4096 picture takes tens of seconds
# there, which the suite pays on every run; the sanitizers check optimised code just as well. A
# header precompiled without optimisation is refused by an optimised file, so these parse theirs.
# Their generic vectors (runtime/pixel_vectors.h) are passed between always-inlined helpers, and
# g++ notes at each such file that 32-byte vectors are passed differently with AVX: no call
# crosses that boundary, so the note is turned off.
function(tessarix_pixel_loops)
  set(options -Wno-psabi)
  if(TESSARIX_SANITIZE)
    list(APPEND options -O2)
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                              PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()
