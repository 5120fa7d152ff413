/*
 * Drives test windows with real input and turns what they show into data a test can compare.
 * Window captures and reference drawings both end in FromDc, so their pixels have the same form
 * and FirstDifference can compare them one by one. The input functions only queue events: a window
 * on the test's thread reacts once PumpUntil or PumpFor has dispatched the messages. Encode lays
 * out the bitmap that CreateDib and WriteBmp share, so memory and file versions hold the same
 * bytes.
 */
#include "Support.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <sstream>

#include "Handles.h"
#include "Dc.h"

namespace skintest {

// The queue is emptied before each check of done(), so the condition sees the effects of messages
// already waiting. The wait is cut to 20 ms at a time, so a condition that changes without a
// message is still noticed.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    if (done()) return true;
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 it gives 32.
    const DWORD elapsed = ::GetTickCount() - start;
    // Leaving here also keeps timeoutMs - elapsed below from going under zero. A timeout of 0
    // still dispatches what is queued once.
    if (elapsed >= timeoutMs) return done();
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(timeoutMs - elapsed, 20), QS_ALLINPUT);
  }
}

void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

int Capture::Count(COLORREF color, RECT area) const {
  int count = 0;
  // Clamping to the capture keeps At within the pixels; an area wholly outside, or an empty one,
  // counts 0.
  for (int y = std::max(0L, area.top); y < std::min<LONG>(height, area.bottom); ++y) {
    for (int x = std::max(0L, area.left); x < std::min<LONG>(width, area.right); ++x) count += At(x, y) == color;
  }
  return count;
}

namespace {

Capture FromDc(HDC source, int width, int height) {
  Capture capture;
  capture.width = width;
  capture.height = height;
  capture.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  // A zero-sized client area gives an empty capture, as no DIB section can be made for it.
  if (width <= 0 || height <= 0) return capture;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // Negative height makes the rows run top-down like Capture's, and 32-bit rows have no padding,
  // so one index serves both arrays.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const GdiHandle<HBITMAP> dib(::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  const MemoryDcHandle memory(::CreateCompatibleDC(nullptr));
  // Declared last, so it is destroyed before the DC and the bitmap it refers to.
  const CSelectObject select(memory.get(), dib.get());
  ::BitBlt(memory.get(), 0, 0, width, height, source, 0, 0, SRCCOPY);
  ::GdiFlush();
  // GDI may batch drawing, so the flush must come before the bits are read directly.
  const auto* px = static_cast<const std::uint32_t*>(bits);
  for (size_t i = 0; i < capture.pixels.size(); ++i) {
    const std::uint32_t p = px[i];
    // The DIB holds 0x00RRGGBB and COLORREF is 0x00BBGGRR: 0x00FF8000 becomes 0x000080FF. The
    // unused top byte is dropped, so it cannot cause a false difference.
    capture.pixels[i] = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  return capture;
}

}  // namespace

Capture CaptureClient(HWND window) {
  ::UpdateWindow(window);
  // Gives posted messages and timers a chance to change the window before its pixels are read.
  PumpFor(30);
  RECT client{};
  ::GetClientRect(window, &client);
  const WindowDcHandle dc(window);
  return FromDc(dc.get(), client.right, client.bottom);
}

Capture Render(int width, int height, COLORREF background, const std::function<void(HDC)>& draw) {
  const WindowDcHandle screen(nullptr);
  const MemoryDcHandle memory(::CreateCompatibleDC(screen.get()));
  // Made from the screen DC because a new memory DC holds a monochrome bitmap, and a bitmap
  // compatible with that would lose the colours.
  const GdiHandle<HBITMAP> bitmap(::CreateCompatibleBitmap(screen.get(), width, height));
  const CSelectObject select(memory.get(), bitmap.get());
  RECT all{0, 0, width, height};
  ::FillRect(memory.get(), &all, GdiHandle<HBRUSH>(::CreateSolidBrush(background)).get());
  draw(memory.get());
  // Copies from logical point 0,0, so draw must leave the DC's origin, mapping and selected bitmap
  // as it found them.
  return FromDc(memory.get(), width, height);
}

std::string FirstDifference(const Capture& actual, const Capture& expected) {
  std::ostringstream out;
  // Sizes must match first, since the loops use one size to index both captures.
  if (actual.width != expected.width || actual.height != expected.height) {
    out << "size " << actual.width << "x" << actual.height << " vs " << expected.width << "x" << expected.height;
    return out.str();
  }
  int differing = 0;
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      if (actual.At(x, y) == expected.At(x, y)) continue;
      // Only the first difference is described, the rest are counted. Values print as COLORREF, so
      // pure red reads 0xff.
      if (differing++ == 0) {
        out << "at " << x << "," << y << ": 0x" << std::hex << actual.At(x, y) << " vs 0x" << expected.At(x, y)
            << std::dec;
      }
    }
  }
  if (differing > 0) out << " (" << differing << " pixels differ)";
  return out.str();
}

