// The start-up trace: nothing without a file, whole lines in order with a file, and lines of
// several writers (as of the launcher and the scanner) appended whole to the same file.
#include "StartupTrace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Handles.h"
#include "TracePlace.h"

namespace {

struct Line {
  std::uint64_t micros = 0;
  unsigned long processId = 0;
  std::string program, stage, detail;
  size_t fields = 0;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

std::vector<Line> ReadLines(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<Line> lines;
  for (const std::string& raw : Split(all.str(), '\n')) {
    const auto fields = Split(raw, '\t');
    Line line;
    line.fields = fields.size();
    if (fields.size() >= 4) {
      line.micros = std::stoull(fields[0]);
      line.processId = std::stoul(fields[1]);
      line.program = fields[2];
      line.stage = fields[3];
      if (fields.size() > 4) line.detail = fields[4];
    }
    lines.push_back(line);
  }
  return lines;
}

// A folder of its own for each test, removed with what is in it.
class TraceFolder {
 public:
  TraceFolder() {
    wchar_t base[MAX_PATH] = {};
    ::GetTempPathW(static_cast<DWORD>(std::size(base)), base);
    m_path = std::wstring(base) + L"startup_trace_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
             std::to_wstring(::GetTickCount64());
    ::CreateDirectoryW(m_path.c_str(), nullptr);
  }
  ~TraceFolder() {
    for (const auto& name : Files()) ::DeleteFileW((m_path + L"\\" + name).c_str());
    ::RemoveDirectoryW(m_path.c_str());
  }
  std::wstring File(const wchar_t* name) const { return m_path + L"\\" + name; }
  std::vector<std::wstring> Files() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const FindHandle search(::FindFirstFileW((m_path + L"\\*").c_str(), &found));
    if (!search) return names;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
    } while (::FindNextFileW(search.get(), &found));
    return names;
  }

 private:
  std::wstring m_path;
};

// Now by the C run-time's clock, in microseconds since the epoch: not the trace's own clock.
std::uint64_t RuntimeNowMicros() { return static_cast<std::uint64_t>(std::time(nullptr)) * 1000000ULL; }
constexpr std::uint64_t kSecond = 1000000ULL;

TEST(StartupTraceTest, WithoutAFileNothingIsWrittenAnywhere) {
  TraceFolder folder;
  for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), L""}) {
    trace::StartupTrace off(path, "Corvana");
    EXPECT_FALSE(off.Enabled());
    off.MarkProcessCreated();
    off.Mark("entry");
    off.Mark("register read", "0xFB:0x00");
    off.MarkOnce("first paint begins");
    off.MarkPeakWorkingSet();
  }
  EXPECT_TRUE(folder.Files().empty());
}

TEST(StartupTraceTest, StagesAppearInOrderAsWholeLines) {
  TraceFolder folder;
  const std::wstring path = folder.File(L"start.trace");
  const std::uint64_t before = RuntimeNowMicros();
  {
    trace::StartupTrace on(path.c_str(), "Corvana");
    ASSERT_TRUE(on.Enabled());
    on.Mark("entry");
    on.Mark("register read", "0xFB:0x00");
    on.MarkOnce("first paint begins");
    on.MarkOnce("first paint begins");  // a second paint is not a stage of the start-up
    on.Mark("main returns");
  }
  const std::uint64_t after = RuntimeNowMicros() + kSecond;

  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 4u);
  const struct {
    const char* stage;
    const char* detail;
    size_t fields;
  } expected[] = {
      {"entry", "", 4},
      {"register read", "0xFB:0x00", 5},
      {"first paint begins", "", 4},
      {"main returns", "", 4},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(expected[i].stage);
    EXPECT_EQ(lines[i].stage, expected[i].stage);
    EXPECT_EQ(lines[i].detail, expected[i].detail);
    EXPECT_EQ(lines[i].fields, expected[i].fields);
    EXPECT_EQ(lines[i].processId, ::GetCurrentProcessId());
    EXPECT_EQ(lines[i].program, "Corvana");
    EXPECT_GE(lines[i].micros, before);
    EXPECT_LE(lines[i].micros, after);
    if (i > 0) {
      EXPECT_GE(lines[i].micros, lines[i - 1].micros);
    }
  }
}

TEST(StartupTraceTest, WritersOfOneFileAppendTheirLinesWhole) {
  TraceFolder folder;
  const std::wstring path = folder.File(L"shared.trace");
  {
    std::ofstream earlier(path.c_str(), std::ios::binary);
    earlier << "1\t1\tEarlier\tkept\n";
  }
  {
    // As the launcher and the scanner do: each its own handle on the same file.
    trace::StartupTrace launcher(path.c_str(), "Pellory");
    trace::StartupTrace scanner(path.c_str(), "Corvana");
    launcher.Mark("shell request begins");
    scanner.Mark("entry");
    launcher.Mark("shell request returned");
    scanner.Mark("dialog init begins");
  }
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 5u);
  const std::pair<const char*, const char*> expected[] = {{"Earlier", "kept"},
                                                          {"Pellory", "shell request begins"},
                                                          {"Corvana", "entry"},
                                                          {"Pellory", "shell request returned"},
                                                          {"Corvana", "dialog init begins"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].program, expected[i].first);
    EXPECT_EQ(lines[i].stage, expected[i].second);
  }
}

