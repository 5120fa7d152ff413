#pragma once
// What a dialog template says about where its window goes: the window style and the position,
// read from the header of a classic or an extended template resource.
//
// Example: if (auto placement = ReadTemplatePlacement(module, 102)) { ... placement->x ... }
#include <windows.h>

#include <optional>

struct TemplatePlacement {
  DWORD style = 0;
  short x = 0;  // dialog units
  short y = 0;
};

// Nothing when the template is missing or too short to hold its header.
std::optional<TemplatePlacement> ReadTemplatePlacement(HINSTANCE module, UINT templateId);

// A top-level template at 0,0 without centring or absolute alignment asks to be centred when it
// opens. A child (a page inside another window) is placed in its parent's client area instead.
inline bool AsksToBeCentred(const TemplatePlacement& placement) {
  return placement.x == 0 && placement.y == 0 &&
         !(placement.style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN | WS_CHILD | DS_CONTROL));
}
