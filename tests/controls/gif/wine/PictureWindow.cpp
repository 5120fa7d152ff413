/*
 * Puts a CAnimatedPicture on a real child window and measures its effects there. The constructor
 * creates parent and child, subclasses the child and pumps for a moment; LoadBytes then feeds it a
 * picture. PumpUntil dispatches the messages, so a test has to keep pumping for paints to reach
 * the window that Pixel reads. The counting functions return a snapshot of the whole process,
 * which means something when compared with an earlier one.
 */
#include "PictureWindow.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <cstring>
#include <vector>

#include "Handles.h"

namespace giftest {

namespace {

constexpr const wchar_t* kParentClass = L"GifTestParent";
constexpr int kPictureItem = 1013;

// The static initialiser runs on the first call alone, so later windows reuse the class instead of
// registering its name twice.
void RegisterParentClass() {
  static const ATOM atom = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kParentClass;
    return ::RegisterClassW(&wc);
  }();
  (void)atom;
}

}  // namespace

PictureWindow::PictureWindow() {
  RegisterParentClass();
  m_parent = ::CreateWindowExW(0, kParentClass, L"GifTest", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 400, 300,
                               nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  m_child = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, m_parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPictureItem)), ::GetModuleHandleW(nullptr),
                              nullptr);
  m_control.SubclassWindow(m_child);
  PumpFor(20);
}

// The windows go while m_control still exists, because its window procedure receives the child's
// last messages. After an explicit DestroyWindows the handle is null and this does nothing.
PictureWindow::~PictureWindow() { DestroyWindows(); }

void PictureWindow::DestroyWindows() {
  if (m_parent != nullptr && ::IsWindow(m_parent)) {
    ::DestroyWindow(m_parent);
  }
  m_parent = nullptr;
}

BOOL PictureWindow::LoadBytes(const std::vector<std::uint8_t>& bytes) {
  const GlobalBlock block(::GlobalAlloc(GMEM_MOVEABLE, bytes.size()));
  // The lock guard is a temporary that ends with this statement, before LoadFromBlock is given the
  // block.
  std::memcpy(GlobalLockGuard(block.get()).Bytes(), bytes.data(), bytes.size());
  return m_control.LoadFromBlock(block.get(), static_cast<DWORD>(bytes.size()));
}

COLORREF PictureWindow::Pixel(int x, int y) const { return ::GetPixel(WindowDcHandle(m_child).get(), x, y); }

SIZE PictureWindow::ChildSize() const {
  RECT r{};
  ::GetWindowRect(m_child, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// The queue is drained before done() is asked, and done() is asked before the time is checked, so
// it gets one chance even with a timeout of 0. An empty done simply runs out the time.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, HWND window, const std::function<void()>& onPaint) {
  const double end = NowMs() + timeoutMs;
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
      if (msg.message == WM_PAINT && msg.hwnd == window && onPaint) {
        onPaint();
      }
    }
    if (done && done()) {
      return true;
    }
    // The wait below adds 1 because the cast cuts fractions off: 0.4 ms left would become a wait
    // of 0 and the loop would spin.
    const double left = end - NowMs();
    if (left <= 0) {
      return false;
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left) + 1, QS_ALLINPUT);
  }
}

void PumpFor(DWORD ms) { PumpUntil({}, ms); }

double NowMs() {
  LARGE_INTEGER now{};
  LARGE_INTEGER frequency{};
  ::QueryPerformanceCounter(&now);
  ::QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int ThreadCount() {
  // This kind of snapshot covers the threads of the whole system, hence the filter on the owning
  // process.
  const FileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  // Thread32First fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof(entry);
  int count = 0;
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more; more = ::Thread32Next(snapshot.get(), &entry)) {
    count += entry.th32OwnerProcessID == ::GetCurrentProcessId() ? 1 : 0;
  }
  return count;
}

long HandleCount() {
  // SystemHandleInformation (16): every handle of every process, owner first.
  struct Entry {
    ULONG owner;
    BYTE type;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
  };
  struct Table {
    ULONG count;
    Entry entries[1];
  };
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    ULONG needed = 0;
    const NTSTATUS status = ::NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(16), buffer.data(),
                                                       static_cast<ULONG>(buffer.size()), &needed);
    if (status == 0) {
      break;
    }
    // A nonzero status is taken to mean that the buffer is too small. It doubles from 1 MiB up to
    // 64 MiB; a failure at that size gives -1.
    if (buffer.size() >= (64u << 20)) {
      return -1;
    }
    buffer.resize(buffer.size() * 2);
  }
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  long count = 0;
  for (ULONG i = 0; i < table->count; ++i) {
    count += table->entries[i].owner == ::GetCurrentProcessId() ? 1 : 0;
  }
  return count;
}

long GdiObjectCount() {
  // Wine finds a GDI object from the low word of its handle alone when the high word is
  // zero (as 16-bit code passes handles), so asking for every index counts the live ones.
  long count = 0;
  for (ULONG_PTR index = 1; index <= 0xFFFF; ++index) {
    count += ::GetObjectType(reinterpret_cast<HGDIOBJ>(index)) != 0 ? 1 : 0;
  }
  return count;
}

double CpuTimeMs() {
  FILETIME created{}, exited{}, kernel{}, user{};
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ticks = [](const FILETIME& t) {
    return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  // FILETIME counts units of 100 ns, 10000 to the millisecond.
  return (ticks(kernel) + ticks(user)) / 10000.0;
}

}  // namespace giftest
