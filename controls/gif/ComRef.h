// Owns one reference to a COM interface and releases it when replaced or destroyed.
//
// Usage:
//   gif::ComRef<IStream> stream;
//   if (SUCCEEDED(CreateStreamOnHGlobal(block, FALSE, stream.Put()))) { ... stream.Get() ... }
#pragma once

#include <unknwn.h>

#include <utility>

namespace gif {

template <class Interface>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      Reset();
      m_pointer = std::exchange(other.m_pointer, nullptr);
    }
    return *this;
  }
  ~ComRef() { Reset(); }

  Interface* Get() const { return m_pointer; }
  Interface* operator->() const { return m_pointer; }
  explicit operator bool() const { return m_pointer != nullptr; }

  // Releases the current reference and gives the slot an out-parameter fills.
  Interface** Put() {
    Reset();
    return &m_pointer;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  void Reset() {
    if (m_pointer != nullptr) {
      std::exchange(m_pointer, nullptr)->Release();
    }
  }

 private:
  Interface* m_pointer = nullptr;
};

}  // namespace gif
