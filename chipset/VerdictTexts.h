// What the results window says about the ports: the line of each port, the three verdicts and
// the two colours they are drawn in. Shared by the scanner's window, the command-line check and
// the tests, so every one of them shows the same words.
#pragma once

#include <cstdint>

// COLORREF values (red in the low byte).
inline constexpr uint32_t kColourBlack = 0x000000;
inline constexpr uint32_t kColourRed = 0x0000FF;

// A port's line: "SATA k : " followed by one of these.
inline constexpr wchar_t kPortDeviceConnected[] = L"Device connected.";
inline constexpr wchar_t kPortNoDevice[] = L"No device.";

inline constexpr wchar_t kVerdictOk[] = L"SATA configuration is OK.";
inline constexpr wchar_t kVerdictMoveDevices[] =
    L"Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports.";
inline constexpr wchar_t kVerdictNotRecommended[] = L"Any use of Intel PCH SATA 2.0 ports is not recommended.";
