/*
 * Picks a reader by verb and hands it the single argument; the reader asks Windows and prints the
 * answer as UTF-8. The exit code is 0 for an answer, 1 when Windows gives none and 2 for an
 * unknown name or verb.
 */
#include "ShellFiles.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Com.h"
#include "Utf8.h"

namespace {

// The known folders the installers write into, by the names the tests use.
struct KnownFolderName {
  const wchar_t* name;
  const KNOWNFOLDERID* id;
};
const KnownFolderName kKnownFolders[] = {
    {L"program-files-x86", &FOLDERID_ProgramFilesX86},
    {L"common-programs", &FOLDERID_CommonPrograms},
};

int KnownFolder(const std::wstring& name) {
  for (const KnownFolderName& folder : kKnownFolders) {
    if (name != folder.name) continue;
    // Null at first because the free below also runs after a failure, and CoTaskMemFree accepts
    // null.
    PWSTR path = nullptr;
    const HRESULT found = ::SHGetKnownFolderPath(*folder.id, 0, nullptr, &path);
    if (SUCCEEDED(found)) std::printf("%s\n", ToUtf8(path).c_str());
    ::CoTaskMemFree(path);
    return SUCCEEDED(found) ? 0 : 1;
  }
  std::printf("unknown folder\n");
  return 2;
}

// The target of a shell link as the shell's own link object reads it, unexpanded.
int ShortcutTarget(const std::wstring& link) {
  // Declared before the pointers so that it is destroyed after them: they must release their
  // objects first.
  const ComApartment apartment;
  ComPtr<IShellLinkW> shellLink;
  ComPtr<IPersistFile> file;
  wchar_t target[MAX_PATH] = {};
  // Each step needs the one before it. A link without a file path makes GetPath return S_FALSE,
  // which is no failure, so an empty line is printed.
  if (FAILED(
          ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shellLink.put_void())) ||
      FAILED(shellLink->QueryInterface(IID_IPersistFile, file.put_void())) ||
      FAILED(file->Load(link.c_str(), STGM_READ)) ||
      FAILED(shellLink->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH))) {
    std::printf("no shell link\n");
    return 1;
  }
  std::printf("%s\n", ToUtf8(target).c_str());
  return 0;
}

// The version resource as Explorer's properties show it: "file: A.B.C.D", "product: A.B.C.D" of
// the fixed part, then "FileVersion: TEXT" and "ProductVersion: TEXT" of the US English strings.
int FileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // Holds the bytes that fixed and text point into, so it must outlive both.
  std::vector<BYTE> data(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (size == 0 || !::GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
      !::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length)) {
    std::printf("no version resource\n");
    return 1;
  }
  // Each DWORD packs two parts, high word first: 0x00010002 and 0x00030004 give 1.2.3.4.
  const auto quad = [](DWORD ms, DWORD ls) {
    return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) + "." +
           std::to_string(LOWORD(ls));
  };
  std::printf("file: %s\nproduct: %s\n", quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str(),
              quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
  // A missing string is skipped and the exit code stays 0.
  for (const wchar_t* name : {L"FileVersion", L"ProductVersion"}) {
    wchar_t* text = nullptr;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&text), &length) && text)
      std::printf("%s: %s\n", ToUtf8(name).c_str(), ToUtf8(text).c_str());
  }
  return 0;
}

}  // namespace

int RunShellFileVerb(const std::wstring& verb, const std::vector<std::wstring>& args, bool& handled) {
  // Stays true when a reader fails: an unknown folder name returns 2 with handled true, a known
  // verb with two arguments 2 with handled false.
  handled = true;
  if (verb == L"known-folder" && args.size() == 1) return KnownFolder(args[0]);
  if (verb == L"shortcut" && args.size() == 1) return ShortcutTarget(args[0]);
  if (verb == L"file-version" && args.size() == 1) return FileVersion(args[0]);
  handled = false;
  return 2;
}
