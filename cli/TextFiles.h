// Whole files and the standard streams as plain bytes, through the C library alone: the
// command-line check stays small without the iostreams.
#pragma once

#include <cstddef>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open C stream, closed when the owner goes.
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

inline constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// The bytes of the file, at most `maxBytes` of them; nothing when it cannot be opened or read.
// `utf8Path` is UTF-8 on every platform (on Windows a narrow name would go through the ANSI code
// page).
std::optional<std::string> ReadTextFile(const std::string& utf8Path, size_t maxBytes = kNoLimit);
// The rest of an open stream (standard input), at most `maxBytes` of it: an endless stream ends
// there. Nothing on a read error.
std::optional<std::string> ReadAllOf(std::FILE* stream, size_t maxBytes = kNoLimit);
// Whether the path names an existing folder.
bool IsFolder(const std::string& path);
// Writes all of `text` and flushes; false when the stream refused it.
bool WriteAll(std::FILE* stream, std::string_view text);
