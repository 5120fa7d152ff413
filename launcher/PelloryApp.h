#pragma once
// The launcher's application object: runs its dialog, which starts the scanner, then ends.
#include "afxwin.h"

class CPelloryApp : public CWinApp {
 public:
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};
