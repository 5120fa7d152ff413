# The chipset probe: its rules build everywhere (host tests run them under the sanitizers); the
# Windows trees add the driver reads and the autostart removal.
add_library(chipset_probe STATIC ${CMAKE_CURRENT_LIST_DIR}/ChipsetProbe.cpp)
target_include_directories(chipset_probe PUBLIC ${CMAKE_CURRENT_LIST_DIR})
corvana_warnings(chipset_probe)
if(CORVANA_WINDOWS)
  target_sources(chipset_probe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/RegistryValue.cpp)
  target_link_libraries(chipset_probe PUBLIC iodriver_loader startup_trace advapi32)
endif()
