#pragma once
// The corpus of real machine dumps and GIFs lives beside the project (../shared/corpus). A clone
// without it skips the tests that read it, each with one line naming the folder it looked for;
// under CI (CI=true) a missing corpus fails them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace corvana_test {

inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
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
