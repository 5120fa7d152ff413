// Move-only owners for Win32 handles: the one family the driver loader, the scanner, the controls
// and the tools use. The invalid value is part of each type, so a device handle
// (INVALID_HANDLE_VALUE) and a service handle (null) cannot be mixed up.
//
// Example: ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
//          if (manager) { ... manager.get() ... }   // closed when `manager` goes out of scope
#pragma once

#include <windows.h>

#include <utility>

template <typename Handle, auto InvalidValue, auto Close>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : m_handle(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  Handle get() const { return m_handle; }
  explicit operator bool() const { return m_handle != Invalid(); }
  Handle release() { return std::exchange(m_handle, Invalid()); }
  // Closes the held handle (keeping the last error of the caller) and takes `handle`.
  void reset(Handle handle = Invalid()) {
    const Handle old = std::exchange(m_handle, handle);
    if (old != Invalid()) {
      const DWORD error = ::GetLastError();
      Close(old);
      ::SetLastError(error);
    }
  }

 private:
  static Handle Invalid() { return reinterpret_cast<Handle>(InvalidValue); }
  Handle m_handle = Invalid();
};

// A file or device handle; INVALID_HANDLE_VALUE when empty.
using FileHandle = UniqueHandle<HANDLE, static_cast<LONG_PTR>(-1), &::CloseHandle>;
// A process, thread or event handle; null when empty.
using KernelHandle = UniqueHandle<HANDLE, static_cast<LONG_PTR>(0), &::CloseHandle>;
// A service or service control manager handle; null when empty.
using ScHandle = UniqueHandle<SC_HANDLE, static_cast<LONG_PTR>(0), &::CloseServiceHandle>;
// A FindFirstFileW search; INVALID_HANDLE_VALUE when empty.
using FindHandle = UniqueHandle<HANDLE, static_cast<LONG_PTR>(-1), &::FindClose>;
// An open registry key; null when empty.
using RegKey = UniqueHandle<HKEY, static_cast<LONG_PTR>(0), &::RegCloseKey>;
