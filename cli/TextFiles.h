// Whole files and the standard streams as plain bytes, through the C library alone: the
// command-line check stays small without the iostreams.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// An open C stream, closed when the owner goes.
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// The bytes of the file; nothing when it cannot be opened or read. `utf8Path` is UTF-8 on every
// platform (on Windows a narrow name would go through the ANSI code page).
std::optional<std::string> ReadTextFile(const std::string& utf8Path);
// The rest of an open stream (standard input); nothing on a read error.
std::optional<std::string> ReadAllOf(std::FILE* stream);
// Whether the path names an existing folder.
bool IsFolder(const std::string& path);
// Writes all of `text` and flushes; false when the stream refused it.
bool WriteAll(std::FILE* stream, std::string_view text);
