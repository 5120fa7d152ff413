# The skinned dialog, skin button and colour label, and the portable units under them.

# Outline runs, gradient bands, label text format, button kind and the .bmp check: plain C++, built in every
# tree so that the host tests run them under the sanitizers.
add_library(corvana_skin STATIC
  ${CMAKE_CURRENT_LIST_DIR}/skin/OutlineRuns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skin/GradientBands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skin/LabelTextFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/skin/BmpCheck.cpp)
target_include_directories(corvana_skin PUBLIC ${CMAKE_CURRENT_LIST_DIR}/skin)
corvana_warnings(corvana_skin)

if(CORVANA_WINDOWS)
  add_library(skincontrols STATIC
    ${CMAKE_CURRENT_LIST_DIR}/SkinDialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinButton.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ColorLabel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinImage.cpp)
  target_include_directories(skincontrols PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(skincontrols PUBLIC classlib corvana_skin)
  corvana_warnings(skincontrols)
endif()
