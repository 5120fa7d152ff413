# The animated picture control and the portable GIF walk under it.

# The block walk and frame extraction: plain C++, built in both trees so that the host runs it
# under the sanitizers and the fuzzer.
add_library(corvana_gif STATIC ${CMAKE_CURRENT_LIST_DIR}/gif/GifWalk.cpp)
target_include_directories(corvana_gif PUBLIC ${CMAKE_CURRENT_LIST_DIR}/gif)
corvana_warnings(corvana_gif)

# The control, on top of the class library. The parts the playback thread shares with the
# control (frames, canvas, stop event) live in gif/PlaybackStage.
if(CORVANA_WINDOWS)
  add_library(corvana_animated_picture STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AnimatedPicture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gif/OleLoading.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gif/PlaybackStage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/gif/Surface.cpp)
  target_include_directories(corvana_animated_picture PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/gif)
  target_link_libraries(corvana_animated_picture PUBLIC classlib corvana_gif startup_trace uuid gdi32 user32)
  corvana_warnings(corvana_animated_picture)
endif()
