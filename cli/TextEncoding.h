// How the check writes text: UTF-8 from code points (dumps saved as UTF-16, JSON's \u escapes)
// and JSON strings (the report's object, the drives' fields).
//
// Example: std::string text; AppendUtf8(text, 0xE9);  JsonString("say \"hi\"") == "\"say \\\"hi\\\"\""
#pragma once

#include <cstdint>
#include <string>

// Appends the code point, which the caller has checked is one (at most 0x10FFFF, no surrogate).
void AppendUtf8(std::string& text, uint32_t codePoint);

// The text as a JSON string, quotes included: quotes, backslashes and control characters escaped.
std::string JsonString(const std::string& text);
