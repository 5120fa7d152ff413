/*
 * Implements the longer CString operations. Format and Replace build their result aside and only
 * then store it in m_text, so the old text stays readable meanwhile.
 */
#include "String.h"

#include <cstdarg>
#include <cwchar>
#include <vector>

#include "App.h"

void CString::Format(const wchar_t* format, ...) {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // Restarted for each attempt, since vswprintf uses the list up.
    va_list args;
    va_start(args, format);
    const int written = std::vswprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (written >= 0 && static_cast<size_t>(written) < buffer.size()) {
      m_text.assign(buffer.data(), static_cast<size_t>(written));
      return;
    }
    // A negative result does not tell the needed size, so the buffer doubles from 256; the last
    // attempt has 2^21 characters.
    if (buffer.size() > (1u << 20)) {  // a malformed format, not a long text
      m_text.clear();
      return;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int CString::Replace(const wchar_t* oldText, const wchar_t* newText) {
  const std::wstring_view from(oldText ? oldText : L"");
  const std::wstring_view to(newText ? newText : L"");
  if (from.empty()) return 0;
  int count = 0;
  std::wstring result;
  size_t pos = 0;
  // The search resumes behind the match and never sees inserted text: "aaa" with "aa" to "b" gives
  // "ba".
  for (size_t hit; (hit = m_text.find(from, pos)) != std::wstring::npos; pos = hit + from.size()) {
    result.append(m_text, pos, hit - pos);
    result.append(to);
    ++count;
  }
  result.append(m_text, pos, std::wstring::npos);
  m_text = std::move(result);
  return count;
}

int CString::Find(const wchar_t* part, int start) const {
  // A start equal to the length is allowed.
  if (start < 0 || static_cast<size_t>(start) > m_text.size()) return -1;
  const size_t hit = m_text.find(part, static_cast<size_t>(start));
  return hit == std::wstring::npos ? -1 : static_cast<int>(hit);
}

BOOL CString::LoadString(UINT id) {
  // With a zero buffer length LoadStringW returns a read-only pointer to the resource text.
  const wchar_t* text = nullptr;
  const int length = ::LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || text == nullptr) {
    m_text.clear();
    return FALSE;
  }
  // Resource strings are not null-terminated, so the length is essential.
  m_text.assign(text, static_cast<size_t>(length));
  return TRUE;
}
