# The files a release ships, read from packaging/shipped-files.tsv: the one list of them (its
# columns are explained at its top and in packaging/shipped.py). Reconfigures when it changes.
set(CORVANA_SHIPPED_TABLE ${CMAKE_SOURCE_DIR}/packaging/shipped-files.tsv)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CORVANA_SHIPPED_TABLE})
# The targets of the shipped tree that build the table's "tree" files, and the Windows Installer
# package's custom action (setupcheck/), which the release packs into the package.
set(CORVANA_SHIPPED_TARGETS Pellory Corvana corvana-check vornak_drivers CorvanaSetupCheck)
# What makes a release of them besides the files themselves (packaging/dist.py and its parts).
set(CORVANA_RELEASE_SOURCES
  ${CORVANA_SHIPPED_TABLE}
  ${CMAKE_SOURCE_DIR}/packaging/identity.tsv
  ${CMAKE_SOURCE_DIR}/packaging/identity.py
  ${CMAKE_SOURCE_DIR}/packaging/dist.py
  ${CMAKE_SOURCE_DIR}/packaging/shipped.py
  ${CMAKE_SOURCE_DIR}/packaging/pe_image.py
  ${CMAKE_SOURCE_DIR}/packaging/signing.py
  ${CMAKE_SOURCE_DIR}/packaging/driver_inf.py
  ${CMAKE_SOURCE_DIR}/packaging/msi.py
  ${CMAKE_SOURCE_DIR}/packaging/release_version.py
  ${CMAKE_SOURCE_DIR}/packaging/deb.py
  ${CMAKE_SOURCE_DIR}/packaging/Corvana.nsi
  ${CMAKE_SOURCE_DIR}/scanner/res/Corvana.ico)

# corvana_shipped_files(<var> FILES|NAMES)
#   FILES: where this build tree (the shipped one) or the sources hold each shipped file
#   NAMES: each file's place in the release folder and the installation, forward slashes
function(corvana_shipped_files var what)
  file(STRINGS ${CORVANA_SHIPPED_TABLE} lines REGEX "^[^#]")
  set(result)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "")
      continue()
    endif()
    string(REPLACE "\t" ";" fields "${line}")
    list(LENGTH fields count)
    # The last column (shortcut) is optional.
    if(count LESS 7 OR count GREATER 8)
      message(FATAL_ERROR "${CORVANA_SHIPPED_TABLE}: '${line}' has ${count} fields, expected 7 or 8")
    endif()
    list(GET fields 0 name)
    list(GET fields 1 root)
    list(GET fields 2 path)
    if(what STREQUAL "NAMES")
      list(APPEND result ${name})
    elseif(root STREQUAL "tree")
      list(APPEND result ${CMAKE_BINARY_DIR}/${path})
    elseif(root STREQUAL "source")
      list(APPEND result ${CMAKE_SOURCE_DIR}/${path})
    else()
      message(FATAL_ERROR "${CORVANA_SHIPPED_TABLE}: '${name}' has root '${root}', expected tree or source")
    endif()
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()
