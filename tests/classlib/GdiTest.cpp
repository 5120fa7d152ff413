// Ownership of the GDI wrappers and the string operations the programs rely on.
#include <gtest/gtest.h>

#include "afxwin.h"

namespace {

// Checks that the wrappers own their GDI handles, and that CString formats, replaces and loads
// text. The ownership tests copy a raw handle out of a wrapper, let the wrapper replace, move or
// destroy its object, then ask Windows about the copy: GetObjectType gives 0 once a handle is no
// longer valid. CGdiObject's live count is shared by the whole process, so tests compare it with a
// value taken at their start.
TEST(GdiWrapperTest, ReleasesItsObjectOnDestructionAndReplacement) {
  const long before = CGdiObject::LiveObjects();
  HGDIOBJ first = nullptr;
  HGDIOBJ second = nullptr;
  {
    CBrush brush;
    ASSERT_TRUE(brush.CreateSolidBrush(RGB(10, 20, 30)));
    first = brush.GetSafeHandle();
    EXPECT_EQ(CGdiObject::LiveObjects(), before + 1);
    ASSERT_TRUE(brush.CreateSolidBrush(RGB(40, 50, 60)));  // replaces the first
    second = brush.GetSafeHandle();
    EXPECT_EQ(::GetObjectType(first), 0u) << "replaced brush deleted";
    EXPECT_EQ(CGdiObject::LiveObjects(), before + 1);

    CBitmap bitmap;
    CClientDC screen(nullptr);
    ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&screen, 8, 8));
    CFont font;
    ASSERT_TRUE(font.CreatePointFont(90, L"Tahoma"));
    CRgn region;
    ASSERT_TRUE(region.CreateRectRgn(0, 0, 5, 5));
    // Brush, bitmap, font and region make four; the screen DC is not counted.
    EXPECT_EQ(CGdiObject::LiveObjects(), before + 4);
    // Detach ends ownership, so the count drops while the region still exists and this test must
    // delete it.
    HRGN handedOver = static_cast<HRGN>(region.Detach());
    EXPECT_EQ(CGdiObject::LiveObjects(), before + 3);
    EXPECT_EQ(::GetObjectType(handedOver), static_cast<DWORD>(OBJ_REGION));
    ::DeleteObject(handedOver);
  }
  EXPECT_EQ(::GetObjectType(second), 0u);
  EXPECT_EQ(CGdiObject::LiveObjects(), before);
}

TEST(GdiWrapperTest, MovedOwnerDeletesOnlyOnce) {
  const long before = CGdiObject::LiveObjects();
  CBrush a(RGB(1, 1, 1));
  HGDIOBJ handle = a.GetSafeHandle();
  CBrush b;
  // The casts pick the base class's move assignment, which must leave the source null so that its
  // destructor has nothing to delete.
  static_cast<CGdiObject&>(b) = std::move(static_cast<CGdiObject&>(a));
  EXPECT_EQ(a.GetSafeHandle(), nullptr);
  EXPECT_EQ(b.GetSafeHandle(), handle);
  b.DeleteObject();
  EXPECT_EQ(::GetObjectType(handle), 0u);
  EXPECT_EQ(CGdiObject::LiveObjects(), before);
}

TEST(DcTest, MemoryDcRestoresSelectionAndIsDeleted) {
  CBitmap bitmap;
  CClientDC screen(nullptr);
  ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&screen, 4, 4));
  HDC raw = nullptr;
  {
    CDC memory;
    ASSERT_TRUE(memory.CreateCompatibleDC(&screen));
    raw = memory.GetSafeHdc();
    HGDIOBJ original = ::GetCurrentObject(raw, OBJ_BITMAP);
    {
      // The inner scope ends the selection while the DC still exists, so the original bitmap can
      // be checked.
      CSelectObject keep(memory, bitmap);
      EXPECT_EQ(::GetCurrentObject(raw, OBJ_BITMAP), bitmap.GetSafeHandle());
    }
    EXPECT_EQ(::GetCurrentObject(raw, OBJ_BITMAP), original);
  }
  EXPECT_EQ(::GetObjectType(raw), 0u) << "memory DC deleted";
  EXPECT_NE(::GetObjectType(bitmap.GetSafeHandle()), 0u) << "bitmap survives its DC";
}

TEST(StringTest, FormatReplaceAndLoad) {
  CString line;
  line.Format(L"SATA %X : %ls", 5, L"Device connected.");
  EXPECT_EQ(line, CString(L"SATA 5 : Device connected."));

  struct Case {
    const wchar_t* text;
    const wchar_t* remove;
    const wchar_t* expected;
    int count;
  } cases[] = {
      {L"C:\\Tools\\Pellory.exe", L"Pellory.exe", L"C:\\Tools\\", 1},
      {L"D:\\Pellory.exe\\Pellory.exe", L"Pellory.exe", L"D:\\\\", 2},
      {L"aaaa", L"aa", L"", 2},
      {L"C:\\TOOLS\\PELLORY.EXE", L"Pellory.exe", L"C:\\TOOLS\\PELLORY.EXE", 0},
  };
  for (const Case& c : cases) {
    CString s(c.text);
    // Matching is case-sensitive and resumes after each match, so "aaaa" without "aa" counts 2,
    // not 3.
    EXPECT_EQ(s.Replace(c.remove, L""), c.count) << c.text;
    EXPECT_EQ(s, CString(c.expected)) << c.text;
  }

  CString loaded;
  EXPECT_TRUE(loaded.LoadString(300));
  EXPECT_EQ(loaded, CString(L"Loaded from the string table"));
  // The text of 300 is still held here, so the empty result shows that a failed load clears it.
  EXPECT_FALSE(loaded.LoadString(301));
  EXPECT_TRUE(loaded.IsEmpty());
}

}  // namespace
