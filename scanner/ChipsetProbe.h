// The chipset probe: four register reads decide whether this machine has an early Intel 6
// Series PCH, which SATA ports have a device, and which verdict the results window shows.
// The rules are pure functions (host-tested); the Windows part sends the reads through the
// Vornak driver and removes the autostart value on machines that need no check.
//
// Example: const ChipsetReading reading = ReadChipset(app.m_pIoDriver->m_hAccess);
//          if (!reading.affected) RemoveAutostartValue();
//          const PortVerdict verdict = EvaluatePorts(reading.w1, reading.w2);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

// Bus-0 functions of the PCH (device * 8 + function) and the offsets read from them.
inline constexpr uint32_t kLpcBridgeAddress = 0xF8;   // 31:0, revision
inline constexpr uint32_t kFirstSataAddress = 0xFA;   // 31:2, ports 1-6
inline constexpr uint32_t kSmbusAddress = 0xFB;       // 31:3, identification
inline constexpr uint32_t kSecondSataAddress = 0xFD;  // 31:5, ports 5-6
inline constexpr uint32_t kIdentificationOffset = 0;
inline constexpr uint32_t kRevisionOffset = 8;
inline constexpr uint32_t kPortWordOffset = 0x90;
// Vendor 0x8086, device 0x1C22: the SMBus controller of the Intel 6 Series PCH.
inline constexpr uint32_t kSixSeriesSmbusId = 0x1C228086;

// COLORREF values (red in the low byte).
inline constexpr uint32_t kColourBlack = 0x000000;
inline constexpr uint32_t kColourRed = 0x0000FF;

inline constexpr int kPortCount = 6;
inline constexpr int kFirstPortLineId = 1000;     // control of port k: 1000 + k - 1
inline constexpr int kFirstPortPictureId = 1007;  // picture of port k: 1007 + k - 1

inline constexpr wchar_t kAutostartKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr wchar_t kAutostartValue[] = L"Corvana";

inline constexpr wchar_t kVerdictOk[] = L"SATA configuration is OK.";
inline constexpr wchar_t kVerdictMoveDevices[] =
    L"Please move devices from Intel PCH SATA 2.0 ports to the available SATA 3.0 ports.";
inline constexpr wchar_t kVerdictNotRecommended[] = L"Any use of Intel PCH SATA 2.0 ports is not recommended.";

// What the reads found. Not affected: the machine needs no check, and both words are 0.
struct ChipsetReading {
  bool affected = false;
  uint32_t w1 = 0;  // first SATA controller, offset 0x90: bits 24-29 = ports 1-6
  uint32_t w2 = 0;  // second SATA controller, offset 0x90: bits 24-25 = ports 5-6
};

// One register read; it must leave `value` unchanged when the read fails.
using PciRead = std::function<void(uint32_t address, uint32_t offset, uint32_t& value)>;

bool IsSixSeriesIdentification(uint32_t identification);
// The low byte of the dword at offset 8 is the revision; 0 to 4 are the affected ones.
bool IsAffectedRevision(uint32_t revisionDword);

// The read sequence with preset outputs: identification, then (if it matches) the revision
// into the same variable, then (if affected) W1 and W2. Nothing is read while !accessOpen.
ChipsetReading ReadChipset(bool accessOpen, const PciRead& read);

struct PortState {
  std::wstring lineText;  // "SATA k : Device connected." or "SATA k : No device."
  uint32_t lineColour = kColourBlack;
  bool pictureShown = false;
};

struct PortVerdict {
  std::array<PortState, kPortCount> ports;  // ports[k - 1] is port k
  int sata3Count = 0;                       // devices on ports 1 and 2
  int sata2Count = 0;                       // devices on ports 3 to 6 (both controllers)
  std::wstring verdictText;
  uint32_t verdictColour = kColourBlack;
  bool playAnimation = false;
};

// The final state of port lines, pictures and verdict for the two port words.
PortVerdict EvaluatePorts(uint32_t w1, uint32_t w2);

#ifdef _WIN32
// The four reads through the driver handle (nothing is sent while it is INVALID_HANDLE_VALUE).
ChipsetReading ReadChipset(HANDLE access);
// Deletes only the value "Corvana" of HKLM's Run key; a missing key or value is ignored.
void RemoveAutostartValue();
#endif
