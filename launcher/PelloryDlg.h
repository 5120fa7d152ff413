#pragma once
// The launcher's invisible work: while its tiny dialog initialises, it makes its own folder
// current, starts the scanner from there and closes itself.
#include "afxwin.h"

class CPelloryDlg : public CDialog {
 public:
  CPelloryDlg();

  DECLARE_MESSAGE_MAP()

 protected:
  BOOL OnInitDialog() override;
  void OnSysCommand(UINT id, LPARAM param);
  void OnPaint();
  HCURSOR OnQueryDragIcon();

 private:
  HICON m_hIcon;  // from LoadIconW: a shared icon, never destroyed
};

// The About box: template 100, ended by its OK button.
class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
};
