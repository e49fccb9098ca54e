# ovidra_add_test(<name> LABEL <labels...> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>] [TIMEOUT <s>]
#                 [PREFIX <text>])
# One GoogleTest executable; its cases are registered with CTest under the given label (their names
# led by PREFIX where the same cases run in a second build).
#
# intercept_tls_get_addr=0: this toolchain's AddressSanitizer guesses the bounds of a loaded library's
# thread-local block from the 16 bytes in front of it whenever the block starts 16 bytes into a
# page, where its own allocator keeps the chunk header; the leak check then scans a wild range and
# its tracer dies of SIGSEGV ("LeakSanitizer has encountered a fatal error"), by chance, in any
# process whose threads hold such blocks. glibc allocates those blocks with malloc and each thread's
# DTV points at them, so the check still sees what they reference.
set(OVIDRA_SANITIZER_ENV
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0:intercept_tls_get_addr=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/testing/sanitizers/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/testing/sanitizers/tsan.supp:halt_on_error=1:second_deadlock_stack=1")

# Test executables compile their sources in unity batches and share one precompiled header of the heavy
# headers nearly every test reads (GoogleTest, nlohmann-json, the standard library): parsing and
# instantiating those once per batch instead of once per file is most of a test build's cost. The
# header is built once, by an object library compiled as the executables are (-fPIE, -pthread as the
# GTK flags give it, GoogleTest's definitions), and reused by every test executable; a target whose
# flags differ otherwise turns it off.
set(OVIDRA_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together in one unity batch")
file(WRITE "${CMAKE_BINARY_DIR}/ovidra_test_pch.cpp" "// Builds the test executables' shared precompiled header.\n")
add_library(ovidra_test_pch OBJECT "${CMAKE_BINARY_DIR}/ovidra_test_pch.cpp")
set_target_properties(ovidra_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
# A unity batch includes its sources by absolute path, so __FILE__ (in every GoogleTest assertion) would
# name the checkout and no other clone could reuse the cached objects; it names them from the root instead.
set(OVIDRA_TEST_COMPILE_OPTIONS -pthread -fmacro-prefix-map=${CMAKE_SOURCE_DIR}=.)
# GCC 12's object-bounds warnings misfire on std::string concatenation once a batch's inlining sees a
# fixture path of some lengths (a path built from the clone's folder, so the same test compiled in one
# clone and failed under -Werror in another); test code keeps every other warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND OVIDRA_TEST_COMPILE_OPTIONS -Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread
       -Wno-stringop-truncation)
endif()
target_compile_options(ovidra_test_pch PRIVATE -fPIE ${OVIDRA_TEST_COMPILE_OPTIONS})
target_link_libraries(ovidra_test_pch PRIVATE GTest::gtest Threads::Threads)
target_precompile_headers(ovidra_test_pch PRIVATE
  <gtest/gtest.h> <nlohmann/json.hpp>
  <algorithm> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <future> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <vector>)

# ovidra_test_paths(<target> <PRIVATE|PUBLIC|INTERFACE> <NAME> <path> [<NAME> <path>...]): hands the target's
# code each path (a file or folder of the build or the source tree; generator expressions allowed) as the
# string macro NAME, relative to the build folder, to be read through ovidra::testing::build_path(NAME)
# (testing/paths/build_paths.h). An absolute path on the compile line would name the checkout, and no other
# clone could reuse the cached object.
function(ovidra_test_paths target scope)
  set(definitions)
  while(ARGN)
    list(POP_FRONT ARGN name path)
    list(APPEND definitions "${name}=\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\"")
  endwhile()
  target_compile_definitions(${target} ${scope} ${definitions})
  target_link_libraries(${target} ${scope} ovidra_testing_paths)
endfunction()

function(ovidra_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PREFIX" "LABEL;SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OVIDRA_TEST_UNITY_BATCH})
  target_compile_options(${name} PRIVATE ${OVIDRA_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM ovidra_test_pch)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_PREFIX}")
  # List-valued properties (several labels, several variables) do not survive gtest_discover_tests'
  # own PROPERTIES, so they are set on the discovered tests by an include file read after discovery.
  set(env ${OVIDRA_SANITIZER_ENV} ${T_ENV})
  set(props "${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake")
  file(WRITE "${props}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS [==[${T_LABEL}]==]"
    " ENVIRONMENT [==[${env}]==] TIMEOUT ${T_TIMEOUT})\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${props}")
endfunction()

# The benchmarks' generated media (large 1080p files), made only on request: build the target
# bench_media before running a benchmark. The run_* benchmark targets depend on their own media.
add_custom_target(bench_media)

# ovidra_add_benchmark(<name> SOURCES <files...> LIBS <targets...>): built, never run by CTest.
function(ovidra_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# The settings of every run of a GTK program under a virtual display: the sanitizer ones and, where
# leaks are checked, GTK kept off OpenGL. On the virtual display GTK's probe loads Mesa's software
# driver, tries EGL, unloads the driver and loads it again for GLX; what the first load keeps in its
# globals reads as a leak once its pages are gone (in a module no suppression can name).
set(OVIDRA_DESKTOP_TEST_ENV ${OVIDRA_SANITIZER_ENV})
if(OVIDRA_SANITIZE STREQUAL "address")
  list(APPEND OVIDRA_DESKTOP_TEST_ENV GDK_DEBUG=gl-disable)
endif()

# ovidra_add_desktop_test(<name> TARGET <executable> LABEL <label> TIMEOUT <seconds> [ENV <VAR=value...>]):
# the executable run as one CTest test under a virtual X display with its own D-Bus session. Configuring
# fails where xvfb-run or dbus-run-session is missing, so that the suite never drops out of a green run.
# The server never resets: one that resets when its last client leaves refuses a client that comes meanwhile.
function(ovidra_add_desktop_test name)
  cmake_parse_arguments(D "" "TARGET;LABEL;TIMEOUT" "ENV" ${ARGN})
  find_program(OVIDRA_XVFB_RUN xvfb-run)
  find_program(OVIDRA_DBUS_RUN_SESSION dbus-run-session)
  if(NOT OVIDRA_XVFB_RUN OR NOT OVIDRA_DBUS_RUN_SESSION)
    message(FATAL_ERROR "The desktop test ${name} needs xvfb-run (package xvfb) and dbus-run-session "
                        "(package dbus-daemon); run scripts/install-deps.sh")
  endif()
  add_test(NAME ${name}
    COMMAND ${OVIDRA_XVFB_RUN} -a -s "-noreset -screen 0 1600x1000x24" ${OVIDRA_DBUS_RUN_SESSION} -- $<TARGET_FILE:${D_TARGET}>)
  set_tests_properties(${name} PROPERTIES LABELS ${D_LABEL} TIMEOUT ${D_TIMEOUT} PROCESSORS 2
    ENVIRONMENT "${OVIDRA_DESKTOP_TEST_ENV};${D_ENV}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/OvidraFuzz.cmake)
