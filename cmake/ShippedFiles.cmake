# The files a release ships: packaging/shipped-files.tsv, the one list of them (its columns are
# explained at its top and in packaging/shipped.py), read by the same loader the release scripts
# use (names from identity.tsv filled in). Reconfigures when the tables or the loader change.
set(CORVANA_SHIPPED_TABLE ${CMAKE_SOURCE_DIR}/packaging/shipped-files.tsv)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORVANA_SHIPPED_TABLE}
  ${CMAKE_SOURCE_DIR}/packaging/identity.tsv ${CMAKE_SOURCE_DIR}/packaging/shipped.py
  ${CMAKE_SOURCE_DIR}/packaging/identity.py)
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/packaging shipped table
  OUTPUT_VARIABLE CORVANA_SHIPPED_LINES ERROR_VARIABLE shipped_said RESULT_VARIABLE shipped_status)
if(NOT shipped_status EQUAL 0)
  message(FATAL_ERROR "tools/packaging shipped table failed (${shipped_status}):\n${shipped_said}")
endif()
string(REPLACE "\n" ";" CORVANA_SHIPPED_LINES "${CORVANA_SHIPPED_LINES}")
# The installers' check (setupcheck/): no file of the installation, but the release packs it into
# both installers, so it is built with what ships (see corvana_release_targets).
set(CORVANA_RELEASE_CHECK_TARGET CorvanaSetupCheck)
# What makes a release of them besides the files themselves (packaging/dist.py and its parts).
set(CORVANA_RELEASE_SOURCES
  ${CORVANA_SHIPPED_TABLE}
  ${CMAKE_SOURCE_DIR}/packaging/identity.tsv
  ${CMAKE_SOURCE_DIR}/packaging/identity.py
  ${CMAKE_SOURCE_DIR}/packaging/__init__.py
  ${CMAKE_SOURCE_DIR}/packaging/command.py
  ${CMAKE_SOURCE_DIR}/packaging/dist.py
  ${CMAKE_SOURCE_DIR}/packaging/publish.py
  ${CMAKE_SOURCE_DIR}/packaging/nsis.py
  ${CMAKE_SOURCE_DIR}/packaging/shipped.py
  ${CMAKE_SOURCE_DIR}/packaging/pe_image.py
  ${CMAKE_SOURCE_DIR}/packaging/signing.py
  ${CMAKE_SOURCE_DIR}/packaging/driver_inf.py
  ${CMAKE_SOURCE_DIR}/packaging/msi.py
  ${CMAKE_SOURCE_DIR}/packaging/Corvana.wxs.in
  ${CMAKE_SOURCE_DIR}/packaging/release_version.py
  ${CMAKE_SOURCE_DIR}/packaging/deb.py
  ${CMAKE_SOURCE_DIR}/packaging/collection.py
  ${CMAKE_SOURCE_DIR}/tools/packaging
  ${CMAKE_SOURCE_DIR}/fleet/fleet-check.yml
  ${CMAKE_SOURCE_DIR}/fleet/fleet_report.py
  ${CMAKE_SOURCE_DIR}/fleet/inventory.example.ini
  ${CMAKE_SOURCE_DIR}/fleet/README.md
  ${CMAKE_SOURCE_DIR}/packaging/Corvana.nsi
  ${CMAKE_SOURCE_DIR}/scanner/res/Corvana.ico)

# corvana_builds_shipped_files(TARGET FILE...): TARGET makes these files of this build tree (full
# paths) by a custom command, for corvana_shipped_files(... TARGETS). A program's target need not
# say so: it has the program's name.
function(corvana_builds_shipped_files target)
  foreach(file IN LISTS ARGN)
    file(RELATIVE_PATH path ${CMAKE_BINARY_DIR} ${file})
    set_property(GLOBAL PROPERTY CORVANA_SHIPPED_FILE_TARGET_${path} ${target})
  endforeach()
endfunction()

# corvana_shipped_files(<var> FILES|NAMES|TARGETS)
#   FILES: where this build tree (the shipped one) or the sources hold each shipped file
#   NAMES: each file's place in the release folder and the installation, forward slashes
#   TARGETS: the targets that build the "tree" files; call it once every folder has made its
#            targets
function(corvana_shipped_files var what)
  set(result)
  foreach(line IN LISTS CORVANA_SHIPPED_LINES)
    if(line STREQUAL "")
      continue()
    endif()
    # name, root, path: the loader has checked the table.
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 name)
    list(GET fields 1 root)
    list(GET fields 2 path)
    if(what STREQUAL "NAMES")
      list(APPEND result ${name})
    elseif(what STREQUAL "TARGETS")
      if(root STREQUAL "tree")
        get_property(target GLOBAL PROPERTY CORVANA_SHIPPED_FILE_TARGET_${path})
        if(NOT target)
          get_filename_component(target ${path} NAME_WE)
        endif()
        if(NOT TARGET ${target})
          message(FATAL_ERROR "${CORVANA_SHIPPED_TABLE}: no target builds '${path}' (expected '${target}')")
        endif()
        list(APPEND result ${target})
      endif()
    elseif(root STREQUAL "tree")
      list(APPEND result ${CMAKE_BINARY_DIR}/${path})
    elseif(root STREQUAL "source")
      list(APPEND result ${CMAKE_SOURCE_DIR}/${path})
    else()
      message(FATAL_ERROR "${CORVANA_SHIPPED_TABLE}: '${name}' has root '${root}', expected tree or source")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES result)
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# corvana_release_targets(<var>): everything a release is made of that this tree builds: the
# targets of the shipped files and the installers' check.
function(corvana_release_targets var)
  corvana_shipped_files(targets TARGETS)
  set(${var} ${targets} ${CORVANA_RELEASE_CHECK_TARGET} PARENT_SCOPE)
endfunction()
