#include "SataSpeed.h"

std::optional<SataSpeed> ParseSataSpeed(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  // "D.D" then the unit, with or without a space.
  if (text.size() < 3 || text[1] != '.' || text[0] < '0' || text[0] > '9' || text[2] < '0' || text[2] > '9')
    return std::nullopt;
  std::string_view unit = text.substr(3);
  if (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  if (unit != "Gbps" && unit != "Gb/s") return std::nullopt;
  // The three generations only: anything else is no SATA speed this check knows.
  const SataSpeed speed{(text[0] - '0') * 10 + (text[2] - '0')};
  if (speed != kSata1Speed && speed != kSata2Speed && speed != kSata3Speed) return std::nullopt;
  return speed;
}

std::string SataSpeedText(SataSpeed speed) {
  return std::to_string(speed.tenthsOfGbps / 10) + "." + std::to_string(speed.tenthsOfGbps % 10) + " Gb/s";
}
