#include "App.h"

#include "ModulePath.h"
#include "StartupTrace.h"

namespace {
CWinApp* g_app = nullptr;  // the one application object
}

CWinApp::CWinApp(const wchar_t* appName) {
  if (appName) m_appName = appName;
  g_app = this;
  // The global application object: what runs after the process was created and before this
  // is the loader and the run-time's own start-up.
  trace::Mark("application object constructed");
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

void CWinApp::Start(HINSTANCE instance) {
  m_hInstance = instance;
  if (m_appName.IsEmpty()) {
    m_appName = CString(ProgramName(instance));
  }
  m_pszAppName = m_appName;
}

int CWinApp::Run() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return ExitInstance();
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
  ON_COMMAND(0xE146 /* ID_HELP */, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CWinApp* AfxGetApp() { return g_app; }

HINSTANCE AfxGetInstanceHandle() {
  return g_app && g_app->m_hInstance ? g_app->m_hInstance : ::GetModuleHandleW(nullptr);
}

HINSTANCE AfxGetResourceHandle() { return AfxGetInstanceHandle(); }

int AfxMessageBox(const wchar_t* text, UINT type) {
  HWND owner = nullptr;
  const wchar_t* caption = nullptr;
  if (g_app) {
    if (g_app->m_pMainWnd) owner = g_app->m_pMainWnd->GetSafeHwnd();
    caption = g_app->m_pszAppName;
  }
  return ::MessageBoxW(owner, text, caption, type);
}

int AfxWinMain(HINSTANCE instance) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  trace::Mark("entry");
  app->Start(instance);
  int exitCode = 0;
  try {
    exitCode = app->InitInstance() ? app->Run() : app->ExitInstance();
  } catch (...) {
    // Nothing is shown for it; the start-up trace, when asked for, is its only witness.
    trace::Mark("ended by an exception");
    exitCode = 1;
  }
  // What follows is the run-time's and the system's end of the process.
  trace::ProcessTrace().MarkPeakWorkingSet();
  trace::Mark("main returns");
  return exitCode;
}
