// Reads what a person sees of a running scanner, for the main job's report and the end-to-end
// tests, and sets up and reads the prefix's state for them (PrefixState.h):
//   corvana-inspect report        window, verdict text, visible port pictures, animation, place
//   corvana-inspect close         asks the window to close (as Alt+F4 does)
//   corvana-inspect sysmenu       every item of the window's system menu (needs
//                                 corvana-menu-probe.dll beside this program)
//   corvana-inspect command ID    sends WM_SYSCOMMAND ID (0x10 opens the About box)
//   corvana-inspect windows TITLE counts visible top-level windows with that title
//   corvana-inspect children      every visible child control: id and client rectangle
//   corvana-inspect syscolor N    GetSysColor(N) as RRGGBB
//   corvana-inspect cmdline       the command line the scanner's process was started with
//   corvana-inspect message       the text of the scanner's message box, if one shows
//   corvana-inspect font FACE     the face and cell height this process gets for an 8-point font
//                                 of that name (which fonts Wine sees depends on its environment)
//   corvana-inspect text-pixels FACE POINTS WIDTH HEIGHT TEXT   TEXT drawn in black on white,
//                                 left-aligned and word-wrapped in a WIDTH x HEIGHT box, in the bold
//                                 font FACE of POINTS points: one line of grey levels (two hex
//                                 digits a pixel, 00 ink, ff paper) per row
//   corvana-inspect modal         whether the About box shows, whose it is, and whether the
//                                 results window takes input
//   corvana-inspect reg-get|reg-set|reg-delete VIEW KEY NAME [TEXT]   a value of the 32 or 64 view
//   corvana-inspect service-state|service-stop|service-remove NAME   a service, as `sc` names states
//   corvana-inspect device        whether the driver's device opens
//   corvana-inspect mutex NAME    whether a named mutex exists
//   corvana-inspect mutex-owner NAME   its owner's SID ("denied" when its DACL keeps us out)
//   corvana-inspect mutex-squat|mutex-release NAME   takes the name first as a standard user
//                                 could, with a DACL that lets nobody open it; lets it go
//   corvana-inspect load-machine FILE   the machine the simulated driver serves from now on
//   corvana-inspect run COMMAND-LINE [SECONDS]  runs it as given (CreateProcess, no shell) and
//                                 waits for its end, a minute or SECONDS: its exit code
//   corvana-inspect start-suspended EXE   starts EXE with no code of it run yet; its process id
//   corvana-inspect process-alive|process-end PID   whether that process runs; ends it
//   corvana-inspect known-folder NAME   program-files-x86 or common-programs (ShellFiles.h)
//   corvana-inspect shortcut LINK       the target of a shell link
//   corvana-inspect file-version FILE   a program's version resource
//   corvana-inspect hold-desktop FILE   keeps the prefix's desktop up until ended (HoldDesktop)
//   corvana-inspect serve         takes one verb a line on standard input (arguments separated
//                                 by tabs) and answers each with its output, then a line of the
//                                 record separator (0x1E) and its exit code: one process serves
//                                 a whole test run, where a Wine process start costs up to a second
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "Handles.h"
#include "MenuProbe.h"
#include "Utf8.h"
#include "PrefixState.h"
#include "ShellFiles.h"
#include "Dc.h"

