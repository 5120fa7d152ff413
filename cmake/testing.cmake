# Registers the tests of a Windows gtest program, discovered when ctest runs it under Wine.
# Discovery starts a Wine process, which can take seconds on a cold prefix.
function(corvana_wine_tests target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS wine ${ARGN})
endfunction()

# Registers the tests of a host gtest program.
function(corvana_host_tests target)
  gtest_discover_tests(${target} PROPERTIES LABELS host ${ARGN})
endfunction()
