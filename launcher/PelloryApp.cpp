#include "PelloryApp.h"

#include "PelloryDlg.h"

CPelloryApp theApp;

BEGIN_MESSAGE_MAP(CPelloryApp, CWinApp)
  ON_COMMAND(0xE146 /* ID_HELP */, &CWinApp::OnHelp)
END_MESSAGE_MAP()

BOOL CPelloryApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);

  CWinApp::InitInstance();
  AfxEnableControlContainer();
  SetRegistryKey(L"Local AppWizard-Generated Applications");

  CPelloryDlg dialog;
  m_pMainWnd = &dialog;
  dialog.DoModal();
  m_pMainWnd = nullptr;
  // No message loop of our own: the process ends here.
  return FALSE;
}