namespace {

constexpr wchar_t kTitle[] = L"Corvana";
constexpr int kVerdictId = 1006;
constexpr int kFirstPictureId = 1007;
constexpr int kAnimationId = 1013;

HWND FindScanner() {
  // The launcher's dialog has no title; the scanner's window is titled "Corvana", and so are its
  // message boxes, which have no verdict line.
  HWND window = nullptr;
  while ((window = ::FindWindowExW(nullptr, window, nullptr, kTitle)) != nullptr) {
    if (::IsWindowVisible(window) && ::GetDlgItem(window, kVerdictId)) return window;
  }
  return nullptr;
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[512] = {};
  ::GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
  return buffer;
}

// Child position in the parent's client coordinates.
RECT ClientPlace(HWND parent, HWND child) {
  RECT rect{};
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

int Report() {
  HWND window = FindScanner();
  if (!window) {
    std::printf("window: closed\n");
    return 0;
  }
  std::printf("window: open\n");
  std::printf("verdict: %s\n", ToUtf8(TextOf(::GetDlgItem(window, kVerdictId))).c_str());
  std::printf("pictures:");
  for (int port = 1; port <= 6; ++port) {
    if (::IsWindowVisible(::GetDlgItem(window, kFirstPictureId + port - 1))) std::printf(" %d", port);
  }
  std::printf("\n");
  HWND animation = ::GetDlgItem(window, kAnimationId);
  const RECT place = ClientPlace(window, animation);
  std::printf("animation: %ld %ld %ld %ld\n", place.left, place.top, place.right - place.left,
              place.bottom - place.top);
  POINT origin{0, 0};
  ::ClientToScreen(window, &origin);
  RECT client{};
  ::GetClientRect(window, &client);
  std::printf("client: %ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  return 0;
}

// Menus belong to the process that made them, so the menu probe is hooked into the scanner's
// GUI thread and asked to describe the system menu from there.
int SystemMenu() {
  HWND window = FindScanner();
  if (!window) return 1;
  const DWORD thread = ::GetWindowThreadProcessId(window, nullptr);
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring probePath(path);
  probePath.replace(probePath.find_last_of(L'\\') + 1, std::wstring::npos, L"corvana-menu-probe.dll");
  const LibraryHandle probe(::LoadLibraryW(probePath.c_str()));
  if (!probe) return 1;
  // Through void*: the exported procedure has the hook's signature, not FARPROC's.
  const auto hook =
      reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(::GetProcAddress(probe.get(), "CorvanaMenuProbe")));
  const KernelHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                  static_cast<DWORD>(kMenuProbeBytes), kMenuProbeMemory));
  const KernelHandle ready(::CreateEventW(nullptr, TRUE, FALSE, kMenuProbeReady));
  if (!hook || !mapping || !ready) return 1;
  const HookHandle installed(::SetWindowsHookExW(WH_GETMESSAGE, hook, probe.get(), thread));
  if (!installed) return 1;
  ::PostMessageW(window, ::RegisterWindowMessageW(kMenuProbeRequest), 0, 0);
  if (::WaitForSingleObject(ready.get(), 5000) != WAIT_OBJECT_0) return 1;
  const MappedView<const wchar_t> text(
      static_cast<const wchar_t*>(::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, kMenuProbeBytes)));
  if (!text) return 1;
  std::printf("%s", ToUtf8(std::wstring(text.get(), wcsnlen(text.get(), kMenuProbeBytes / sizeof(wchar_t)))).c_str());
  return 0;
}

struct TitleSearch {
  const wchar_t* title;
  int count;
};

// A named CALLBACK function: on 32-bit Windows the callback is stdcall, which a lambda is not.
BOOL CALLBACK CountIfTitled(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TitleSearch*>(data);
  if (::IsWindowVisible(window) && TextOf(window) == search->title) ++search->count;
  return TRUE;
}

int CountWindows(const wchar_t* title) {
  TitleSearch search{title, 0};
  ::EnumWindows(CountIfTitled, reinterpret_cast<LPARAM>(&search));
  std::printf("%d\n", search.count);
  return 0;
}

int Children() {
  HWND window = FindScanner();
  if (!window) return 1;
  for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (!::IsWindowVisible(child)) continue;
    const RECT place = ClientPlace(window, child);
    std::printf("child %d %ld %ld %ld %ld\n", ::GetDlgCtrlID(child), place.left, place.top, place.right - place.left,
                place.bottom - place.top);
  }
  return 0;
}

// What makes the About box modal: it belongs to the results window, which takes no input
// while the box shows.
int Modal() {
  HWND window = FindScanner();
  if (!window) return 1;
  HWND about = ::FindWindowW(nullptr, L"About Zentrel");
  if (about && ::IsWindowVisible(about)) {
    HWND owner = ::GetWindow(about, GW_OWNER);
    std::printf("about: shown\n");
    std::printf("owner: %s\n", owner == window ? "results window" : owner ? "another window" : "none");
  } else {
    std::printf("about: none\n");
  }
  std::printf("results window: %s\n", ::IsWindowEnabled(window) ? "enabled" : "disabled");
  return 0;
}

int SystemColour(int index) {
  const COLORREF colour = ::GetSysColor(index);
  std::printf("%02x%02x%02x\n", GetRValue(colour), GetGValue(colour), GetBValue(colour));
  return 0;
}

