#pragma once
// What corvana-inspect and its menu probe (MenuProbe.cpp) share.
#include <cstddef>

inline constexpr wchar_t kMenuProbeRequest[] = L"CorvanaInspectSystemMenu";
inline constexpr wchar_t kMenuProbeMemory[] = L"CorvanaInspectSystemMenuText";
inline constexpr wchar_t kMenuProbeReady[] = L"CorvanaInspectSystemMenuReady";
inline constexpr std::size_t kMenuProbeBytes = 8192;
