// Start-up timing trace, written only when asked for: when the environment variable
// CORVANA_TRACE names a file, every program of ours appends one line to it for each stage of its
// start-up it passes. Without the variable nothing is opened or written; a stage then costs one
// test of a flag. An elevated program (the scanner, corvana-check) writes only to a file in its
// own folder (TracePlace.h), and none of them writes through a link.
//
// A line holds four or five tab-separated fields:
//   microseconds since 1970-01-01 UTC, process id, program (its file's base name), stage, detail
// The clock is the system's wall clock, so the lines of several processes and the times a
// benchmark takes from outside (launch, window mapped, process gone) share one time line.
//
// Example: CORVANA_TRACE=Z:\tmp\start.trace wine Pellory.exe
//          trace::Mark("dialog init begins");
//          trace::Mark("register read", "0xFB:0x00");
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Handles.h"

namespace trace {

class StartupTrace {
 public:
  // Appends to the file at `path`; a null or empty path gives a trace that writes nothing.
  StartupTrace(const wchar_t* path, std::string program);

  bool Enabled() const { return static_cast<bool>(m_file); }
  void Mark(const char* stage, const char* detail = nullptr);
  // Marks `stage` the first time only (for stages of a message that comes again, like a paint).
  void MarkOnce(const char* stage);
  // The system's creation time of this process, as the stage "process created".
  void MarkProcessCreated();
  // The peak working set so far, in bytes, as the detail of the stage "peak working set".
  void MarkPeakWorkingSet();

 private:
  void Write(ULONGLONG unixMicros, const char* stage, const char* detail);

  FileHandle m_file;
  std::string m_program;
  DWORD m_processId;
  std::vector<const char*> m_marked;  // stages of MarkOnce already written
};

// This process's trace, set up from CORVANA_TRACE on first use. Enabled, it starts with the
// process's creation time.
StartupTrace& ProcessTrace();

inline void Mark(const char* stage, const char* detail = nullptr) { ProcessTrace().Mark(stage, detail); }
inline void MarkOnce(const char* stage) { ProcessTrace().MarkOnce(stage); }

}  // namespace trace
