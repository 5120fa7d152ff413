// A function of a library looked up at run time, with its type: for functions the oldest systems
// lack, and for libraries loaded only when they are needed.
//
// Example: using GetNativeSystemInfoFn = void(WINAPI*)(LPSYSTEM_INFO);
//          if (const auto get = LookUpFunction<GetNativeSystemInfoFn>(::GetModuleHandleW(L"kernel32"),
//                                                                     "GetNativeSystemInfo")) get(&info);
#pragma once

#include <windows.h>

// Null when the module is null or does not export the name.
template <typename Function>
Function LookUpFunction(HMODULE module, const char* name) {
  // Through a plain function pointer type, which any function pointer converts from and to.
  return module ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name))) : nullptr;
}
