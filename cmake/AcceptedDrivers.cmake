# corvana_accept_test_drivers(TARGET): the program's table of accepted drivers
# (driver/AcceptedDrivers.h) holds the digests of this tree's four driver builds, hardware and
# simulated, so that its tests can load the simulated ones. Written again whenever the program or
# a driver is built anew. A release holds only the shipped drivers' (packaging/dist.py).
function(corvana_accept_test_drivers target)
  set(drivers "")
  foreach(kind hw sim)
    foreach(file ${CORVANA_DRIVER_FILE_X86} ${CORVANA_DRIVER_FILE_X64})
      list(APPEND drivers ${CMAKE_BINARY_DIR}/driver/${kind}/${file})
    endforeach()
  endforeach()
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.accepted-drivers)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CORVANA_PACKAGING} accepted_drivers $<TARGET_FILE:${target}> ${drivers}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${target} ${drivers} ${CMAKE_SOURCE_DIR}/packaging/accepted_drivers.py ${CMAKE_SOURCE_DIR}/packaging/pe_image.py
            ${CORVANA_IDENTITY_SOURCES}
    COMMENT "Writing the test drivers' digests into ${target}"
    VERBATIM)
  add_custom_target(${target}_accepted_drivers ALL DEPENDS ${stamp})
  add_dependencies(${target}_accepted_drivers vornak_drivers)
endfunction()
