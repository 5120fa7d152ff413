#pragma once
// The scanner's only window: a borderless skinned dialog with a picture on each occupied SATA
// port, the verdict line, the warning animation and a close button. Its initialisation runs
// the chipset probe.
#include "AnimatedPicture.h"
#include "ChipsetRules.h"
#include "ColorLabel.h"
#include "SkinButton.h"
#include "SkinDialog.h"

class CZentrelDlg : public CSkinDialog {
 public:
  CZentrelDlg();
  ~CZentrelDlg() override;

  DECLARE_MESSAGE_MAP()

 protected:
  void DoDataExchange(CDataExchange* exchange) override;
  BOOL OnInitDialog() override;

  void OnSysCommand(UINT id, LPARAM param);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnClose();
  void OnBnClickedClose();

 private:
  void ApplySkin();
  // An ending dialog is never shown: its warning animation is then not loaded at all.
  void ShowPorts(const PortVerdict& verdict, bool dialogEnding);

  HICON m_hIcon;
  CColorLabel m_lblSata1;
  CColorLabel m_lblSata2;
  CColorLabel m_lblSata3;
  CColorLabel m_lblSata4;
  CColorLabel m_lblSata5;
  CColorLabel m_lblSata6;
  CColorLabel m_lblResult;
  CAnimatedPicture m_picWarning;
  CSkinButton m_btnClose;
};

// The About box: template 100, ended by its OK button.
class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
};
