// How long a frame of an animated GIF stays on show.
#pragma once

#include <cstdint>

#include "GifWalk.h"

namespace gif {

// Wait after a frame with the given delay (hundredths of a second), in milliseconds. Delays
// below 5 are taken as "as fast as possible", which the common viewers slow to 100 ms. A frame
// without a graphic control extension (kNoDelay) waits 100 ms as well, rather than forever.
constexpr std::uint32_t FrameWaitMs(std::uint32_t delay) {
  if (delay == kNoDelay || delay < 5) {
    return 100;
  }
  return delay * 10u;  // at most 655,350: a GIF delay is 16 bits wide
}

}  // namespace gif
