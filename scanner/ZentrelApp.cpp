#include "ZentrelApp.h"

#include "CorvanaIdentity.h"
#include "Handles.h"
#include "IoDriver.h"
#include "StartupTrace.h"
#include "SystemLibrary.h"
#include "ZentrelDlg.h"

namespace {
CZentrelApp theApp;
constexpr wchar_t kInstanceMutex[] = CORVANA_SCANNER_MUTEX;
}  // namespace

CZentrelApp& TheZentrelApp() { return theApp; }

BEGIN_MESSAGE_MAP(CZentrelApp, CWinApp)
  ON_COMMAND(0xE146 /* ID_HELP */, &CWinApp::OnHelp)
END_MESSAGE_MAP()

BOOL CZentrelApp::InitInstance() {
  // One scanner at a time. The mutex handle is kept (never closed) for the life of the process.
  if (const KernelHandle other(::OpenMutexW(0, FALSE, kInstanceMutex)); other) return FALSE;
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, kInstanceMutex);
  if (mutex == nullptr || ::GetLastError() == ERROR_ALREADY_EXISTS) return FALSE;
  trace::Mark("instance mutex taken");

  // The Common Controls from System32, loaded here: the scanner imports no DLL that Windows would
  // look for in its own folder first.
  using InitCommonControlsFn = decltype(&::InitCommonControlsEx);
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
  if (const auto init = SystemFunction<InitCommonControlsFn>(L"comctl32.dll", "InitCommonControlsEx")) init(&controls);
  trace::Mark("common controls ready");

  CWinApp::InitInstance();
  AfxEnableControlContainer();
  SetRegistryKey(L"Local AppWizard-Generated Applications");

  // Shows its message and ends the process when the driver cannot be reached.
  m_pIoDriver = new CIoDriver;
  trace::Mark("driver open");

  CZentrelDlg dialog;
  trace::Mark("dialog object constructed");
  m_pMainWnd = &dialog;
  dialog.DoModal();
  trace::Mark("dialog ended");
  m_pMainWnd = nullptr;
  return FALSE;
}
