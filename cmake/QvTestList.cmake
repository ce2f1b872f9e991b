# Lists the tests of one GoogleTest program for CTest, when CTest starts:
#   cmake -DTEST_EXECUTABLE=... -DTEST_WORKING_DIR=... -DCTEST_FILE=... -DTEST_TIMEOUT=...
#         -DTEST_LABELS=... -DDISCOVERY_TIMEOUT=... -P QvTestList.cmake
# (qv_test includes it through the folder's CTest file, see QvBuild.cmake).
#
# Every plain test is one CTest test, run in a process of its own. The
# instances of a typed test share one CTest test, named after the test
# without its type; a value-parameterised suite is one CTest test, named
# after the suite ("Instance/Suite"), with every test and parameter of it
# run in one process: they run the same code on different data, and a
# process per instance cost more than the instances themselves. A failing
# instance fails that test and is named in its output.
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
set(groups "")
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
  # Typed tests: "Suite/3" (or "Instance/Suite/3"); value-parameterised
  # tests: "Instance/Suite" with "Test/<parameter>".
  set(group_suite "${suite}")
  set(filter_suite "${suite}")
  set(group_test "${test}")
  set(filter_test "${test}")
  if(suite MATCHES "/[0-9]+$")
    string(REGEX REPLACE "/[0-9]+$" "" group_suite "${suite}")
    set(filter_suite "${group_suite}/*")
  endif()
  set(name "${group_suite}.${group_test}")
  if(test MATCHES "/")
    set(name "${suite}")
    set(filter_test "*")
  endif()
  set(grouped FALSE)
  if(NOT filter_suite STREQUAL suite OR NOT filter_test STREQUAL test)
    set(grouped TRUE)
    string(MD5 key "${name}")
    if(key IN_LIST groups)
      continue()
    endif()
    list(APPEND groups ${key})
  endif()
  qv_quote("${name}" qname)
  qv_quote("--gtest_filter=${filter_suite}.${filter_test}" qfilter)
  qv_quote("${TEST_EXECUTABLE}" qexe)
  qv_quote("${TEST_WORKING_DIR}" qdir)
  qv_quote("${TEST_LABELS}" qlabels)
  string(APPEND script "add_test(${qname} ${qexe} ${qfilter} --gtest_also_run_disabled_tests)\n")
  string(APPEND script "set_tests_properties(${qname} PROPERTIES WORKING_DIRECTORY ${qdir} TIMEOUT ${TEST_TIMEOUT}")
  if(NOT TEST_LABELS STREQUAL "")
    string(APPEND script " LABELS ${qlabels}")
  endif()
  # A skipped plain test shows as skipped; in a group, skipped instances
  # neither fail the group nor hide a failing one.
  if(NOT grouped)
    string(APPEND script " SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\"")
  endif()
  if(group_suite MATCHES "(^|/)DISABLED_" OR group_test MATCHES "^DISABLED_")
    string(APPEND script " DISABLED TRUE")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
