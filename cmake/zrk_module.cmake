# zrk_module(<name> [DEPS <targets...>] [TEST_DEPS <targets...>] [COST <n>]
#            [RESOURCE_LOCK <lock> [LOCKED_TESTS <gtest patterns...>]])
#
# Builds the static library zrk_<name> from the *.cpp files of the calling folder (tests
# excluded) and, when the folder has *_test.cpp files, the test executable zrk_<name>_tests.
# Each module builds and tests on its own: `ninja zrk_<name>_tests`. RESOURCE_LOCK is passed
# on to zrk_module_tests.
function(zrk_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers
      # g++ 12's flow-based warnings misfire on inlined standard containers at -O2/-O3 (GCC
      # bugs 105329, 107138): they stay visible but do not fail the optimised builds.
      $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict -Wno-error=array-bounds -Wno-error=stringop-overflow
        -Wno-error=stringop-overread>)
  endif()
endfunction()

# Extra compile options of the test executables' own code. The sanitizer presets build it at
# -O0: the test code is half of what they compile, optimising it costs as much compile time as
# the libraries take, and its run time is spent in the (optimised) libraries.
set(ZRK_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options added to the test executables' own sources")
# Not with g++: from -O2 on it lets a caller keep values in the registers that the callee's body
# in the same object file leaves alone (-fipa-ra). An inline function or template has a copy in
# every object file that uses it and the linker keeps one, so a copy built at another level
# breaks the optimised callers in the libraries: with the test code at -O1, {fmt}'s integer
# formatting in libfmt.a wrote garbage for every number (it kept its digit count in r9 across a
# call to the -O1 copy of fmt::detail::to_pointer, which uses r9). clang does not do this.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND ZRK_TEST_COMPILE_OPTIONS MATCHES "(^|[; ])-O")
  message(FATAL_ERROR "ZRK_TEST_COMPILE_OPTIONS='${ZRK_TEST_COMPILE_OPTIONS}': g++ builds every object file of an "
                      "executable at one optimisation level (cmake/zrk_module.cmake says why)")
endif()

function(zrk_module name)
  cmake_parse_arguments(M "" "RESOURCE_LOCK;COST" "DEPS;TEST_DEPS;SOURCES;LOCKED_TESTS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  if(NOT sources AND NOT M_SOURCES)
    set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  add_library(zrk_${name} STATIC ${sources} ${M_SOURCES})
  target_include_directories(zrk_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(zrk_${name} PUBLIC ${M_DEPS})
  zrk_warnings(zrk_${name})
  set(lock)
  if(M_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${M_RESOURCE_LOCK} LOCKED_TESTS ${M_LOCKED_TESTS})
  endif()
  if(M_COST)
    list(APPEND lock COST ${M_COST})
  endif()
  zrk_module_tests(${name} DEPS zrk_${name} ${M_TEST_DEPS} ${lock})
endfunction()

# zrk_module_tests(<name> DEPS <targets...> [COST <n>]
#                  [RESOURCE_LOCK <lock> [LOCKED_TESTS <gtest patterns...>]]):
# the *_test.cpp files of the calling folder as the test executable zrk_<name>_tests,
# registered with ctest.
#
# ctest starts the tests of higher COST first (0 by default), so that long tests run beside
# the many short ones instead of after them (on a fresh build ctest knows no run times).
#
# Tests that use something of which the machine has one (the suite's service name, its fixed
# default ports, a service control manager shared by every run under Wine) take the ctest
# RESOURCE_LOCK <lock>, so that ctest never runs two of them at the same time. The lock
# covers the tests that match one of the LOCKED_TESTS patterns (gtest filter patterns such
# as "InstallTest.*"; patterns that match nothing are harmless), or every test of the
# executable without LOCKED_TESTS. The locked tests run one after the other: they start
# before every other test.
function(zrk_module_tests name)
  cmake_parse_arguments(T "" "RESOURCE_LOCK;COST" "DEPS;LOCKED_TESTS" ${ARGN})
  if(NOT ZRK_BUILD_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(NOT tests)
    return()
  endif()
  add_executable(zrk_${name}_tests ${tests})
  target_include_directories(zrk_${name}_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  target_link_libraries(zrk_${name}_tests PRIVATE ${T_DEPS} zrk_test_support GTest::gmock GTest::gtest_main)
  target_compile_definitions(zrk_${name}_tests PRIVATE
    ZRK_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
    ZRK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  zrk_warnings(zrk_${name}_tests)
  target_compile_options(zrk_${name}_tests PRIVATE ${ZRK_TEST_COMPILE_OPTIONS})
  # Parameterised tests are named by their name generators alone: the printed parameter
  # values (bytes of structs, pointers among them) would change the names from run to run.
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES)
  set(cost 0)
  if(T_COST)
    set(cost ${T_COST})
  endif()
  set(locked_cost 1000000)
  if(CMAKE_CROSSCOMPILING)
    zrk_whole_executable_tests(${name} "${T_RESOURCE_LOCK}" "${T_LOCKED_TESTS}" ${cost} ${locked_cost})
  elseif(NOT T_RESOURCE_LOCK)
    gtest_discover_tests(zrk_${name}_tests ${discovery} PROPERTIES LABELS unit COST ${cost})
  elseif(NOT T_LOCKED_TESTS)
    gtest_discover_tests(zrk_${name}_tests ${discovery}
      PROPERTIES LABELS unit RESOURCE_LOCK ${T_RESOURCE_LOCK} COST ${locked_cost})
  else()
    list(JOIN T_LOCKED_TESTS ":" locked)
    gtest_discover_tests(zrk_${name}_tests ${discovery} TEST_FILTER "${locked}"
      PROPERTIES LABELS unit RESOURCE_LOCK ${T_RESOURCE_LOCK} COST ${locked_cost})
    gtest_discover_tests(zrk_${name}_tests ${discovery} TEST_FILTER "-${locked}" PROPERTIES LABELS unit COST ${cost})
  endif()
endfunction()

# The cross build's tests run under Wine, where each process start costs about a second of
# CPU (several on a loaded machine): one ctest test per executable instead of one per case,
# and the locked cases as one test of their own. (gtest's shards would split them further, but
# their variables reach the child processes that tests start from their own executable.) A
# single case runs with `scripts/windows-wine.sh <executable> --gtest_filter=<Suite.Case>`.
function(zrk_whole_executable_tests name lock locked_tests cost locked_cost)
  set(exe zrk_${name}_tests)
  if(lock AND NOT locked_tests)
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES LABELS unit RESOURCE_LOCK ${lock} COST ${locked_cost})
    return()
  endif()
  set(filter)
  if(lock)
    list(JOIN locked_tests ":" locked)
    add_test(NAME ${exe}.locked COMMAND ${exe} "--gtest_filter=${locked}")
    set_tests_properties(${exe}.locked PROPERTIES LABELS unit RESOURCE_LOCK ${lock} COST ${locked_cost})
    set(filter "--gtest_filter=-${locked}")
  endif()
  add_test(NAME ${exe} COMMAND ${exe} ${filter})
  set_tests_properties(${exe} PROPERTIES LABELS unit COST ${cost})
endfunction()
