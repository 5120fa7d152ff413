// Owns a kernel handle whose "none" value is null (events, threads) and closes it once.
//
// Usage:
//   gif::KernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
//   if (event) SetEvent(event.Get());
#pragma once

#include <windows.h>

#include <utility>

namespace gif {

class KernelHandle {
public:
    KernelHandle() = default;
    explicit KernelHandle(HANDLE handle) : m_handle(handle) {}
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;
    KernelHandle(KernelHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    KernelHandle& operator=(KernelHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    ~KernelHandle() { Close(); }

    HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

    void Close()
    {
        if (m_handle != nullptr) {
            ::CloseHandle(std::exchange(m_handle, nullptr));
        }
    }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace gif
