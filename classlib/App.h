#pragma once
// The application object and process start-up. The program defines exactly one global object
// of a CWinApp-derived class; start-up calls its InitInstance, and when that returns FALSE the
// process ends (after ExitInstance) without a message loop of its own.
//
// Example: class CMyApp : public CWinApp { BOOL InitInstance() override; }; CMyApp theApp;
#include <windows.h>

#include "String.h"
#include "Wnd.h"

class CWinApp : public CCmdTarget {
 public:
  // Without a name the application takes its executable's base name.
  explicit CWinApp(const wchar_t* appName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  // The message loop, for applications whose InitInstance returns TRUE.
  virtual int Run();

  // Names the registry key of the application's settings. Our programs read and write no
  // setting, so the name is not kept.
  void SetRegistryKey(const wchar_t*) {}
  HICON LoadIcon(UINT id) const { return ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(id)); }
  // The help command's default handler: this application has no help file to open.
  void OnHelp() {}

  // Called by the start-up code before InitInstance.
  void Start(HINSTANCE instance);

  CWnd* m_pMainWnd = nullptr;
  HINSTANCE m_hInstance = nullptr;
  const wchar_t* m_pszAppName = nullptr;

  DECLARE_MESSAGE_MAP()

 private:
  CString m_appName;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// The standard message box: OK only, exclamation icon, application name as caption, owned by
// the main window when there is one.
int AfxMessageBox(const wchar_t* text, UINT type = MB_OK | MB_ICONEXCLAMATION);
// Control containment for hosted controls; our programs host none, so nothing to prepare.
inline void AfxEnableControlContainer() {}
// Runs the application object's start-up; wWinMain calls it.
int AfxWinMain(HINSTANCE instance);
