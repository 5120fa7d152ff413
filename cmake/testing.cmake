# Registers the tests of a Windows gtest program, discovered when ctest runs it under Wine.
# Discovery starts a Wine process, which can take seconds on a cold prefix. Every test that runs
# Windows programs holds the resource lock "wine": such tests share a Wine prefix, its service
# control manager and one screen, so `ctest -j` runs them one at a time.
#   corvana_wine_tests(TARGET [TEST_PREFIX PREFIX] [more test properties...])
function(corvana_wine_tests target)
  # PARSE_ARGV keeps an empty prefix as a value: with ${ARGN} the next keyword would become the prefix.
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX" "")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "${arg_TEST_PREFIX}"
    PROPERTIES LABELS wine RESOURCE_LOCK wine ${arg_UNPARSED_ARGUMENTS})
endfunction()

# Registers the tests of a host gtest program.
function(corvana_host_tests target)
  gtest_discover_tests(${target} PROPERTIES LABELS host ${ARGN})
endfunction()

# A pytest file of the tests of what ships (tests/pytest.ini, tests/conftest.py) as one ctest
# entry: `corvana_pytest(NAME FILE)`. The caller adds the entry's properties (environment, labels).
# Debian's interpreter, whose packages hold pytest (python3-pytest), whatever python3 comes first on PATH.
find_program(CORVANA_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
function(corvana_pytest name file)
  add_test(NAME ${name} COMMAND ${CORVANA_PYTHON} -m pytest -c ${CMAKE_SOURCE_DIR}/tests/pytest.ini
                                --rootdir ${CMAKE_SOURCE_DIR}/tests ${file})
endfunction()
