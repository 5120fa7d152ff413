/*
 * Gathers the host name, the UTC time and, when a path is given, the text of the PCI ID list into
 * one RunContext. Each part fails on its own: a name or time that cannot be had stays empty and an
 * unreadable list leaves no value, so the caller always gets a context back.
 */
#include "RunContext.h"

#include "TextFiles.h"

#ifdef _WIN32
#include <windows.h>

#include <iterator>

#include "Utf8.h"
#else
#include <unistd.h>
#endif

namespace {

std::string HostName() {
#ifdef _WIN32
  wchar_t name[256];
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  return ToUtf8(std::wstring(name, size));
#else
  char name[256] = {};
  // A name that is cut off may come back without a terminator, so the last byte of the zeroed
  // buffer is kept out of the call's reach.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
#endif
}

}  // namespace

std::string Rfc3339Utc(std::time_t time) {
  std::tm utc{};
#ifdef _WIN32
  if (::gmtime_s(&utc, &time) != 0) return {};
#else
  if (!::gmtime_r(&time, &utc)) return {};
#endif
  char text[32];
  return std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) ? text : std::string();
}

RunContext ThisRunContext(const char* pciIdsPath) {
  RunContext context{HostName(), Rfc3339Utc(std::time(nullptr)), std::nullopt};
  if (pciIdsPath) context.pciIds = ReadTextFile(pciIdsPath);
  return context;
}
