# Registers the tests of a Windows gtest program, discovered when ctest runs it under Wine.
# Discovery starts a Wine process, which can take seconds on a cold prefix. Tests that run Windows
# programs in one Windows configuration share its Wine prefix, service control manager and screen,
# so each holds that configuration's resource lock (corvana_wine_lock): `ctest -j` runs them one
# at a time, and beside the tests of another configuration, which has a prefix and a display of
# its own. The configuration is the tree's (CORVANA_TEST_WINDOWS) unless WINDOWS names another.
#   corvana_wine_tests(TARGET [TEST_PREFIX PREFIX] [WINDOWS CONFIG] [more test properties...])
function(corvana_wine_tests target)
  # PARSE_ARGV keeps an empty prefix as a value: with ${ARGN} the next keyword would become the prefix.
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;WINDOWS" "")
  set(environment "")
  if(arg_WINDOWS)
    set(environment ENVIRONMENT CORVANA_WINDOWS=${arg_WINDOWS})
  endif()
  corvana_wine_lock(lock ${arg_WINDOWS})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 TEST_PREFIX "${arg_TEST_PREFIX}"
    PROPERTIES LABELS wine RESOURCE_LOCK ${lock} ${environment} ${arg_UNPARSED_ARGUMENTS})
endfunction()

# corvana_wine_lock(VAR [CONFIG]): the resource lock of the tests of a Windows configuration
# (by default the tree's own).
function(corvana_wine_lock var)
  set(config ${CORVANA_TEST_WINDOWS})
  if(ARGC GREATER 1 AND ARGV1)
    set(config ${ARGV1})
  endif()
  set(${var} wine-${config} PARENT_SCOPE)
endfunction()

# Registers the tests of a host gtest program.
function(corvana_host_tests target)
  gtest_discover_tests(${target} PROPERTIES LABELS host ${ARGN})
endfunction()

# A pytest file of the tests of what ships (tests/pytest.ini, tests/conftest.py) as one ctest
# entry: `corvana_pytest(NAME FILE)`. The caller adds the entry's properties (environment, labels).
# The project's Python (tools/bin/python3: Debian's interpreter, whose packages hold pytest), as ./dev
# runs it too.
find_program(CORVANA_PYTHON python3 PATHS ${CMAKE_SOURCE_DIR}/tools/bin NO_DEFAULT_PATH REQUIRED)
function(corvana_pytest name file)
  add_test(NAME ${name} COMMAND ${CORVANA_PYTHON} -m pytest -c ${CMAKE_SOURCE_DIR}/tests/pytest.ini
                                --rootdir ${CMAKE_SOURCE_DIR}/tests ${file})
endfunction()
