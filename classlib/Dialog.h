#pragma once
// Modal dialogs from dialog-template resources, and dialog data exchange.
//
// Example:
//   class CAboutDlg : public CDialog { public: CAboutDlg() : CDialog(100) {} };
//   CAboutDlg about; about.DoModal();
#include "Wnd.h"

class CDialog;

// What DoDataExchange works with: the dialog whose controls are bound.
struct CDataExchange {
  CDialog* m_pDlgWnd;
};

// Binds control to the dialog item id once (subclassing calls its PreSubclassWindow).
void DDX_Control(CDataExchange* exchange, int id, CWnd& control);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr) : m_templateId(templateId), m_pParentWnd(parent) {}
  ~CDialog() override;

  // Creates the dialog from its template and runs it until EndDialog; returns the end code,
  // or -1 when the dialog could not be created.
  virtual INT_PTR DoModal();
  void EndDialog(INT_PTR result) { ::EndDialog(m_hWnd, result); }
  // Creates the dialog modeless from a template; the caller's message loop runs it. The object
  // owns such a window and destroys it when it is itself destroyed. FALSE when not created.
  //   CMyDialog dialog; dialog.Create(102); ... pump messages ...
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // Runs DoDataExchange, which binds the controls (the only exchange our dialogs make).
  void UpdateData();

  DECLARE_MESSAGE_MAP()

 protected:
  // Runs data exchange to the controls; return TRUE to let the dialog manager set the focus.
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange*) {}
  // Data exchange back from the controls, then EndDialog(IDOK).
  virtual void OnOK();
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  BOOL InitDialog(HWND window);

  UINT m_templateId;
  UINT m_openedTemplate = 0;  // the template the window was made from
  CWnd* m_pParentWnd;
  bool m_modeless = false;
};
