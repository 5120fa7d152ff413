#include "AcceptedDrivers.h"

#include <algorithm>

// Volatile: the compiler must read the digests the finished image holds, not the zeros it was
// compiled with; `used` keeps the table in the image however the program uses it.
extern "C" __attribute__((used)) volatile const AcceptedDriverTable g_vornakAcceptedDrivers = {
    CORVANA_ACCEPTED_DRIVERS_MARKER, {}};

bool IsAcceptedDriver(const Sha256Digest& digest) {
  if (std::all_of(digest.begin(), digest.end(), [](uint8_t b) { return b == 0; })) return false;
  for (const auto& slot : g_vornakAcceptedDrivers.digests) {
    bool same = true;
    for (size_t i = 0; i < digest.size(); ++i) same = same && slot[i] == digest[i];
    if (same) return true;
  }
  return false;
}
