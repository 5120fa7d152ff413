# libFuzzer target for the GIF walk. It needs clang, which the host tree does not otherwise
# use, so it is compiled by a custom command; the test runs it for a bounded time from the
# committed seeds.
# clang is one of the packages tools/setup.sh installs.
find_program(CORVANA_CLANGXX clang++ REQUIRED)
set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/fuzz/gif_walk_fuzzer)
set(fuzz_sources ${CMAKE_SOURCE_DIR}/controls/gif/GifWalk.cpp ${CMAKE_CURRENT_LIST_DIR}/GifWalkFuzz.cpp)
add_custom_command(OUTPUT ${fuzzer}
  COMMAND ${CORVANA_CLANGXX} -std=c++20 -g -O1 -Wall -Wextra ${CORVANA_WERROR}
          -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
          -I${CMAKE_SOURCE_DIR}/controls/gif ${fuzz_sources} -o ${fuzzer}
  DEPENDS ${fuzz_sources} ${CMAKE_SOURCE_DIR}/controls/gif/GifWalk.h
  COMMENT "Building the GIF walk fuzzer with clang"
  VERBATIM)
add_custom_target(gif_walk_fuzzer ALL DEPENDS ${fuzzer})
# New inputs and any crashing input go to a scratch folder in the build tree; the seeds stay
# as committed.
set(fuzz_work ${CMAKE_CURRENT_BINARY_DIR}/fuzz/work)
file(MAKE_DIRECTORY ${fuzz_work})
add_test(NAME GifWalkFuzz
  COMMAND ${fuzzer} -max_total_time=25 -timeout=10 -rss_limit_mb=1024 -print_final_stats=1
          -artifact_prefix=${fuzz_work}/ ${fuzz_work} ${CMAKE_CURRENT_LIST_DIR}/seeds)
set_tests_properties(GifWalkFuzz PROPERTIES TIMEOUT 120 LABELS host)
