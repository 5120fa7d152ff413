/*
 * Parses lspci hex dumps into per-function images and answers dword reads from them. Parser takes
 * the text line by line: a title opens a block, the rows after it fill that block's image, and an
 * empty line closes it. The first faulty line stops the parse and its number is returned with the
 * message in place of a profile. Lookups then go through ReadDword, which checks address,
 * alignment and row presence before it assembles a value.
 */
#include "MachineProfile.h"

#include <algorithm>
#include <initializer_list>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses exactly `s` as hex; nothing when empty, too long or not hex.
std::optional<uint32_t> ParseHex(std::string_view s, size_t maxDigits) {
  // maxDigits is an upper limit, not an exact width, so callers that need two digits check the
  // length themselves. Up to 8 digits fit the 32-bit value; the callers here allow at most 4.
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  uint32_t value = 0;
  for (const char c : s) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// Joins the parts by appending (GCC 12 warns falsely about chains of std::string operator+).
std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

std::string Quote(std::string_view s) {
  // Cuts long input so that an error message stays short; substr accepts a count beyond the end.
  constexpr size_t kShown = 40;
  return Concat({"'", s.substr(0, kShown), s.size() > kShown ? "..." : "", "'"});
}

std::string Hex2(uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[(v >> 4) & 0xF], kDigits[v & 0xF]};
}

struct Title {
  uint32_t domain = 0, bus = 0, device = 0, function = 0;
};

// "[dddd:]bb:dd.f" followed by the end of the line or a blank; nothing when the line does not
// start like a title at all.
std::optional<Title> ParseTitle(std::string_view line) {
  // With "0000:00:1f.3 SMBus", slot is "0000:00:1f.3" and head is "0000:00:1f". The last colon
  // splits off device "1f", and the one before it separates domain "0000" from bus "00". Without a
  // domain, as in "00:1f.3", the domain stays 0.
  const size_t end = std::min(line.find_first_of(" \t"), line.size());
  const std::string_view slot = line.substr(0, end);
  const size_t dot = slot.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view head = slot.substr(0, dot);
  Title title;
  size_t colon = head.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto device = ParseHex(head.substr(colon + 1), 2);
  std::string_view rest = head.substr(0, colon);
  const size_t domainColon = rest.find(':');
  std::optional<uint32_t> domain = 0;
  if (domainColon != std::string_view::npos) {
    domain = ParseHex(rest.substr(0, domainColon), 4);
    rest = rest.substr(domainColon + 1);
  }
  const auto bus = ParseHex(rest, 2);
  const auto function = ParseHex(slot.substr(dot + 1), 1);
  // ParseHex would also take a single digit, so the exact width of device and bus is checked here;
  // "0:1f.3" is no title.
  if (!device || !domain || !bus || !function || head.substr(colon + 1).size() != 2 || rest.size() != 2)
    return std::nullopt;
  title.domain = *domain;
  title.bus = *bus;
  title.device = *device;
  title.function = *function;
  return title;
}

// A data row starts with 2 or 3 hex digits and a colon followed by a blank or the end.
bool LooksLikeRow(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon < 2 || colon > 3 || colon == std::string_view::npos) return false;
  if (!ParseHex(line.substr(0, colon), 3)) return false;
  return colon + 1 == line.size() || IsBlank(line[colon + 1]);
}

class Parser {
 public:
  // A last line without a newline is parsed like the others, and empty text gives a profile
  // without functions.
  ProfileParseResult Run(std::string_view text) {
    int lineNumber = 0;
    while (!text.empty()) {
      ++lineNumber;
      const size_t newline = text.find('\n');
      const std::string_view raw = text.substr(0, newline);
      text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
      if (auto error = Line(raw); !error.empty()) return {std::nullopt, {lineNumber, std::move(error)}};
    }
    return {std::move(m_profile), {}};
  }

 private:
  // Returns an error message, empty when the line is fine.
  std::string Line(std::string_view raw) {
    const std::string_view line = TrimRight(TrimLeft(raw));
    const bool indented = !raw.empty() && IsBlank(raw.front());
    if (line.empty()) {
      m_inBlock = false;  // lspci separates functions with an empty line
      return {};
    }
    // A comment leaves the current block open, so it may stand between two rows.
    if (line.front() == '#') return {};
    // Titles are tried before rows. A row such as "00: 86 80" cannot pass for one, because its
    // first word has no dot.
    if (const auto title = ParseTitle(line)) return StartFunction(*title);
    if (LooksLikeRow(line)) return Row(line);
    // Properties that -v adds sit indented under their title.
    if (indented && m_inBlock) return {};
    return Concat({"not a device title, data row or comment: ", Quote(line)});
  }

