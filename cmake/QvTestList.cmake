# Lists the tests of one GoogleTest program for CTest, when CTest starts:
#   cmake -DTEST_EXECUTABLE=... -DTEST_WORKING_DIR=... -DCTEST_FILE=... -DTEST_TIMEOUT=...
#         -DTEST_LABELS=... -DDISCOVERY_TIMEOUT=... -P QvTestList.cmake
# (qv_test includes it through the folder's CTest file, see QvBuild.cmake).
#
# Each test suite is one CTest test, its tests run in one process (a process
# per test cost more than most tests themselves: starting a test program
# takes tens of milliseconds). The instances of a typed test suite share the
# suite's CTest test; a value-parameterised suite is one CTest test named
# after the suite ("Instance/Suite"). A failing test fails its suite's test
# and is named in its output. Tests named DISABLED_ (programs a test starts
# as a child) are listed as disabled CTest tests, each on its own. A suite
# whose tests were all skipped shows as skipped (the test main's exit code
# 77, cmake/test_main.cc).
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}")
endif()

# One CMake argument, quoted so that nothing in it is interpreted.
function(qv_quote text out)
  set(eq "=")
  while(text MATCHES "]${eq}]")
    string(APPEND eq "=")
  endwhile()
  set(${out} "[${eq}[${text}]${eq}]" PARENT_SCOPE)
endfunction()

set(script "")
set(names "")
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[^ ].*\\.( *#.*)?$")
    string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
    continue()
  endif()
  if(NOT line MATCHES "^  [^ ]" OR suite STREQUAL "")
    continue()
  endif()
  string(STRIP "${line}" test)
  string(REGEX REPLACE " +#.*" "" test "${test}")
  # Typed suites: "Suite/3" (or "Instance/Suite/3"), one CTest test "Suite"
  # for all types.
  set(name "${suite}")
  set(filter "${suite}.*")
  if(suite MATCHES "/[0-9]+$")
    string(REGEX REPLACE "/[0-9]+$" "" name "${suite}")
    set(filter "${name}/*.*")
  endif()
  if(name MATCHES "(^|/)DISABLED_" OR test MATCHES "^DISABLED_")
    # A child program's entry point: run only when a test starts it.
    set(name "${suite}.${test}")
    set(filter "${suite}.${test}")
    set(disabled TRUE)
  else()
    set(disabled FALSE)
  endif()
  string(MD5 key "${name}")
  if(DEFINED count_${key})
    math(EXPR count_${key} "${count_${key}} + 1")
    continue()
  endif()
  set(count_${key} 1)
  list(APPEND names ${key})
  set(name_${key} "${name}")
  set(filter_${key} "${filter}")
  set(disabled_${key} ${disabled})
endforeach()

qv_quote("${TEST_EXECUTABLE}" qexe)
qv_quote("${TEST_WORKING_DIR}" qdir)
qv_quote("${TEST_LABELS}" qlabels)
foreach(key IN LISTS names)
  qv_quote("${name_${key}}" qname)
  qv_quote("--gtest_filter=${filter_${key}}" qfilter)
  # A suite's time limit grows with its tests, up to four times one test's.
  set(n ${count_${key}})
  if(n GREATER 4)
    set(n 4)
  endif()
  math(EXPR timeout "${TEST_TIMEOUT} * ${n}")
  if(disabled_${key})
    string(APPEND script "add_test(${qname} ${qexe} ${qfilter} --gtest_also_run_disabled_tests)\n")
  else()
    string(APPEND script "add_test(${qname} ${qexe} ${qfilter})\n")
  endif()
  string(APPEND script "set_tests_properties(${qname} PROPERTIES WORKING_DIRECTORY ${qdir} TIMEOUT ${timeout}")
  string(APPEND script " SKIP_RETURN_CODE 77")
  if(NOT TEST_LABELS STREQUAL "")
    string(APPEND script " LABELS ${qlabels}")
  endif()
  if(disabled_${key})
    string(APPEND script " DISABLED TRUE")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
