#pragma once
// The scanner's application object: one instance at a time, the driver gate, then the results
// dialog run modally; the process ends when the dialog does.
#include "afxwin.h"

class CIoDriver;

class CZentrelApp : public CWinApp {
 public:
  BOOL InitInstance() override;

  // Created once in InitInstance and never freed: its device stays open for the whole run.
  CIoDriver* m_pIoDriver = nullptr;

  DECLARE_MESSAGE_MAP()
};

CZentrelApp& TheZentrelApp();
