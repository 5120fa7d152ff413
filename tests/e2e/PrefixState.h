// The state of a Wine prefix that the end-to-end tests set up and check, read and written from
// inside the prefix: registry values in either view, the driver service, the simulated machine.
// Each verb prints its answer on standard output and returns the exit code a test reads.
#pragma once

#include <string>
#include <vector>

// UTF-8 for the answers on standard output.

// Runs one state verb; `handled` is false when `verb` is not one of them.
int RunStateVerb(const std::wstring& verb, const std::vector<std::wstring>& args, bool& handled);
