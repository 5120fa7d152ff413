// `lspci -xxx` / `-xxxx` text as a register source, through the machine-profile reader the
// simulated driver uses, with its errors naming the line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "RegisterSource.h"

struct LspciSource {
  std::optional<RegisterReader> reader;  // set when the text is a dump
  std::string error;                     // otherwise "NAME:LINE: message"
};

// `text` is the input as read: a UTF-8 or UTF-16 text with a byte-order mark is decoded first
// (DumpText.h). `name` is how errors call the input (a file name, or "-" for standard input).
LspciSource LoadLspciDump(std::string_view text, const std::string& name);
