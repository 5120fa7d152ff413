#pragma once
// The behaviour a skin button takes from its window style when it is subclassed. Plain C++,
// tested on the host.
//
// Example: m_kind = skin::ButtonKindFromStyle(GetStyle());
#include <cstdint>

enum class ButtonKind : std::int32_t {
  Push = 0,
  CheckBox = 2,
  Radio = 4,
};

namespace skin {

// Only the button type bits count: bits 0 and 1 both set make a check box (BS_AUTOCHECKBOX and
// the types 7, 11, 15), else bits 0 and 3 both set a radio button (BS_AUTORADIOBUTTON, 13);
// everything else is a push button.
constexpr ButtonKind ButtonKindFromStyle(std::uint32_t style) {
  const std::uint32_t type = style & 0xFF;
  if ((type & 0x3) == 0x3) return ButtonKind::CheckBox;
  if ((type & 0x9) == 0x9) return ButtonKind::Radio;
  return ButtonKind::Push;
}

}  // namespace skin