namespace {

// No position is sent, so the button acts wherever the cursor is; call MoveCursor first.
void SendMouse(DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  ::SendInput(1, &input, sizeof(input));
}

void SendKey(WORD key, DWORD flags) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  // The key messages carry the scan code in their lParam, as with a real keyboard.
  input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = flags;
  ::SendInput(1, &input, sizeof(input));
}

}  // namespace

void MoveCursor(POINT screen) { ::SetCursorPos(screen.x, screen.y); }

POINT ScreenPoint(HWND window, int x, int y) {
  POINT p{x, y};
  ::ClientToScreen(window, &p);
  return p;
}

// Each press needs its release, or the button or key stays down for whatever runs next.
void LeftDown() { SendMouse(MOUSEEVENTF_LEFTDOWN); }
void LeftUp() { SendMouse(MOUSEEVENTF_LEFTUP); }
void KeyDown(WORD key) { SendKey(key, 0); }
void KeyUp(WORD key) { SendKey(key, KEYEVENTF_KEYUP); }

std::vector<RECT> RegionRects(HRGN region) {
  // The first call only asks for the size: two rectangles need a 32-byte header plus 2 * 16, so 64
  // bytes. Zero means failure and yields an empty list.
  const DWORD size = ::GetRegionData(region, 0, nullptr);
  std::vector<std::byte> storage(size);
  auto* data = reinterpret_cast<RGNDATA*>(storage.data());
  if (size == 0 || ::GetRegionData(region, size, data) == 0) return {};
  const auto* rects = reinterpret_cast<const RECT*>(data->Buffer);
  return std::vector<RECT>(rects, rects + data->rdh.nCount);
}

std::vector<RECT> WindowRegionRects(HWND window, bool* hasRegion) {
  // GetWindowRgn copies into an existing region, so an empty one has to be there first.
  const GdiHandle<HRGN> region(::CreateRectRgn(0, 0, 0, 0));
  const int kind = ::GetWindowRgn(window, region.get());
  // Tells a window without a region from one whose region is empty; both give an empty list.
  if (hasRegion) *hasRegion = kind != ERROR;
  return kind == ERROR ? std::vector<RECT>{} : RegionRects(region.get());
}

namespace {

// The header and colour table of a bottom-up DIB of the pixels, and its rows.
struct DibImage {
  std::vector<std::byte> info;  // BITMAPINFOHEADER and colour table
  std::vector<std::byte> bits;
  int colors = 0;
};

// At 8 bits or fewer pixel is called twice per point, first to collect colours and then to look
// them up, so it must return the same colour both times.
DibImage Encode(int width, int height, int bits, const PixelFunction& pixel) {
  DibImage image;
  std::vector<COLORREF> palette;
  if (bits <= 8) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const COLORREF c = pixel(x, y);
        if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
      }
    }
    // Fills the table with black up to 2, 16 or 256 entries. The image may use no more colours
    // than that, since resize drops the surplus and leaves their pixels without an index.
    palette.resize(static_cast<size_t>(1) << bits, RGB(0, 0, 0));
  }
  image.colors = static_cast<int>(palette.size());
  image.info.resize(sizeof(BITMAPINFOHEADER) + palette.size() * sizeof(RGBQUAD));
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(image.info.data());
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = width;
  header->biHeight = height;
  header->biPlanes = 1;
  header->biBitCount = static_cast<WORD>(bits);
  header->biCompression = BI_RGB;
  header->biClrUsed = static_cast<DWORD>(palette.size());
  auto* table = reinterpret_cast<RGBQUAD*>(image.info.data() + sizeof(BITMAPINFOHEADER));
  for (size_t i = 0; i < palette.size(); ++i) {
    table[i] = RGBQUAD{GetBValue(palette[i]), GetGValue(palette[i]), GetRValue(palette[i]), 0};
  }
  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 = 4, so 16 bytes
  // with one spare.
  const int stride = ((width * bits + 31) / 32) * 4;
  header->biSizeImage = static_cast<DWORD>(stride * height);
  image.bits.resize(static_cast<size_t>(stride) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // Positive height means bottom-up, so y = 0 of a 3-row image is written to the last row, 2.
    auto* row = reinterpret_cast<std::uint8_t*>(image.bits.data()) + static_cast<size_t>((height - 1 - y) * stride);
    for (int x = 0; x < width; ++x) {
      const COLORREF c = pixel(x, y);
      const std::uint8_t r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
      switch (bits) {
        case 32:
          row[4 * x] = b;
          row[4 * x + 1] = g;
          row[4 * x + 2] = r;
          row[4 * x + 3] = 0;
          break;
        case 24:
          row[3 * x] = b;
          row[3 * x + 1] = g;
          row[3 * x + 2] = r;
          break;
        case 16: {  // 5-5-5
          // The low three bits of each channel are lost: (255, 128, 0) becomes 0x7E00, stored low
          // byte first.
          const auto v = static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
          row[2 * x] = static_cast<std::uint8_t>(v & 0xFF);
          row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
          break;
        }
        default: {
          const auto index = static_cast<unsigned>(std::find(palette.begin(), palette.end(), c) - palette.begin());
          const int perByte = 8 / bits;
          // The leftmost pixel takes the highest bits: at 1 bit, x = 10 lands in byte 1 with shift
          // 5. OR-ing works because the buffer starts zeroed.
          const int shift = (perByte - 1 - x % perByte) * bits;
          row[x / perByte] = static_cast<std::uint8_t>(row[x / perByte] | (index << shift));
          break;
        }
      }
    }
  }
  return image;
}

}  // namespace

