// The driver files this program may register and start: the digests (DriverDigest.h) of the
// drivers released with it. The table lies in the program's image behind a marker, and the
// digests are written into the finished program (packaging/accepted_drivers.py): by the build,
// those of the drivers the tests load (hardware and simulated builds); by the release step, only
// those of the drivers the release ships, before it signs the program. Empty slots are all zero
// and match no file. Portable: the table is plain data.
//
// Example: if (auto digest = AuthenticodeDigest(bytes); digest && IsAcceptedDriver(*digest)) ...
#pragma once

#include <cstdint>

#include "CorvanaIdentity.h"
#include "DriverDigest.h"

// The layout packaging/accepted_drivers.py writes: the marker (CORVANA_ACCEPTED_DRIVERS_MARKER)
// padded with zeros to 32 bytes, then the slots.
inline constexpr int kAcceptedDriverSlots = CORVANA_ACCEPTED_DRIVER_SLOTS;

struct AcceptedDriverTable {
  char marker[32];
  uint8_t digests[kAcceptedDriverSlots][32];
};

// Whether the digest is one of the table's.
bool IsAcceptedDriver(const Sha256Digest& digest);
