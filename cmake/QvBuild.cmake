# Shared build settings and the helpers every folder uses:
#   qv_module     one folder = one static library target
#   qv_test       one GoogleTest executable, its tests registered with CTest
#   qv_benchmark  one Google Benchmark executable (built, not run by CTest)

include(GNUInstallDirs)

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_RPATH "$ORIGIN")
set(CMAKE_INSTALL_RPATH "$ORIGIN")

# Release is the test script's build: optimised like RelWithDebInfo but without
# debug information, which roughly halves the compile time of the test
# programs. CMake's -O3 default is replaced by -O2, the level the code is
# developed and measured at.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

add_compile_options(-Wall -Wextra -fvisibility=hidden $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)

# GCC collects its own garbage whenever its heap has doubled past the size
# below (GCC's default: 128 MB): a compiler run of a whole target collects
# many times. From 1 GB on it collects less often, 2 to 10% less CPU time per
# run for up to 200 MB more memory; the objects are the same byte for byte.
add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:--param=ggc-min-heapsize=1048576>
  $<$<COMPILE_LANG_AND_ID:C,GNU>:--param=ggc-min-heapsize=1048576>)

# GCC links with gold where binutils has it: half the CPU time of the default
# linker for the project's hundred-odd programs.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold QV_HAVE_GOLD)
  if(QV_HAVE_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()

# Unity builds: each target's sources are compiled in batches, one compiler
# run per batch, so the standard library, GoogleTest and the project's common
# headers are parsed and their templates instantiated once per batch instead of
# once per file (about half the CPU time of a whole build). The test script
# turns it on for the fresh trees it configures; in a development tree, where
# one edited file recompiles its whole batch, it is off unless asked for.
# Files whose file-scope names clash with another file of their target are
# compiled alone (cmake/QvUnity.cmake).
option(QV_UNITY "Compile each target's sources in batches (unity build)" OFF)
set(QV_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch (0: one batch per target)")
if(QV_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QV_UNITY_BATCH_SIZE})
  # GCC takes the sources a batch includes for headers and warns that a test
  # fixture of an anonymous namespace is a base of a class with linkage.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endif()

# Precompiled headers (on in unity trees): the standard library headers most
# sources include, and GoogleTest and GoogleMock for the test programs or
# Google Benchmark for the benchmarks, are parsed once per build instead of once
# per compiler run. Three holder targets compile them (qv_pch_library for the
# position-independent libraries, qv_pch_test and qv_pch_benchmark for the
# programs, whose code GCC compiles with -fPIE and cannot share the libraries'
# headers); qv_module, qv_test and qv_benchmark targets reuse them. A source
# thus sees these headers even where it does not include them: a tree without
# QV_PCH (the default development tree) still catches a missing include.
option(QV_PCH "Compile common headers once and reuse them (precompiled headers)" ${QV_UNITY})
set(QV_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <functional> <map>
  <memory> <mutex> <string> <thread> <vector>)

find_program(QV_CCACHE ccache)
if(QV_CCACHE)
  if(QV_PCH)
    # ccache serves a compile that uses a precompiled header only when told
    # that the header's macros and time stamps need not be compared.
    set(launcher ${CMAKE_COMMAND} -E env "CCACHE_SLOPPINESS=pch_defines,time_macros" ${QV_CCACHE})
  else()
    set(launcher ${QV_CCACHE})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

set(QV_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(QV_SANITIZE)
  add_compile_options(-fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${QV_SANITIZE})
endif()

# A fuzzing tree (clang only): every library is compiled with libFuzzer's
# coverage instrumentation, AddressSanitizer and UndefinedBehaviorSanitizer
# (undefined behaviour aborts, so the fuzzer reports it), and the targets made
# with qv_fuzz_target are built. Other trees have no fuzz targets.
option(QV_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/fuzz_ignorelist.txt)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(qv_fuzz_targets)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "")
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(PkgConfig REQUIRED)
set(QV_TEST_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QvTestList.cmake)

# Debian dependencies, as imported targets named Qv::<name>.
pkg_check_modules(QV_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(QV_PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(QV_RAPIDJSON REQUIRED IMPORTED_TARGET RapidJSON)
pkg_check_modules(QV_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(QV_LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(QV_OPENSSL REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(QV_UUID REQUIRED IMPORTED_TARGET uuid)
add_library(Qv::sqlite ALIAS PkgConfig::QV_SQLITE)
add_library(Qv::pugixml ALIAS PkgConfig::QV_PUGIXML)
add_library(Qv::rapidjson ALIAS PkgConfig::QV_RAPIDJSON)
add_library(Qv::zlib ALIAS PkgConfig::QV_ZLIB)
add_library(Qv::lz4 ALIAS PkgConfig::QV_LZ4)
add_library(Qv::crypto ALIAS PkgConfig::QV_OPENSSL)
add_library(Qv::uuid ALIAS PkgConfig::QV_UUID)
# Libraries without pkg-config files on Debian.
find_library(QV_MBEDTLS_LIB mbedtls REQUIRED)
find_library(QV_MBEDX509_LIB mbedx509 REQUIRED)
find_library(QV_MBEDCRYPTO_LIB mbedcrypto REQUIRED)
add_library(Qv::mbedtls INTERFACE IMPORTED)
set_target_properties(Qv::mbedtls PROPERTIES INTERFACE_LINK_LIBRARIES
  "${QV_MBEDTLS_LIB};${QV_MBEDX509_LIB};${QV_MBEDCRYPTO_LIB}")
find_library(QV_LDAP_LIB ldap REQUIRED)
find_library(QV_LBER_LIB lber REQUIRED)
find_library(QV_SASL_LIB sasl2 REQUIRED)
add_library(Qv::ldap INTERFACE IMPORTED)
set_target_properties(Qv::ldap PROPERTIES INTERFACE_LINK_LIBRARIES
  "${QV_LDAP_LIB};${QV_LBER_LIB};${QV_SASL_LIB}")
find_library(QV_PAM_LIB pam REQUIRED)
add_library(Qv::pam INTERFACE IMPORTED)
set_target_properties(Qv::pam PROPERTIES INTERFACE_LINK_LIBRARIES "${QV_PAM_LIB}")
find_library(QV_CRYPT_LIB crypt REQUIRED)
add_library(Qv::libcrypt INTERFACE IMPORTED)
set_target_properties(Qv::libcrypt PROPERTIES INTERFACE_LINK_LIBRARIES "${QV_CRYPT_LIB}")

# Adds each listed sub-folder that has a CMakeLists.txt.
function(qv_add_subdirectories)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# qv_module(<target> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [INCLUDE_ROOT <dir>])
# A static, position-independent library. Its public include root is the
# folder's `include/` when present, else the folder itself.
function(qv_module target)
  cmake_parse_arguments(ARG "" "INCLUDE_ROOT" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  if(ARG_INCLUDE_ROOT)
    set(inc ${ARG_INCLUDE_ROOT})
  elseif(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    set(inc ${CMAKE_CURRENT_SOURCE_DIR}/include)
  else()
    set(inc ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${target} ${scope} ${inc})
  if(ARG_PUBLIC_DEPS)
    target_link_libraries(${target} ${scope} ${ARG_PUBLIC_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS AND ARG_SOURCES)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  if(QV_PCH AND ARG_SOURCES)
    target_precompile_headers(${target} REUSE_FROM qv_pch_library)
  endif()
endfunction()

# The test programs' main (GoogleTest's, with an exit code for a run whose
# tests were all skipped).
add_library(qv_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/test_main.cc)
target_link_libraries(qv_test_main PUBLIC GTest::gmock GTest::gtest)

# The test script's Release build compiles the test programs' own sources
# without optimisation (-O0; -Og took 14% longer to compile): they are a third
# of the compile time, and their speed is that of the libraries they call,
# which stay at -O2 like the product.
set(QV_TEST_COMPILE_OPTIONS $<$<CONFIG:Release>:-O0>)
# ... except the programs whose own code does the heavy work of their tests
# (qv_test's OPTIMIZED: encoders of test files, reads compared sample by
# sample), which take -Og (optimised, without the costlier passes of -O1): at
# -O0 their runs cost more than their compiles save.
set(QV_TEST_OPTIMIZED_COMPILE_OPTIONS $<$<CONFIG:Release>:-Og>)

# The holders of the precompiled headers (see QV_PCH above).
if(QV_PCH)
  add_library(qv_pch_library STATIC ${CMAKE_CURRENT_LIST_DIR}/pch_holder.cc)
  target_precompile_headers(qv_pch_library PRIVATE ${QV_PCH_STD})
  add_executable(qv_pch_test ${CMAKE_CURRENT_LIST_DIR}/pch_holder.cc)
  target_link_libraries(qv_pch_test PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  target_compile_options(qv_pch_test PRIVATE ${QV_TEST_COMPILE_OPTIONS})
  target_precompile_headers(qv_pch_test PRIVATE <gmock/gmock.h> <gtest/gtest.h> ${QV_PCH_STD})
  # A header compiled at one optimisation level is not used at another.
  add_executable(qv_pch_test_optimized ${CMAKE_CURRENT_LIST_DIR}/pch_holder.cc)
  target_link_libraries(qv_pch_test_optimized PRIVATE GTest::gmock GTest::gtest Threads::Threads)
  target_compile_options(qv_pch_test_optimized PRIVATE ${QV_TEST_OPTIMIZED_COMPILE_OPTIONS})
  target_precompile_headers(qv_pch_test_optimized PRIVATE <gmock/gmock.h> <gtest/gtest.h> ${QV_PCH_STD})
  set_target_properties(qv_pch_library qv_pch_test qv_pch_test_optimized PROPERTIES UNITY_BUILD OFF)
  if(TARGET benchmark::benchmark)
    add_executable(qv_pch_benchmark ${CMAKE_CURRENT_LIST_DIR}/pch_holder.cc)
    target_link_libraries(qv_pch_benchmark PRIVATE benchmark::benchmark Threads::Threads)
    target_precompile_headers(qv_pch_benchmark PRIVATE <benchmark/benchmark.h> ${QV_PCH_STD})
    set_target_properties(qv_pch_benchmark PROPERTIES UNITY_BUILD OFF)
  endif()
endif()

# qv_test(<target> SOURCES ... [DEPS ...] [LABELS ...] [TIMEOUT s] [OPTIMIZED])
# One test program; each test suite is one CTest test (cmake/QvTestList.cmake).
# OPTIMIZED: the program's own sources take QV_TEST_OPTIMIZED_COMPILE_OPTIONS.
function(qv_test target)
  cmake_parse_arguments(ARG "OPTIMIZED" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  # qv_test_keys (tests/keys): RSA keys the program's code asks for come from
  # made ones instead of a new search for primes each time.
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} qv_test_main qv_test_keys Threads::Threads)
  set(pch qv_pch_test)
  if(ARG_OPTIMIZED)
    target_compile_options(${target} PRIVATE ${QV_TEST_OPTIMIZED_COMPILE_OPTIONS})
    set(pch qv_pch_test_optimized)
  else()
    target_compile_options(${target} PRIVATE ${QV_TEST_COMPILE_OPTIONS})
  endif()
  if(QV_PCH)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
  # In a unity build a test program's sources are one batch (whatever
  # QV_UNITY_BATCH_SIZE says): each further batch parses the program's headers
  # and compiles the templates they use again, and no product code is built
  # here, so no library's inlining depends on how its tests are batched.
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
  if(NOT ARG_TIMEOUT OR ARG_TIMEOUT STREQUAL "")
    set(ARG_TIMEOUT 120)
  endif()
  # The tests are listed when CTest starts (cmake/QvTestList.cmake), again
  # only after the program changed.
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  string(CONCAT include_content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${base}_tests.cmake\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"${QV_TEST_LIST_SCRIPT}\")\n"
    "    execute_process(COMMAND \"${CMAKE_COMMAND}\"\n"
    "      [==[-DTEST_EXECUTABLE=$<TARGET_FILE:${target}>]==]\n"
    "      [==[-DTEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "      [==[-DCTEST_FILE=${base}_tests.cmake]==]\n"
    "      [==[-DTEST_TIMEOUT=${ARG_TIMEOUT}]==]\n"
    "      [==[-DTEST_LABELS=${ARG_LABELS}]==]\n"
    "      -DDISCOVERY_TIMEOUT=60\n"
    "      -P \"${QV_TEST_LIST_SCRIPT}\"\n"
    "      RESULT_VARIABLE result)\n"
    "    if(NOT result EQUAL 0)\n"
    "      message(FATAL_ERROR \"Listing the tests of ${target} failed\")\n"
    "    endif()\n"
    "  endif()\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${include_content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# qv_benchmark(<target> SOURCES ... [DEPS ...])
# Built with the project; run by hand (see README). Not a CTest test.
function(qv_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark_main Threads::Threads)
  if(QV_PCH)
    target_precompile_headers(${target} REUSE_FROM qv_pch_benchmark)
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# qv_folder_module(<target> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...] [TEST_TIMEOUT s]
#                  [EXCLUDE src/<file> ...] [TEST_OPTIMIZED])
# The usual folder: sources in src/ (recursive, *.cc and *.c), public headers in
# include/, tests in tests/*_test.cc built into <target>_tests. Globbed, so adding
# a file needs no CMake edit. EXCLUDE leaves sources out that the folder builds
# into a smaller target of its own.
function(qv_folder_module target)
  cmake_parse_arguments(ARG "TEST_OPTIMIZED" "TEST_TIMEOUT" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  qv_module(${target} SOURCES ${srcs} PUBLIC_DEPS ${ARG_PUBLIC_DEPS} PRIVATE_DEPS ${ARG_PRIVATE_DEPS})
  if(srcs)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cc)
  if(tests)
    set(optimized)
    if(ARG_TEST_OPTIMIZED)
      set(optimized OPTIMIZED)
    endif()
    qv_test(${target}_tests SOURCES ${tests} DEPS ${target} ${ARG_TEST_DEPS} TIMEOUT ${ARG_TEST_TIMEOUT} ${optimized})
    target_include_directories(${target}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
      ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
endfunction()

# qv_write_module_graph(<file>)
# Writes every target of the project's folders (type, folder, include
# directories, sources, the project targets it links, the files it builds)
# for the module layer check (cmake/check_layers.cmake). Called once, after
# all folders are added; the file appears when the build system is generated.
function(qv_write_module_graph file)
  set(targets)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${sub})
    get_property(own DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS own)
      get_target_property(type ${t} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
        list(APPEND targets ${t})
      endif()
    endforeach()
  endwhile()
  set(out "# Generated by qv_write_module_graph.\nset(QV_GRAPH_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")\n")
  string(APPEND out "set(QV_GRAPH_TARGETS \"${targets}\")\n")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(roots ${t} INTERFACE_INCLUDE_DIRECTORIES)
    set(incs ${roots})
    set(srcs)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${t} LINK_LIBRARIES)
      get_target_property(own_incs ${t} INCLUDE_DIRECTORIES)
      list(APPEND incs ${own_incs})
      get_target_property(all_srcs ${t} SOURCES)
      foreach(s IN LISTS all_srcs)
        if(NOT s MATCHES "\\$<")
          cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${dir} NORMALIZE)
          list(APPEND srcs ${s})
        endif()
      endforeach()
    endif()
    set(deps)
    foreach(l IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(l IN_LIST targets)
        list(APPEND deps ${l})
      endif()
    endforeach()
    # What the symbol check reads: the archive of a static library, the
    # objects of an object library, the exported symbols of a shared one.
    set(built)
    if(type MATCHES "^(STATIC|SHARED)_LIBRARY$")
      set(built "$<TARGET_FILE:${t}>")
    elseif(type STREQUAL "OBJECT_LIBRARY")
      set(built "$<TARGET_OBJECTS:${t}>")
    endif()
    list(FILTER roots EXCLUDE REGEX "(\\$<|-NOTFOUND$)")
    list(FILTER incs EXCLUDE REGEX "(\\$<|-NOTFOUND$)")
    list(REMOVE_DUPLICATES incs)
    list(REMOVE_DUPLICATES deps)
    string(APPEND out "set(QV_GRAPH_${t}_TYPE ${type})\nset(QV_GRAPH_${t}_DIR \"${dir}\")\n"
      "set(QV_GRAPH_${t}_ROOTS \"${roots}\")\nset(QV_GRAPH_${t}_INCS \"${incs}\")\n"
      "set(QV_GRAPH_${t}_SOURCES \"${srcs}\")\nset(QV_GRAPH_${t}_DEPS \"${deps}\")\n"
      "set(QV_GRAPH_${t}_BUILT \"${built}\")\n")
  endforeach()
  file(GENERATE OUTPUT ${file} CONTENT "${out}")
endfunction()

# qv_fuzz_target(<name> SOURCES ... [DEPS ...])
# One libFuzzer program, built only in a QV_FUZZ tree (into <build>/fuzz/) and
# never run by CTest. It calls the entry points of the libraries it links.
# Its seed corpus is the folder's fuzz/corpus/<name>/; scripts/check.sh runs
# every target listed in <build>/fuzz/targets.txt over its corpus.
function(qv_fuzz_target name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # Like the unit tests, a target may use its folder's internal headers.
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  endif()
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(qv_fuzz_targets ${name})
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name}\n")
endfunction()