// Read from the process's own parameter block, where the system keeps the command line
// that the process was created with.
int CommandLine() {
  HWND window = FindScanner();
  if (!window) return 1;
  DWORD id = 0;
  ::GetWindowThreadProcessId(window, &id);
  const KernelHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
  if (!process) return 1;
  PROCESS_BASIC_INFORMATION basic{};
  PEB peb{};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!NT_SUCCESS(
          ::NtQueryInformationProcess(process.get(), ProcessBasicInformation, &basic, sizeof(basic), nullptr)) ||
      !::ReadProcessMemory(process.get(), basic.PebBaseAddress, &peb, sizeof(peb), nullptr) ||
      !::ReadProcessMemory(process.get(), peb.ProcessParameters, &parameters, sizeof(parameters), nullptr))
    return 1;
  std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (!::ReadProcessMemory(process.get(), parameters.CommandLine.Buffer, line.data(), parameters.CommandLine.Length,
                           nullptr))
    return 1;
  std::printf("%s\n", ToUtf8(line).c_str());
  return 0;
}

// A message box is a dialog whose text is the static control with the id 0xFFFF; the scanner's
// boxes carry the program's name as their title.
int Message() {
  HWND box = nullptr;
  while ((box = ::FindWindowExW(nullptr, box, L"#32770", kTitle)) != nullptr) {
    HWND text = ::GetDlgItem(box, 0xFFFF);
    if (::IsWindowVisible(box) && text) {
      std::printf("message: %s\n", ToUtf8(TextOf(text)).c_str());
      return 0;
    }
  }
  std::printf("message: none\n");
  return 1;
}

// A font of that face and size as the screen makes it (a dialog template's font is made so).
GdiHandle<HFONT> PointFont(HDC screen, const std::wstring& face, int points, int weight) {
  const int height = -::MulDiv(points, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
  return GdiHandle<HFONT>(::CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                        DEFAULT_PITCH | FF_DONTCARE, face.c_str()));
}

// An 8-point font asked for by name, as a dialog template's font is made on the screen. The face
// is the one Wine picked (a substitute keeps the name asked for); the cell height decides a
// dialog's vertical base unit.
int Font(const std::wstring& face) {
  const WindowDcHandle screen(nullptr);
  const GdiHandle<HFONT> font = PointFont(screen.get(), face, 8, FW_NORMAL);
  if (!font) return 1;
  wchar_t chosen[LF_FACESIZE] = {};
  TEXTMETRICW metrics{};
  {
    const CSelectObject selected(screen.get(), font.get());
    if (::GetTextFaceW(screen.get(), LF_FACESIZE, chosen) <= 0 || !::GetTextMetricsW(screen.get(), &metrics)) {
      return 1;
    }
  }
  std::printf("face: %s\nheight: %ld\n", ToUtf8(chosen).c_str(), metrics.tmHeight);
  return 0;
}

// A render of a text in a given font, made here with the platform's own text drawing, for a
// test to hold the scanner's verdict line against.
int TextPixels(const std::vector<std::wstring>& args) {
  if (args.size() != 5) return 2;
  const int points = static_cast<int>(std::wcstol(args[1].c_str(), nullptr, 10));
  const int width = static_cast<int>(std::wcstol(args[2].c_str(), nullptr, 10));
  const int height = static_cast<int>(std::wcstol(args[3].c_str(), nullptr, 10));
  if (points <= 0 || width <= 0 || height <= 0) return 2;
  const WindowDcHandle screen(nullptr);
  const MemoryDcHandle memory(::CreateCompatibleDC(screen.get()));
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const GdiHandle<HBITMAP> canvas(::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  const GdiHandle<HFONT> font = PointFont(screen.get(), args[0], points, FW_BOLD);
  if (!memory || !canvas || !font || bits == nullptr) return 1;
  {
    const CSelectObject selectedBitmap(memory.get(), canvas.get());
    const CSelectObject selectedFont(memory.get(), font.get());
    RECT box{0, 0, width, height};
    ::FillRect(memory.get(), &box, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    ::SetBkMode(memory.get(), TRANSPARENT);
    ::SetTextColor(memory.get(), RGB(0, 0, 0));
    ::DrawTextW(memory.get(), args[4].c_str(), -1, &box, DT_LEFT | DT_WORDBREAK);
    ::GdiFlush();
  }
  const auto* pixels = static_cast<const unsigned char*>(bits);
  const int stride = (width * 3 + 3) / 4 * 4;
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      char grey[3];
      // Blue, green and red are equal for black on white; green stands for all three.
      std::snprintf(grey, sizeof(grey), "%02x", pixels[y * stride + x * 3 + 1]);
      row += grey;
    }
    std::printf("%s\n", row.c_str());
  }
  return 0;
}

