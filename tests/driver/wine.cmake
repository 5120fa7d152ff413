# Windows tests of the driver, run under Wine against its service control manager. In the x86_64
# tree they load Vornak_X64.sys in a 64-bit prefix; in the shipped 32-bit tree the same tests
# load the i686 Vornak.sys on 32-bit Windows, their names starting with "Win32.".
if(CORVANA_SHIPPED_TREE)
  set(test_prefix Win32.)
else()
  set(test_prefix "")
endif()

# Shared with tests/scanner.
add_library(vornak_test_support STATIC support/VornakTestSupport.cpp)
target_include_directories(vornak_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(vornak_test_support PUBLIC vornak_sim_install advapi32)
target_compile_definitions(vornak_test_support PRIVATE
  VORNAK_TEST_BUILD_DIR="${CMAKE_BINARY_DIR}"
  VORNAK_TEST_PROFILES_DIR="${CMAKE_SOURCE_DIR}/tests/machine/profiles"
  VORNAK_TEST_CORPUS_DIR="${CORVANA_CORPUS_DIR}")
corvana_warnings(vornak_test_support)

# A program built like the scanner's start-up around CIoDriver (see LoaderProbeApp.cpp).
add_executable(vornak-loader-probe WIN32 LoaderProbeApp.cpp)
target_link_libraries(vornak-loader-probe PRIVATE iodriver classlib_main)
target_link_options(vornak-loader-probe PRIVATE -municode)
corvana_warnings(vornak-loader-probe)
corvana_accept_test_drivers(vornak-loader-probe)

add_executable(vornak_loader_test LoaderTest.cpp)
target_link_libraries(vornak_loader_test PRIVATE vornak_test_support gtest_main)
add_dependencies(vornak_loader_test vornak-loader-probe vornak_drivers)
corvana_warnings(vornak_loader_test)
corvana_wine_tests(vornak_loader_test TEST_PREFIX "${test_prefix}")

# The driver's copy from a program of each bitness: natively in the x86_64 tree, and as the
# shipped 32-bit programs write it on 64-bit Windows (WOW64), names starting with "Wow64.".
add_executable(vornak_driver_copy_test DriverCopyTest.cpp)
target_link_libraries(vornak_driver_copy_test PRIVATE iodriver_loader gtest_main)
corvana_warnings(vornak_driver_copy_test)
if(CORVANA_SHIPPED_TREE)
  corvana_wine_tests(vornak_driver_copy_test TEST_PREFIX "Wow64." WINDOWS wow64)
else()
  corvana_wine_tests(vornak_driver_copy_test)
endif()

add_executable(vornak_network_location_test NetworkLocationTest.cpp)
target_link_libraries(vornak_network_location_test PRIVATE iodriver gtest_main)
corvana_warnings(vornak_network_location_test)
corvana_wine_tests(vornak_network_location_test TEST_PREFIX "${test_prefix}")

add_executable(vornak_device_test DeviceTest.cpp)
target_link_libraries(vornak_device_test PRIVATE vornak_test_support iodriver gtest_main)
add_dependencies(vornak_device_test vornak_drivers)
corvana_warnings(vornak_device_test)
corvana_wine_tests(vornak_device_test TEST_PREFIX "${test_prefix}")

# Needs a wineserver restart, so it runs apart from the gtest program: see test_network_drive.py.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(native_driver_file ${CORVANA_DRIVER_FILE_X64})
else()
  set(native_driver_file ${CORVANA_DRIVER_FILE_X86})
endif()
corvana_wine_lock(wine_lock)
corvana_pytest(${test_prefix}Loader.RefusesADriverOnANetworkDrive ${CMAKE_CURRENT_SOURCE_DIR}/test_network_drive.py)
set_tests_properties(${test_prefix}Loader.RefusesADriverOnANetworkDrive PROPERTIES LABELS wine
  RESOURCE_LOCK ${wine_lock} ENVIRONMENT
  "CORVANA_LOADER_PROBE=$<TARGET_FILE:vornak-loader-probe>;CORVANA_SIM_DRIVER=${CMAKE_BINARY_DIR}/driver/sim/${native_driver_file};CORVANA_DRIVER_FILE=${native_driver_file}")

# vornak-sim.exe under Wine: what it installs, and its refusal of malformed profiles (a tool of
# the tests, so only in the x86_64 tree).
if(NOT CORVANA_SHIPPED_TREE)
  add_executable(vornak_sim_tool_test SimToolTest.cpp)
  target_link_libraries(vornak_sim_tool_test PRIVATE vornak_test_support gtest_main)
  target_include_directories(vornak_sim_tool_test PRIVATE ${CMAKE_SOURCE_DIR}/driver/kernel)
  add_dependencies(vornak_sim_tool_test vornak-sim)
  corvana_warnings(vornak_sim_tool_test)
  corvana_wine_tests(vornak_sim_tool_test)
endif()
