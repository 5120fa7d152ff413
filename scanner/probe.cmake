# The scanner's chipset probe on Windows: the rules (chipset/) over reads sent through the
# driver, and the removal of the autostart value.
if(CORVANA_WINDOWS)
  add_library(chipset_probe STATIC ${CMAKE_CURRENT_LIST_DIR}/ChipsetProbe.cpp ${CMAKE_CURRENT_LIST_DIR}/RegistryValue.cpp)
  target_include_directories(chipset_probe PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(chipset_probe PUBLIC chipset_rules iodriver_loader startup_trace advapi32)
  corvana_warnings(chipset_probe)
endif()