// One verb with its arguments; 2 for an unknown verb.
int RunVerb(const std::wstring& verb, const std::vector<std::wstring>& args) {
  const std::wstring first = args.empty() ? L"" : args[0];
  if (verb == L"report") return Report();
  if (verb == L"sysmenu") return SystemMenu();
  if (verb == L"windows" && !args.empty()) return CountWindows(first.c_str());
  if (verb == L"children") return Children();
  if (verb == L"cmdline") return CommandLine();
  if (verb == L"message") return Message();
  if (verb == L"modal") return Modal();
  if (verb == L"font" && !args.empty()) return Font(first);
  if (verb == L"text-pixels") return TextPixels(args);
  if (verb == L"syscolor" && !args.empty())
    return SystemColour(static_cast<int>(std::wcstol(first.c_str(), nullptr, 0)));
  if (verb == L"close") {
    HWND window = FindScanner();
    return window && ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  }
  if (verb == L"command" && !args.empty()) {
    HWND window = FindScanner();
    const auto id = static_cast<WPARAM>(std::wcstoul(first.c_str(), nullptr, 0));
    return window && ::PostMessageW(window, WM_SYSCOMMAND, id, 0) ? 0 : 1;
  }
  bool handled = false;
  const int code = RunStateVerb(verb, args, handled);
  if (handled) return code;
  const int shellCode = RunShellFileVerb(verb, args, handled);
  if (handled) return shellCode;
  std::fprintf(stderr,
               "usage: corvana-inspect report|close|sysmenu|command ID|windows TITLE|children|syscolor "
               "N|cmdline|message|modal|font FACE|text-pixels|reg-get|reg-set|reg-delete|service-state|service-stop|"
               "service-remove|device|mutex|mutex-owner|mutex-squat|mutex-release|load-machine|run|start-suspended|"
               "process-alive|process-end|known-folder|"
               "shortcut|file-version|serve\n");
  return 2;
}

// Wine ends a prefix's desktop process a second after the last program using the desktop has
// gone, and starts it again for the next one. A program started in between gets the closing
// desktop: its windows cannot be made (ERROR_INVALID_WINDOW_HANDLE), and a dialog program ends
// without a window. Between two test files nothing of ours runs, so the test run keeps one
// program on the desktop for its whole length. FILE is written once the desktop window exists;
// then this waits until the prefix's server ends it.
int HoldDesktop(const std::wstring& readyFile) {
  if (::GetDesktopWindow() == nullptr) return 1;
  const FileHandle ready(::CreateFileW(readyFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!ready) return 1;
  for (;;) ::Sleep(INFINITE);
}

// Holds FILE open as a user's program can: reading, and letting others read but not write or
// delete it. READY is written once it is open; then this waits until it is ended.
int HoldFile(const std::wstring& file, const std::wstring& readyFile) {
  const FileHandle held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!held) return 1;
  const FileHandle ready(::CreateFileW(readyFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!ready) return 1;
  for (;;) ::Sleep(INFINITE);
}

// Requests come as UTF-8 lines; the answer of each ends with a record separator and the code.
int Serve() {
  std::string line;
  for (int c = std::getchar(); c != EOF; c = std::getchar()) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (size_t tab = line.find('\t');; tab = line.find('\t', start)) {
      fields.push_back(FromUtf8(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    line.clear();
    const std::wstring verb = fields.front();
    fields.erase(fields.begin());
    const int code = RunVerb(verb, fields);
    std::printf("\x1e%d\n", code);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring verb = argc > 1 ? argv[1] : L"report";
  if (verb == L"serve") return Serve();
  if (verb == L"hold-desktop" && argc == 3) return HoldDesktop(argv[2]);
  if (verb == L"hold-file" && argc == 4) return HoldFile(argv[2], argv[3]);
  return RunVerb(verb, std::vector<std::wstring>(argv + std::min(argc, 2), argv + argc));
}
