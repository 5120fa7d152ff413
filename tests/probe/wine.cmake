# The probe under Wine: reads through the simulated driver, and the autostart removal.
add_executable(chipset_probe_wine_test ProbeWineTest.cpp)
target_link_libraries(chipset_probe_wine_test PRIVATE chipset_probe vornak_test_support gtest_main)
add_dependencies(chipset_probe_wine_test vornak_drivers)
corvana_warnings(chipset_probe_wine_test)
corvana_wine_tests(chipset_probe_wine_test)
