# Run by CTest before a run (through a program's include file, written by
# confclient_add_gtest): lists the test program's tests and writes one CTest
# test per test suite into CTEST_FILE, each running the suite's tests in one
# process of the program.
#
# Variables: TEST_PROGRAM, TEST_TARGET, TEST_WORKING_DIR, CTEST_FILE,
# TEST_TIMEOUT (seconds a test may take), SUITE_TIMEOUT_CAP (at most this for a
# whole suite, unless one test may take longer), TEST_LABELS, TEST_ENVIRONMENT,
# TEST_RESOURCE_LOCK, TEST_FIXTURES_REQUIRED (the program's properties, empty
# when it has none).
#
# A suite's test is named "<target>:<suite>.*": suite names repeat across
# programs. Disabled tests are left out, as GoogleTest leaves them out of a
# filtered run; a suite of disabled tests only is not added.

cmake_minimum_required(VERSION 3.20)

execute_process(
  COMMAND "${TEST_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_QUIET
  RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  # A program that cannot list its tests is one failing test (the listing run
  # again, with its output), not a program without tests.
  file(WRITE "${CTEST_FILE}"
       "add_test([==[${TEST_TARGET}:LISTING_FAILED]==] [==[${TEST_PROGRAM}]==] --gtest_list_tests)\n"
       "set_tests_properties([==[${TEST_TARGET}:LISTING_FAILED]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==] LABELS [==[${TEST_LABELS}]==] FAIL_REGULAR_EXPRESSION [==[.*]==])\n")
  return()
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites)
set(counts)
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ #]+)( +#.*)?$" AND NOT suite STREQUAL "")
    set(test_name "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_" OR test_name MATCHES "^DISABLED_")
      continue()
    endif()
    list(FIND suites "${suite}" at)
    if(at EQUAL -1)
      list(APPEND suites "${suite}")
      list(APPEND counts 1)
    else()
      list(GET counts ${at} n)
      math(EXPR n "${n} + 1")
      list(REMOVE_AT counts ${at})
      list(INSERT counts ${at} ${n})
    endif()
  endif()
endforeach()

# GoogleTest's summary when every test of the run was skipped and none failed:
# the suite reads as skipped. A failure's lines, or a sanitizer's report, after
# the skipped list keep it a failure.
set(all_skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*$")
set(cap ${SUITE_TIMEOUT_CAP})
if(cap LESS TEST_TIMEOUT)
  set(cap ${TEST_TIMEOUT})
endif()
set(script "")
foreach(suite n IN ZIP_LISTS suites counts)
  # The suite may take what its tests may take, up to the cap.
  math(EXPR timeout "${TEST_TIMEOUT} * ${n}")
  if(timeout GREATER cap)
    set(timeout ${cap})
  endif()
  set(name "${TEST_TARGET}:${suite}.*")
  string(APPEND script "add_test([==[${name}]==] [==[${TEST_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
         "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
         " LABELS [==[${TEST_LABELS}]==] TIMEOUT ${timeout} SKIP_REGULAR_EXPRESSION [==[${all_skipped}]==]")
  foreach(property ENVIRONMENT RESOURCE_LOCK FIXTURES_REQUIRED)
    if(NOT "${TEST_${property}}" STREQUAL "")
      string(APPEND script " ${property} [==[${TEST_${property}}]==]")
    endif()
  endforeach()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
