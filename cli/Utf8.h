// Windows' UTF-16 texts as the UTF-8 the check's reports and options use.
#pragma once

#include <string>

std::string ToUtf8(const wchar_t* text);
