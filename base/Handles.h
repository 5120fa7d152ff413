// Move-only owners for Win32 handles: the one family the driver loader, the scanner, the controls
// and the tools use for kernel objects, registry and service handles, modules, hooks, file views,
// global memory and GDI objects and device contexts. The invalid value is part of each type, so a
// device handle (INVALID_HANDLE_VALUE) and a service handle (null) cannot be mixed up. The COM
// owners are in Com.h.
//
// Example: ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
//          if (manager) { ... manager.get() ... }   // closed when `manager` goes out of scope
//          RegKey key;
//          if (RegOpenKeyExW(root, path, 0, KEY_READ, key.put()) == ERROR_SUCCESS) { ... key.get() ... }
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
  // Closes the held handle and gives its slot to a call that returns a handle through a pointer
  // (RegOpenKeyExW, OpenProcessToken, CreatePipe): what the call writes is owned from then on.
  Handle* put() {
    reset();
    return &m_handle;
  }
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
// A module loaded with LoadLibraryW; null when empty.
using LibraryHandle = UniqueHandle<HMODULE, static_cast<LONG_PTR>(0), &::FreeLibrary>;
// A hook set with SetWindowsHookExW; null when empty.
using HookHandle = UniqueHandle<HHOOK, static_cast<LONG_PTR>(0), &::UnhookWindowsHookEx>;
// A view of a file mapping (MapViewOfFile), seen as Element; null when empty.
template <typename Element>
using MappedView = UniqueHandle<Element*, static_cast<LONG_PTR>(0), &::UnmapViewOfFile>;

// Memory from LocalAlloc, as security functions return it (descriptors, SID strings); null when empty.
using LocalBlock = UniqueHandle<HLOCAL, static_cast<LONG_PTR>(0), &::LocalFree>;

// A global memory block from GlobalAlloc; null when empty.
using GlobalBlock = UniqueHandle<HGLOBAL, static_cast<LONG_PTR>(0), &::GlobalFree>;

// Memory from the process heap (HeapAlloc(GetProcessHeap(), ...)); null when empty.
inline BOOL FreeOnProcessHeap(void* block) { return ::HeapFree(::GetProcessHeap(), 0, block); }
using ProcessHeapBlock = UniqueHandle<void*, static_cast<LONG_PTR>(0), &FreeOnProcessHeap>;

// Keeps a global memory block locked while it lives. Bytes() is null when the lock failed (a
// discarded or invalid block); the block itself stays its owner's.
class GlobalLockGuard {
 public:
  explicit GlobalLockGuard(HGLOBAL block) : m_block(block), m_bytes(static_cast<BYTE*>(::GlobalLock(block))) {}
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
  ~GlobalLockGuard() {
    if (m_bytes != nullptr) ::GlobalUnlock(m_block);
  }
  BYTE* Bytes() const { return m_bytes; }

 private:
  HGLOBAL m_block;
  BYTE* m_bytes;
};

// A GDI object (bitmap, brush, font, pen or region) that is not selected into any device context;
// null when empty. The class library's CGdiObject family keeps one of these.
template <typename Object>
using GdiHandle = UniqueHandle<Object, static_cast<LONG_PTR>(0), &::DeleteObject>;
// A memory device context from CreateCompatibleDC; null when empty.
using MemoryDcHandle = UniqueHandle<HDC, static_cast<LONG_PTR>(0), &::DeleteDC>;

// The device context of a window's client area (the screen's when the window is null), from
// GetDC and given back with ReleaseDC.
class WindowDcHandle {
 public:
  explicit WindowDcHandle(HWND window) : m_window(window), m_dc(::GetDC(window)) {}
  WindowDcHandle(const WindowDcHandle&) = delete;
  WindowDcHandle& operator=(const WindowDcHandle&) = delete;
  ~WindowDcHandle() {
    if (m_dc != nullptr) ::ReleaseDC(m_window, m_dc);
  }
  HDC get() const { return m_dc; }

 private:
  HWND m_window;
  HDC m_dc;
};
