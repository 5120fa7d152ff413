# vornak-sim.exe under Wine: what it installs, and its refusal of malformed profiles.
add_executable(vornak_sim_tool_test SimToolTest.cpp)
target_link_libraries(vornak_sim_tool_test PRIVATE vornak_test_support gtest_main)
target_include_directories(vornak_sim_tool_test PRIVATE ${CMAKE_SOURCE_DIR}/driver/kernel)
add_dependencies(vornak_sim_tool_test vornak-sim)
corvana_warnings(vornak_sim_tool_test)
corvana_wine_tests(vornak_sim_tool_test)
