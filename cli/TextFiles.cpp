/*
 * Reads and writes whole streams in binary, so byte counts match the file and line ends stay as
 * they are. ReadTextFile opens the file and hands it to ReadAllOf, which also serves streams the
 * caller owns and leaves them open.
 */
#include "TextFiles.h"

#include <sys/stat.h>

#include <algorithm>

#ifdef _WIN32
#include "Utf8.h"
#endif

namespace {

std::FILE* OpenForReading(const std::string& utf8Path) {
#ifdef _WIN32
  return ::_wfopen(FromUtf8(utf8Path).c_str(), L"rb");
#else
  return std::fopen(utf8Path.c_str(), "rb");
#endif
}

}  // namespace

std::optional<std::string> ReadAllOf(std::FILE* stream, size_t maxBytes) {
  std::string text;
  char chunk[16384];
  while (text.size() < maxBytes) {
    // Asking for no more than what is left of the limit keeps the text from ever exceeding
    // maxBytes.
    const size_t got = std::fread(chunk, 1, std::min(sizeof chunk, maxBytes - text.size()), stream);
    if (got == 0) break;
    text.append(chunk, got);
  }
  // A count of 0 means either the end or an error; only ferror tells them apart, and a partly read
  // text is dropped on an error.
  if (std::ferror(stream)) return std::nullopt;
  return text;
}

std::optional<std::string> ReadTextFile(const std::string& utf8Path, size_t maxBytes) {
  const OwnedFile file(OpenForReading(utf8Path));
  if (!file) return std::nullopt;
  return ReadAllOf(file.get(), maxBytes);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool WriteAll(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() && std::fflush(stream) == 0;
}
