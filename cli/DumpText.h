// The text of an lspci dump as Windows tools save it: plain bytes (ASCII or UTF-8), UTF-8 with a
// byte-order mark, or UTF-16 with a mark, little or big endian (Windows PowerShell 5.1's ">"
// writes UTF-16 LE with a mark). Bytes without a mark stay as they are, so the dump's reader
// refuses anything else with the line at fault.
//
// Example: const DecodedDump decoded = DecodeDumpText(bytes);
//          if (!decoded.text) Fail(name + ":" + std::to_string(decoded.errorLine) + ": " + decoded.error);
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct DecodedDump {
  std::optional<std::string> text;  // UTF-8 without a mark
  int errorLine = 0;                // otherwise the line (from 1) that cannot be decoded
  std::string error;                // and why
};

DecodedDump DecodeDumpText(std::string_view bytes);
