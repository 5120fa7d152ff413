#include "PelloryApp.h"

#include <string>

#include "PelloryDlg.h"
#include "StartupTrace.h"
#include "SystemLibrary.h"

CPelloryApp theApp;

BEGIN_MESSAGE_MAP(CPelloryApp, CWinApp)
  ON_COMMAND(0xE146 /* ID_HELP */, &CWinApp::OnHelp)
END_MESSAGE_MAP()

BOOL CPelloryApp::InitInstance() {
  // Loaded here, not imported (SystemLibrary.h): the version 6 of the manifest, from the
  // side-by-side store, with the DLLs it imports from System32.
  using InitCommonControlsFn = decltype(&::InitCommonControlsEx);
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
  if (const auto init = SystemFunction<InitCommonControlsFn>(L"comctl32.dll", "InitCommonControlsEx")) init(&controls);

  CWinApp::InitInstance();
  AfxEnableControlContainer();
  SetRegistryKey(L"Local AppWizard-Generated Applications");

  CPelloryDlg dialog;
  m_pMainWnd = &dialog;
  // The dialog starts the scanner as it opens. One that could not be made at all says why in
  // the start-up trace, the only witness of a launcher that ends without starting anything.
  if (dialog.DoModal() == -1) {
    const std::string error = std::to_string(::GetLastError());
    trace::Mark("dialog not created", error.c_str());
  }
  m_pMainWnd = nullptr;
  // No message loop of our own: the process ends here.
  return FALSE;
}
