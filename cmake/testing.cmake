# The test framework for every folder's tests: GoogleTest, and zq_discover() to register a test
# program's tests with ctest.
if(CMAKE_CROSSCOMPILING)
  # No GoogleTest package for the target: build it from the sources that Debian ships.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(ZQ_GTEST GTest::gtest_main)
  if(NOT TARGET GTest::gtest_main)
    add_library(GTest::gtest_main ALIAS gtest_main)
  endif()
else()
  find_package(GTest)
  if(NOT GTest_FOUND)
    message(WARNING "GoogleTest not found (Debian: libgtest-dev): the tests are not built")
    set(ZQ_BUILD_TESTS OFF)
    return()
  endif()
  set(ZQ_GTEST GTest::gtest_main)
endif()
include(GoogleTest)
# Listing the tests runs each test program once; under Wine the first start sets up its prefix.
if(CMAKE_CROSSCOMPILING)
  set(ZQ_DISCOVERY_TIMEOUT 300)
else()
  set(ZQ_DISCOVERY_TIMEOUT 60)
endif()

# Under Wine, every test needs the prefix set up first: the prefix of the build's runner.
set(ZQ_TEST_FIXTURE)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME wine.prefix COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-prefix ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set(ZQ_TEST_FIXTURE FIXTURES_REQUIRED wine)
endif()

# Registers every test of a GoogleTest program with ctest. A parameterized test is named by its
# case's name alone (NO_PRETTY_VALUES), never by the bytes of its parameter. The death tests
# (suites named *DeathTest) start a process of their own, which under Wine can take more than a
# minute while the rest of the suite starts its programs beside it: registered apart, with the
# label "death" (which .ci/run runs once the rest has passed) and a high cost (so that a whole
# run starts them first instead of ending with them).
function(zq_discover target)
  gtest_discover_tests(${target} ${ARGN} DISCOVERY_TIMEOUT ${ZQ_DISCOVERY_TIMEOUT} NO_PRETTY_VALUES
    TEST_FILTER "-*DeathTest.*" PROPERTIES TIMEOUT 120 ${ZQ_TEST_FIXTURE})
  gtest_discover_tests(${target} ${ARGN} DISCOVERY_TIMEOUT ${ZQ_DISCOVERY_TIMEOUT} NO_PRETTY_VALUES
    TEST_FILTER "*DeathTest.*" PROPERTIES TIMEOUT 120 COST 10000 LABELS death ${ZQ_TEST_FIXTURE})
endfunction()

