// The wait after each frame, from the rule: delays below 5 hundredths wait 100 ms, the others
// ten times their value; a frame without a graphic control extension waits 100 ms.
#include "FrameTiming.h"

#include <gtest/gtest.h>

TEST(FrameTiming, WaitFollowsTheDelayRule) {
  const struct {
    std::uint32_t delay;
    std::uint32_t waitMs;
  } cases[] = {{0, 100},  {1, 100},  {4, 100},      {5, 50},         {6, 60},
               {10, 100}, {70, 700}, {1000, 10000}, {65535, 655350}, {gif::kNoDelay, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(gif::FrameWaitMs(c.delay), c.waitMs) << "delay " << c.delay;
  }
}
