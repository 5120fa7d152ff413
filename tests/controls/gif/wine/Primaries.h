// The three-colour palette the Wine tests draw their frames with, and the screen colours of
// its entries.
#pragma once

#include <windows.h>

#include <cstdint>

#include "GifBuilder.h"

namespace giftest {

constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr std::uint8_t kRedIndex = 1;
constexpr std::uint8_t kBlueIndex = 2;
constexpr std::uint8_t kGreenIndex = 3;

// Index 0 black, 1 red, 2 blue, 3 green.
inline Palette Primaries() { return {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {0, 255, 0}}; }

}  // namespace giftest
