#include "PciIds.h"

#include <cstdio>

namespace {

// The next line of `text` without its line end; `text` moves past it.
std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

// "1c5c  H61 ..." starts with the id, then white space, then the name; ids compare in any case.
std::optional<std::string_view> NameAfterId(std::string_view entry, const std::string& id) {
  if (entry.size() <= id.size() || (entry[id.size()] != ' ' && entry[id.size()] != '\t')) return std::nullopt;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = entry[i] >= 'A' && entry[i] <= 'F' ? static_cast<char>(entry[i] - 'A' + 'a') : entry[i];
    if (c != id[i]) return std::nullopt;
  }
  std::string_view name = entry.substr(id.size());
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  if (name.empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> PciIdsDeviceName(std::string_view list, uint16_t vendor, uint16_t device) {
  const std::string vendorId = Hex4(vendor), deviceId = Hex4(device);
  bool inVendor = false;
  while (!list.empty()) {
    const std::string_view line = NextLine(list);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() != '\t') {
      // A vendor line, or the device classes ("C 06  Bridge") that follow the last vendor.
      inVendor = NameAfterId(line, vendorId).has_value();
      continue;
    }
    if (!inVendor || line.size() < 2 || line[1] == '\t') continue;
    if (const auto name = NameAfterId(line.substr(1), deviceId)) return std::string(*name);
  }
  return std::nullopt;
}
