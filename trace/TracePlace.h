// Where a program may write the start-up trace that CORVANA_TRACE asks for. The variable comes
// from whoever started the program, and the scanner and corvana-check run elevated: the path a
// standard user's process put there must not make an elevated program create or append to a file
// the user could not write (a system file, a file in System32). So an elevated program writes its
// trace only into its own folder, which an installation keeps writable by administrators alone;
// a program that is not elevated writes with the user's own rights, wherever the user may.
#pragma once

#include <string_view>

namespace trace {

// `tracePath` and `programPath` are full paths (GetFullPathNameW's and GetModuleFileNameW's).
// Elevated, the trace must be a file directly in the program's folder (compared without regard to
// case, as Windows names files), named without a stream (':') or further folder.
bool TraceAllowedAt(std::wstring_view tracePath, std::wstring_view programPath, bool elevated);

}  // namespace trace
