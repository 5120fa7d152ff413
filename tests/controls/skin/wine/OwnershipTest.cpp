// Every GDI object the controls make is released: the wrappers' live-object counter returns to
// where it was, and each handle a control held is gone once the control is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ColorLabel.h"
#include "SkinButton.h"
#include "SkinDialog.h"
#include "Support.h"
#include "resource.h"

namespace {

class CHandleLabel : public CColorLabel {
 public:
  // Returns plain handle values, which own nothing and can still be tested after the label is
  // gone.
  std::vector<HGDIOBJ> Handles() const {
    return {m_font.GetSafeHandle(), m_faceBrush.GetSafeHandle(), m_backBrush.GetSafeHandle()};
  }
};

class CHandleButton : public CSkinButton {
 public:
  std::vector<HGDIOBJ> Handles() const {
    return {m_normalImage.GetSafeHandle(), m_pressedImage.GetSafeHandle(), m_hoverImage.GetSafeHandle(),
            m_disabledImage.GetSafeHandle()};
  }
};

class CAllHost : public CSkinDialog {
 public:
  CHandleLabel label;
  CHandleButton button;
  HGDIOBJ BitmapHandle() const { return m_bitmap ? m_bitmap->GetSafeHandle() : nullptr; }

 protected:
  void DoDataExchange(CDataExchange* exchange) override {
    DDX_Control(exchange, IDC_ALL_LABEL, label);
    DDX_Control(exchange, IDC_ALL_BUTTON, button);
  }
};

// The scanner's way: a modal dialog on template 102 that skins itself while it initialises.
class CModalSkin : public CSkinDialog {
 public:
  // Kept outside the window's lifetime, so the test can look at the handle after DoModal has
  // returned.
  HGDIOBJ bitmap = nullptr;
  bool hadTemplateControls = false;
  // Starts as a value no real window lookup should give, so finding nullptr later proves that
  // OnInitDialog stored it.
  HWND owner = reinterpret_cast<HWND>(1);

 protected:
  BOOL OnInitDialog() override {
    CSkinDialog::OnInitDialog();
    hadTemplateControls = ::GetDlgItem(m_hWnd, IDC_TRACKBAR) != nullptr;
    owner = ::GetWindow(m_hWnd, GW_OWNER);
    SetBitmap(CORVANA_MAIN_BMP);
    EnableClipping(TRUE);
    RebuildRegion();
    SetKeyColor(RGB(255, 0, 0));
    // The second call builds the region with a key colour in place of the one built without, so
    // the replaced region is part of the leak check.
    RebuildRegion();
    bitmap = m_bitmap ? m_bitmap->GetSafeHandle() : nullptr;
    // Ending the dialog during its own initialisation makes DoModal return at once, without
    // waiting for input.
    EndDialog(IDOK);
    return TRUE;
  }
};

// GetObjectType returns 0 for a handle that no longer names an object. Windows may reuse handle
// values, so a check belongs right after the release, before new objects are made.
bool Alive(HGDIOBJ object) { return object != nullptr && ::GetObjectType(object) != 0; }

TEST(OwnershipTest, CreatingAndDestroyingTheControlsLeavesNoGdiObject) {
  const std::wstring folder = skintest::TempFolder();
  const std::wstring image = folder + L"owned.bmp";
  skintest::WriteBmp(image, 60, 30, 24, [](int x, int y) { return RGB(x * 4, y * 8, 0x40); });
  // The baseline for both loops; it is compared after every control of a round has been destroyed.
  const long before = CGdiObject::LiveObjects();

  for (int round = 0; round < 40; ++round) {
    // Declared outside the inner block, so the values outlive the host whose destruction ends that
    // block.
    std::vector<HGDIOBJ> held;
    {
      CAllHost host;
      ASSERT_TRUE(host.Create(IDD_ALL));
      host.SetBitmap(image.c_str());
      host.EnableClipping(TRUE);
      host.SetKeyColor(RGB(255, 0, 0));
      host.RebuildRegion();
      held.push_back(host.BitmapHandle());
      host.SetBitmap(round % 10 == 0 ? CORVANA_MAIN_BMP : image.c_str());  // replaces the first copy
      held.push_back(host.BitmapHandle());

      host.label.SetFontSize(13).SetFontBold(TRUE).SetFontFace(L"Tahoma", DEFAULT_CHARSET).SetFontItalic(TRUE);
      // The setters and messages below can replace the font and brushes. Recording the handles
      // before and after means both the replaced objects and the final ones must be gone.
      for (HGDIOBJ h : host.label.Handles()) held.push_back(h);
      host.label.SetFontUnderline(TRUE).SetTransparent(FALSE);
      host.label.SetBackground(RGB(255, 0, 0), RGB(0, 0, 255), LabelFill::HorizontalGradient);
      host.label.SetBackground(RGB(0, 255, 0), 0, LabelFill::Solid).SetTextRotation(30, TRUE);
      host.label.SetTextFlashing(TRUE).SetText3D(TRUE, 1).SetText(L"Owned");
      host.label.SendMessage(WM_SYSCOLORCHANGE);
      for (HGDIOBJ h : host.label.Handles()) held.push_back(h);

      host.button.SetSkin(image.c_str(), image.c_str(), image.c_str(), image.c_str());
      for (HGDIOBJ h : host.button.Handles()) held.push_back(h);
      // Loading the same four images again must release the first set.
      host.button.SetSkin(image.c_str(), image.c_str(), image.c_str(), image.c_str());
      for (HGDIOBJ h : host.button.Handles()) held.push_back(h);

      ::RedrawWindow(host, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
      skintest::PumpFor(round == 0 ? 600 : 10);  // the first round sees a flash tick too
      // A null handle would pass the check below without proving anything, so each one must have
      // been a real handle.
      for (HGDIOBJ h : held) ASSERT_TRUE(h != nullptr) << "round " << round;
    }
    for (size_t i = 0; i < held.size(); ++i) ASSERT_FALSE(Alive(held[i])) << "round " << round << ", handle " << i;
    // The counter also covers objects whose handles were not recorded, such as temporaries made
    // while painting.
    ASSERT_EQ(CGdiObject::LiveObjects(), before) << "round " << round;
  }

  for (int round = 0; round < 10; ++round) {
    HGDIOBJ bitmap = nullptr;
    {
      CModalSkin modal;
      EXPECT_EQ(modal.DoModal(), IDOK);
      EXPECT_TRUE(modal.hadTemplateControls) << "template 102";
      EXPECT_EQ(modal.owner, nullptr) << "no parent";
      bitmap = modal.bitmap;
      // The window is already destroyed here, but the bitmap belongs to the dialog object and goes
      // when this block ends.
      EXPECT_TRUE(Alive(bitmap)) << "kept while the object lives, after its window is gone";
    }
    EXPECT_FALSE(Alive(bitmap));
  }
  EXPECT_EQ(CGdiObject::LiveObjects(), before);
}

}  // namespace
