// Files of a Wine prefix as Windows' own readers see them, for the installer tests: where the
// shell's known folders lie, a shell link's target, a program's version resource. Each verb
// prints its answer on standard output and returns the exit code a test reads.
#pragma once

#include <string>
#include <vector>

// Runs one shell-file verb; `handled` is false when `verb` is not one of them.
int RunShellFileVerb(const std::wstring& verb, const std::vector<std::wstring>& args, bool& handled);
