// SATA link speeds as the kernel and smartctl write them ("3.0 Gbps", "3.0 Gb/s") and as the
// report shows them ("3.0 Gb/s").
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

struct SataSpeed {
  int tenthsOfGbps = 0;  // 15, 30 or 60 for the three SATA generations
  auto operator<=>(const SataSpeed&) const = default;
};

inline constexpr SataSpeed kSata1Speed{15};
inline constexpr SataSpeed kSata2Speed{30};
inline constexpr SataSpeed kSata3Speed{60};

// "1.5 Gbps", "3.0 Gb/s", "6.0 Gb/s" and the like; nothing for "<unknown>" (a link that is down)
// or any other text.
std::optional<SataSpeed> ParseSataSpeed(std::string_view text);

// "3.0 Gb/s".
std::string SataSpeedText(SataSpeed speed);
