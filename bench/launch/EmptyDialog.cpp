// The yardstick of the launch benchmark: a program of ours with the scanner's start-up shape
// (application object, modal dialog of the scanner's size, the title "Corvana") and nothing
// else. Built twice: one dialog stays open until closed; the other ends during its own
// initialisation, as the scanner does on a machine that needs no check.
#include "afxwin.h"
#include "EmptyDialogIds.h"
#include "StartupTrace.h"

namespace {

class CEmptyDlg : public CDialog {
 public:
  CEmptyDlg() : CDialog(IDD_EMPTY_DIALOG) {}

 protected:
  BOOL OnInitDialog() override {
    trace::Mark("dialog init begins");
    CDialog::OnInitDialog();
    SetWindowText(L"Corvana");
#ifdef BENCH_END_AT_ONCE
    OnOK();
#endif
    trace::Mark("dialog init ends");
    return TRUE;
  }

  // Traced like the scanner's first paint.
  void OnPaint() {
    trace::MarkOnce("first paint begins");
    CDialog::OnPaint();
    trace::MarkOnce("first paint ends");
  }

  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CEmptyDlg, CDialog)
  ON_WM_PAINT()
END_MESSAGE_MAP()

class CEmptyApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    // As the scanner and the launcher start: the common controls are part of the yardstick.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    CWinApp::InitInstance();
    CEmptyDlg dialog;
    trace::Mark("dialog object constructed");
    m_pMainWnd = &dialog;
    dialog.DoModal();
    trace::Mark("dialog ended");
    m_pMainWnd = nullptr;
    return FALSE;
  }
};

CEmptyApp theApp;

}  // namespace
