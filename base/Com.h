// Owners for COM: one reference to an interface (ComPtr) and this thread's membership of a COM
// apartment (ComApartment). Programs that use them link ole32.
//
// Example: const ComApartment apartment;
//          ComPtr<IStream> stream;
//          if (SUCCEEDED(CreateStreamOnHGlobal(block, FALSE, stream.put()))) { ... stream.get() ... }
#pragma once

#include <objbase.h>

#include <utility>

// Owns one reference to a COM interface and releases it when replaced or destroyed.
template <class Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      m_pointer = std::exchange(other.m_pointer, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  Interface* get() const { return m_pointer; }
  Interface* operator->() const { return m_pointer; }
  explicit operator bool() const { return m_pointer != nullptr; }

  // Releases the current reference and gives the slot an out-parameter fills.
  Interface** put() {
    reset();
    return &m_pointer;
  }
  // The same slot, for the functions that take the interface's IID and a void**.
  void** put_void() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (m_pointer != nullptr) std::exchange(m_pointer, nullptr)->Release();
  }

 private:
  Interface* m_pointer = nullptr;
};

// Keeps this thread in a single-threaded COM apartment while it lives; leaves it only when the
// entry succeeded (also when the thread was in one already, which then just counts once more).
class ComApartment {
 public:
  ComApartment() : m_entered(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(m_entered)) ::CoUninitialize();
  }

 private:
  HRESULT m_entered;
};
