#pragma once
// The corpus of real machine dumps and GIFs lives beside the project (../shared/corpus). A clone
// without it skips the tests that read it, each with one line naming the folder it looked for;
// under CI (CI=true) a missing corpus fails them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvana_test {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// One file of a corpus folder: its name and its bytes.
struct CorpusFile {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// The files of `folder` with the given extension (".gif"), in name order.
inline std::vector<CorpusFile> ReadCorpusFiles(const std::filesystem::path& folder, const std::string& extension) {
  std::vector<CorpusFile> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != extension) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back(
        {entry.path().filename().string(), {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}});
  }
  std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

}  // namespace corvana_test

// At the start of a test (or of its part) that reads `folder` of the corpus.
#define CORVANA_REQUIRE_CORPUS(folder)                                                                   \
  do {                                                                                                   \
    const std::filesystem::path corpusFolder_(folder);                                                   \
    if (!std::filesystem::is_directory(corpusFolder_)) {                                                 \
      if (corvana_test::UnderCi()) FAIL() << "the shared corpus is missing: " << corpusFolder_.string(); \
      GTEST_SKIP() << "the shared corpus is not at " << corpusFolder_.string() << ": skipped";           \
    }                                                                                                    \
  } while (false)
