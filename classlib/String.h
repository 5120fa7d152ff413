#pragma once
// CString: a UTF-16 string with the operations our programs use.
#include <windows.h>
#include <string>
#include <string_view>

// Example: CString s; s.Format(L"SATA %X : %ls", 3, L"No device.");
class CString {
 public:
  CString() = default;
  CString(const wchar_t* text) : m_text(text ? text : L"") {}  // NOLINT: implicit by design
  CString(std::wstring text) : m_text(std::move(text)) {}      // NOLINT
  CString(std::wstring_view text) : m_text(text) {}            // NOLINT

  int GetLength() const { return static_cast<int>(m_text.size()); }
  bool IsEmpty() const { return m_text.empty(); }
  operator const wchar_t*() const { return m_text.c_str(); }
  const std::wstring& str() const { return m_text; }

  // printf-style formatting; use %ls for wide strings (it means the same on every C library).
  void Format(const wchar_t* format, ...);
  // Replaces every non-overlapping occurrence, left to right; returns how many were replaced.
  int Replace(const wchar_t* oldText, const wchar_t* newText);
  // -1 when absent.
  int Find(const wchar_t* part, int start = 0) const;
  // Loads a string resource of the application's resource module; FALSE when it is missing.
  BOOL LoadString(UINT id);

  CString& operator+=(const CString& o) {
    m_text += o.m_text;
    return *this;
  }
  CString& operator+=(wchar_t ch) {
    m_text += ch;
    return *this;
  }
  friend CString operator+(CString a, const CString& b) {
    a += b;
    return a;
  }
  friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }

 private:
  std::wstring m_text;
};
