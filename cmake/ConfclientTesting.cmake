# Test helpers: every test program is a GoogleTest binary whose tests are
# discovered by CTest and labelled unit, interop, gui or fuzz.
#
# With CONFCLIENT_TESTS off (the run build) no test is built or registered and
# GoogleTest is not needed.
if(CONFCLIENT_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

# The compiler cache keeps compilations that use a precompiled header only
# when the preprocessor output names it; in the sanitizer build the test
# programs' own sources are compiled without optimisation: they are most of
# the build's compile time and run little code of their own, while the
# libraries they test keep the build's -O1 (both flag sets are
# cmake/LibraryPch.cmake's).
set(_confclient_pch_cache_flags ${CONFCLIENT_PCH_CACHE_FLAGS})
set(_confclient_test_opt_flags ${CONFCLIENT_UNOPTIMISED_FLAGS})

# Each test program is compiled as unity sources of up to this many of its
# files: the project headers most test files include are then parsed once per
# batch instead of once per file. 0 compiles every test file on its own. The
# sanitizer build, where the test programs are most of the compile time, takes
# batches of 16 (cmake/LibraryPch.cmake says what they saved).
if(CONFCLIENT_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "CI")
  set(_test_unity_default 16)
else()
  set(_test_unity_default 8)
endif()
set(CONFCLIENT_TEST_UNITY_BATCH ${_test_unity_default} CACHE STRING "Test sources per unity source (0: no unity build)")

# Unit and window tests run a test suite to a process (confclient_add_gtest),
# the calls with real peers and the fuzz replays a test to a process. A suite
# may take its tests' time-outs added up, but at most this many seconds
# (unless one of its tests may take longer).
set(CONFCLIENT_TEST_SUITE_TIMEOUT_CAP 900 CACHE STRING "Longest time a unit or window test suite may take, in seconds")
# Programs whose unit or window tests each need a process of their own.
set(CONFCLIENT_TEST_PER_CASE_PROGRAMS "" CACHE STRING "Test programs run a test to a process")
include(${CMAKE_CURRENT_LIST_DIR}/TestUnityExceptions.cmake)

# confclient_add_gtest(<name> SOURCES ... [LINK ...] [LABEL unit|interop|gui|fuzz] [TIMEOUT s]
#                      [RUN_SERIAL] [RESOURCE_LOCK lock] [ENVIRONMENT NAME=value ...]
#                      [FIXTURES_REQUIRED fixture])
# RUN_SERIAL: the program's tests run alone, no other test beside them (for
# tests that time what they see to the millisecond). CTest starts such a test
# only when no other test runs (at the start of a run or once the others have
# ended): on two cores each of them leaves a core idle for its whole time.
# RESOURCE_LOCK: the program's tests run one at a time among the tests of
# every program that names the same lock, beside all other tests.
# FIXTURES_REQUIRED: each of the program's tests runs after the CTest test
# that sets that fixture up (FIXTURES_SETUP), which a run then includes.
function(confclient_add_gtest name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "LABEL;TIMEOUT;FIXTURES_REQUIRED;RESOURCE_LOCK" "SOURCES;LINK;ENVIRONMENT"
                        ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_LABEL MATCHES "^(unit|interop|gui|fuzz)$")
    message(FATAL_ERROR "test ${name}: label must be unit, interop, gui or fuzz")
  endif()
  if(NOT CONFCLIENT_TESTS)
    # A placeholder that is never built, so that a folder may still set
    # properties or options on its test program.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    set_property(GLOBAL APPEND PROPERTY CONFCLIENT_TEST_TARGETS ${name})
    set_target_properties(${name} PROPERTIES EXPORT_COMPILE_COMMANDS OFF)
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(NOT TARGET confclient_test_setup_failure)
    # Built once, linked into every test program: a suite whose set-up
    # failed must not read as skipped (see the file).
    add_library(confclient_test_setup_failure OBJECT ${PROJECT_SOURCE_DIR}/tests/support/setup_failure_listener.cpp)
    target_link_libraries(confclient_test_setup_failure PRIVATE GTest::gtest)
  endif()
  if(NOT TARGET confclient_test_pch)
    # GoogleTest and GoogleMock are parsed once for every test program: their
    # headers are precompiled in one object library whose header the test
    # programs reuse. Every test program is compiled as position-independent
    # code (-fPIC, as Qt requires of the programs that use it), so that one
    # precompiled header fits them all.
    add_library(confclient_test_pch OBJECT ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cpp)
    target_link_libraries(confclient_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(confclient_test_pch PRIVATE -fPIC ${_confclient_pch_cache_flags}
                           ${_confclient_test_opt_flags})
    target_precompile_headers(confclient_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY CONFCLIENT_TEST_TARGETS ${name})
  # A test that stands in for the SIP user agent links the SIP shell without
  # the real agent (sip/shell/CMakeLists.txt).
  foreach(src IN LISTS ARG_SOURCES)
    if(src MATCHES "(^|/)sipua_double\\.cpp$")
      set_target_properties(${name} PROPERTIES SIP_STACK_STAND_IN ON)
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_LINK} confclient_test_setup_failure GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM confclient_test_pch)
  if(CONFCLIENT_TEST_UNITY_BATCH GREATER 0 AND NOT name IN_LIST CONFCLIENT_TEST_UNITY_SKIP_PROGRAMS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CONFCLIENT_TEST_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # GCC takes a test file included by its unity source for a header, and a
      # fixture that holds an anonymous-namespace type for one that two
      # translation units could see differently; a unity source is one unit.
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    foreach(src IN LISTS ARG_SOURCES)
      get_filename_component(path ${src} ABSOLUTE)
      file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
      if(path IN_LIST CONFCLIENT_TEST_UNITY_SKIP_SOURCES)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  target_compile_options(${name} PRIVATE -fPIC ${_confclient_pch_cache_flags} ${_confclient_test_opt_flags})
  # Helpers several test programs share (gates, a main message thread).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports false -Wrestrict overlaps inside std::string at -O2.
    target_compile_options(${name} PRIVATE -Wno-restrict)
    if(CONFCLIENT_DEBIAN_BUILDFLAGS)
      # Debian's flags make a format that is not a literal an error; the
      # death tests hand the formatting functions such formats on purpose.
      target_compile_options(${name} PRIVATE -Wno-error=format-security)
    endif()
    if(CONFCLIENT_SANITIZE)
      # With AddressSanitizer at -O1, GCC 12 reports false -Wmaybe-uninitialized
      # inside libstdc++'s std::regex compiler.
      target_compile_options(${name} PRIVATE -Wno-maybe-uninitialized)
    endif()
  endif()
  # ENVIRONMENT: variables (NAME=value) set for each of the program's tests.
  set(_environment)
  if(ARG_ENVIRONMENT)
    set(_environment ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  set(_fixtures)
  if(ARG_FIXTURES_REQUIRED)
    set(_fixtures FIXTURES_REQUIRED ${ARG_FIXTURES_REQUIRED})
  endif()
  set(_lock)
  if(ARG_RESOURCE_LOCK)
    set(_lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_LABEL MATCHES "^(unit|gui)$" AND NOT ARG_RUN_SERIAL AND NOT name IN_LIST CONFCLIENT_TEST_PER_CASE_PROGRAMS)
    # A suite's tests in one process of the program (cmake/TestSuitesAdd.cmake):
    # most unit and window tests take a few milliseconds, and a sanitized test
    # program takes 60-250 ms of processor time to start and to check for
    # leaks at its end. The tests are listed when CTest starts, as below.
    set(_suites_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
    set(_include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake")
    file(GENERATE OUTPUT "${_include_file}" CONTENT "\
set(_program [==[$<TARGET_FILE:${name}>]==])
if(EXISTS \"\${_program}\")
  if(NOT EXISTS [==[${_suites_file}]==] OR NOT [==[${_suites_file}]==] IS_NEWER_THAN \"\${_program}\"
     OR NOT [==[${_suites_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\"
     OR NOT [==[${_suites_file}]==] IS_NEWER_THAN [==[${PROJECT_SOURCE_DIR}/cmake/TestSuitesAdd.cmake]==])
    set(TEST_PROGRAM \"\${_program}\")
    set(TEST_TARGET [==[${name}]==])
    set(TEST_WORKING_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(CTEST_FILE [==[${_suites_file}]==])
    set(TEST_TIMEOUT ${ARG_TIMEOUT})
    set(SUITE_TIMEOUT_CAP ${CONFCLIENT_TEST_SUITE_TIMEOUT_CAP})
    set(TEST_LABELS [==[${ARG_LABEL}]==])
    set(TEST_ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])
    set(TEST_RESOURCE_LOCK [==[${ARG_RESOURCE_LOCK}]==])
    set(TEST_FIXTURES_REQUIRED [==[${ARG_FIXTURES_REQUIRED}]==])
    include([==[${PROJECT_SOURCE_DIR}/cmake/TestSuitesAdd.cmake]==])
  endif()
  include([==[${_suites_file}]==])
else()
  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include_file}")
    # The quick unit tests the package build runs: a suite to a process,
    # each named <program>:<suite>.* (the programs whose tests time
    # themselves to the millisecond, or need a process each, are left to CI).
    if(ARG_LABEL STREQUAL "unit")
      set_property(GLOBAL APPEND PROPERTY CONFCLIENT_UNIT_TEST_TARGETS ${name})
    endif()
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${ARG_RUN_SERIAL} ${_environment} ${_fixtures}
               ${_lock})
endfunction()