HBITMAP CreateDib(int width, int height, int bits, const PixelFunction& pixel) {
  const DibImage image = Encode(width, height, bits, pixel);
  void* data = nullptr;
  HBITMAP dib = ::CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(image.info.data()), DIB_RGB_COLORS,
                                   &data, nullptr, 0);
  // Both sides have the same row order and padding, so a plain copy fits. The caller owns the
  // returned bitmap, which is null on failure.
  if (dib != nullptr) std::copy(image.bits.begin(), image.bits.end(), static_cast<std::byte*>(data));
  return dib;
}

void WriteBmp(const std::wstring& path, int width, int height, int bits, const PixelFunction& pixel) {
  const DibImage image = Encode(width, height, bits, pixel);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  // Pixels follow both headers and the table: offset 54 at 24 bits, 1078 at 8 bits.
  file.bfOffBits = static_cast<DWORD>(sizeof(file) + image.info.size());
  file.bfSize = static_cast<DWORD>(file.bfOffBits + image.bits.size());
  std::string bytes(reinterpret_cast<const char*>(&file), sizeof(file));
  bytes.append(reinterpret_cast<const char*>(image.info.data()), image.info.size());
  bytes.append(reinterpret_cast<const char*>(image.bits.data()), image.bits.size());
  WriteBytes(path, bytes);
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  // Replaces an existing file; one that cannot be opened is left unwritten, with no error
  // returned.
  const FileHandle file(
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  DWORD written = 0;
  ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  const FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  // An unopenable file gives the same empty string as an empty one.
  if (!file) return bytes;
  char chunk[4096];
  DWORD read = 0;
  while (::ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
  return bytes;
}

namespace {

// A folder of the process's own under the temporary folder, removed with its files at exit.
class ProcessFolder {
 public:
  ProcessFolder() {
    wchar_t base[MAX_PATH] = {};
    ::GetTempPathW(static_cast<DWORD>(std::size(base)), base);
    // The process id keeps test programs running at the same time apart.
    m_path = std::wstring(base) + L"skin_test_" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
    ::CreateDirectoryW(m_path.c_str(), nullptr);
  }
  ~ProcessFolder() {
    WIN32_FIND_DATAW found{};
    const FindHandle search(::FindFirstFileW((m_path + L"*").c_str(), &found));
    if (search) {
      do {
        // Subfolders are skipped, and RemoveDirectoryW removes the folder only once it is empty.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ::DeleteFileW((m_path + found.cFileName).c_str());
      } while (::FindNextFileW(search.get(), &found));
    }
    ::RemoveDirectoryW(m_path.c_str());
  }
  const std::wstring& Path() const { return m_path; }

 private:
  std::wstring m_path;
};

}  // namespace

std::wstring TempFolder() {
  // Created on the first call and destroyed at normal exit, so files in it should be closed by
  // then.
  static const ProcessFolder folder;
  return folder.Path();
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  std::wstring folder(path);
  // Keeps the last separator: C:\\t\\a.exe gives C:\\t\\. With no separator, npos + 1 wraps to 0
  // and the result is empty.
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

}  // namespace skintest