  std::string StartFunction(const Title& title) {
    // Two hex digits can reach ff, but PCI has 32 devices per bus with 8 functions each. Within
    // these limits the address below fits in 8 bits.
    if (title.device > 0x1F || title.function > 7)
      return Concat(
          {"device ", Hex2(title.device), " function ", std::to_string(title.function), " is outside the PCI range"});
    m_inBlock = true;
    m_current = nullptr;
    // Row offsets start again in each block, so the duplicate check must too.
    m_seenRows.reset();
    // Only bus 0 of domain 0 is reachable through the driver; other functions are checked and
    // then dropped.
    if (title.domain != 0 || title.bus != 0) return {};
    // Device 1f, function 3 gives 31 * 8 + 3 = 251, or 0xFB.
    const auto address = static_cast<uint8_t>(title.device * 8 + title.function);
    if (m_profile.Find(address))
      return Concat({"function 00:", Hex2(title.device), ".", std::to_string(title.function), " appears twice"});
    PciFunctionImage function;
    function.address = address;
    m_profile.functions.push_back(function);
    // Points into the vector, where a later push_back may move the elements. The pointer is
    // therefore cleared at each title before another function is added.
    m_current = &m_profile.functions.back();
    return {};
  }

  std::string Row(std::string_view line) {
    if (!m_inBlock) return Concat({"data row outside a device block: ", Quote(line)});
    const size_t colon = line.find(':');
    const std::string_view offsetText = line.substr(0, colon);
    // LooksLikeRow has already parsed this prefix, so the optional holds a value. Three digits
    // reach at most 0xFFF, which keeps offset / 16 within the 256 bits of m_seenRows.
    const uint32_t offset = *ParseHex(offsetText, 3);
    if (offset % 16 != 0) return Concat({"row offset ", offsetText, " is not a multiple of 16"});
    if (m_seenRows[offset / 16]) return Concat({"row offset ", offsetText, " appears twice"});
    m_seenRows[offset / 16] = true;

    // The row is gathered here first, so an image receives only complete rows.
    std::array<uint8_t, 16> bytes{};
    size_t count = 0;
    std::string_view rest = TrimLeft(line.substr(colon + 1));
    while (!rest.empty()) {
      const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
      const std::string_view token = rest.substr(0, end);
      const auto value = token.size() == 2 ? ParseHex(token, 2) : std::nullopt;
      if (!value) return Concat({Quote(token), " is not a hex byte"});
      // Checked before storing, since a 17th byte would land past the end of the array.
      if (count == bytes.size()) return "more than 16 bytes in the row";
      bytes[count++] = static_cast<uint8_t>(*value);
      rest = TrimLeft(rest.substr(end));
    }
    if (count != bytes.size()) return Concat({"expected 16 bytes in the row, found ", std::to_string(count)});

    // Extended configuration space (from 0x100) is valid text but out of the driver's reach.
    if (m_current && offset < 0x100) {
      std::copy(bytes.begin(), bytes.end(), m_current->bytes.begin() + offset);
      m_current->rows[offset / 16] = true;
    }
    return {};
  }

  MachineProfile m_profile;
  // Also null before the first title; rows met while it is null are checked but not stored.
  PciFunctionImage* m_current = nullptr;  // null inside a block of another bus
  bool m_inBlock = false;
  std::bitset<256> m_seenRows;  // 4096 bytes of -xxxx output in 16-byte rows
};

}  // namespace

// Joins four bytes, lowest first: 86 80 22 1c gives 0x1C228086. The offset must be at most 0xFC,
// which ReadDword ensures through HasDword.
uint32_t PciFunctionImage::Dword(uint32_t offset) const {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

const PciFunctionImage* MachineProfile::Find(uint8_t address) const {
  const auto it = std::find_if(functions.begin(), functions.end(),
                               [address](const PciFunctionImage& f) { return f.address == address; });
  return it == functions.end() ? nullptr : &*it;
}

std::optional<uint32_t> MachineProfile::ReadDword(uint32_t address, uint32_t offset) const {
  // Checked before the cast, which would otherwise turn 0x1FB into 0xFB and answer for the wrong
  // function.
  if (address > 0xFF) return std::nullopt;
  const PciFunctionImage* function = Find(static_cast<uint8_t>(address));
  if (function == nullptr || !function->HasDword(offset)) return std::nullopt;
  return function->Dword(offset);
}

// Each call uses a new Parser, because Run moves the profile out and block state must not carry
// over.
ProfileParseResult ParseMachineProfile(std::string_view text) { return Parser().Run(text); }
