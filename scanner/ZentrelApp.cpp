#include "ZentrelApp.h"

#include "CorvanaIdentity.h"
#include "Handles.h"
#include "InstanceMutex.h"
#include "IoDriver.h"
#include "StartupTrace.h"
#include "SystemLibrary.h"
#include "ZentrelDlg.h"

namespace {
CZentrelApp theApp;
}  // namespace

CZentrelApp& TheZentrelApp() { return theApp; }

BEGIN_MESSAGE_MAP(CZentrelApp, CWinApp)
  ON_COMMAND(0xE146 /* ID_HELP */, &CWinApp::OnHelp)
END_MESSAGE_MAP()

BOOL CZentrelApp::InitInstance() {
  // One scanner at a time: a second one ends without a word. Only a mutex an administrator's
  // scanner owns counts; a name some user took first stops nobody (InstanceRules.h), and this
  // scanner then runs without the name. The mutex handle is kept (never closed) for the life of
  // the process.
  InstanceMutex instance = CreateInstanceMutex();
  if (!instance.held && !setup_rules::ScannerMayRunBeside(instance.found)) return FALSE;
  const bool ownName = static_cast<bool>(instance.held);
  static_cast<void>(instance.held.release());
  trace::Mark(ownName ? "instance mutex taken" : "instance mutex's name held by another, not a scanner");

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