TEST(StartupTraceTest, ThreadsOfOneProcessAppendTheirLinesWhole) {
  // As the scanner's window thread and its animation's playback thread do, at the same moments.
  TraceFolder folder;
  const std::wstring path = folder.File(L"threads.trace");
  constexpr int kLinesEach = 2000;
  {
    trace::StartupTrace scanner(path.c_str(), "Corvana");
    std::thread paint([&] {
      for (int i = 0; i < kLinesEach; ++i) scanner.Mark("first paint begins");
    });
    std::thread playback([&] {
      for (int i = 0; i < kLinesEach; ++i) scanner.Mark("frame shown", "0");
    });
    paint.join();
    playback.join();
  }
  const auto lines = ReadLines(path);
  int paints = 0, frames = 0, torn = 0;
  for (const Line& line : lines) {
    if (line.program == "Corvana" && line.stage == "first paint begins" && line.fields == 4) {
      ++paints;
    } else if (line.program == "Corvana" && line.stage == "frame shown" && line.detail == "0" && line.fields == 5) {
      ++frames;
    } else {
      ++torn;
    }
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(paints, kLinesEach);
  EXPECT_EQ(frames, kLinesEach);
}

TEST(StartupTraceTest, ProcessCreationAndPeakWorkingSetAreThisProcesss) {
  TraceFolder folder;
  const std::wstring path = folder.File(L"process.trace");
  {
    trace::StartupTrace on(path.c_str(), "Corvana");
    on.MarkProcessCreated();
    on.Mark("entry");
    on.MarkPeakWorkingSet();
  }
  const auto lines = ReadLines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].stage, "process created");
  // This test program started less than ten minutes ago, and before the trace's next stage.
  EXPECT_LE(lines[0].micros, lines[1].micros);
  EXPECT_GT(lines[0].micros + 600 * kSecond, RuntimeNowMicros());
  EXPECT_EQ(lines[2].stage, "peak working set");
  // A Wine process with the C++ run-time and gtest loaded holds well over a megabyte.
  EXPECT_GT(std::stoull(lines[2].detail), 1024ULL * 1024ULL);
  EXPECT_LT(std::stoull(lines[2].detail), 4096ULL * 1024ULL * 1024ULL);
}

}  // namespace

namespace {

// An elevated program writes its trace only directly in its own folder; one that is not elevated
// wherever its user may.
TEST(TracePlaceTest, ElevatedProgramsTraceOnlyIntoTheirOwnFolder) {
  const wchar_t* program = L"C:\\Program Files\\Corvana\\Corvana.exe";
  const struct {
    const wchar_t* trace;
    bool elevated;
    bool allowed;
  } cases[] = {
      {L"C:\\Program Files\\Corvana\\start.trace", true, true},
      {L"c:\\PROGRAM FILES\\corvana\\start.trace", true, true},  // Windows' names ignore case
      {L"C:\\Users\\Ann\\AppData\\Local\\Temp\\start.trace", true, false},
      {L"C:\\Windows\\System32\\drivers\\etc\\hosts", true, false},
      {L"C:\\Program Files\\Corvana\\sub\\start.trace", true, false},  // another folder
      {L"C:\\Program Files\\Corvana2\\start.trace", true, false},
      {L"C:\\Program Files\\Corvana\\Corvana.exe:trace", true, false},  // a stream of the program
      {L"C:\\Program Files\\Corvana\\", true, false},
      {L"C:\\Users\\Ann\\AppData\\Local\\Temp\\start.trace", false, true},
      {L"C:\\Windows\\System32\\drivers\\etc\\hosts", false, true},  // the user's own rights decide
  };
  for (const auto& c : cases)
    EXPECT_EQ(trace::TraceAllowedAt(c.trace, program, c.elevated), c.allowed)
        << std::string(c.trace, c.trace + wcslen(c.trace)) << (c.elevated ? " elevated" : "");
}

// A hard link in the trace's place would let the writer append to the file it links to.
TEST(StartupTraceTest, LinkInTheTracesPlaceIsNotWrittenThrough) {
  TraceFolder folder;
  const std::wstring target = folder.File(L"protected.ini");
  {
    std::ofstream file(target.c_str(), std::ios::binary);
    file << "[kept]\n";
  }
  const std::wstring link = folder.File(L"start.trace");
  ASSERT_TRUE(::CreateHardLinkW(link.c_str(), target.c_str(), nullptr));
  {
    trace::StartupTrace linked(link.c_str(), "Corvana");
    EXPECT_FALSE(linked.Enabled());
    linked.Mark("entry");
  }
  std::ifstream in(target.c_str(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "[kept]\n");
}

}  // namespace
