# Registers the tests of a Windows gtest program, discovered when ctest runs it under Wine.
# Discovery starts a Wine process, which can take seconds on a cold prefix. Every test that runs
# Windows programs holds the resource lock "wine": such tests share a Wine prefix, its service
# control manager and one screen, so `ctest -j` runs them one at a time.
#   corvana_wine_tests(TARGET [TEST_PREFIX PREFIX] [more test properties...])
function(corvana_wine_tests target)
  cmake_parse_arguments(arg "" "TEST_PREFIX" "" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "${arg_TEST_PREFIX}"
    PROPERTIES LABELS wine RESOURCE_LOCK wine ${arg_UNPARSED_ARGUMENTS})
endfunction()

# Registers the tests of a host gtest program.
function(corvana_host_tests target)
  gtest_discover_tests(${target} PROPERTIES LABELS host ${ARGN})
endfunction()
