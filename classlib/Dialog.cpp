#include "Dialog.h"

#include "App.h"
#include "DialogTemplate.h"
#include "ModalOwner.h"

void DDX_Control(CDataExchange* exchange, int id, CWnd& control) {
  if (control.m_hWnd != nullptr || exchange == nullptr || exchange->m_pDlgWnd == nullptr) return;
  HWND item = ::GetDlgItem(exchange->m_pDlgWnd->m_hWnd, id);
  if (item != nullptr) control.SubclassWindow(item);
}

INT_PTR CDialog::DoModal() {
  m_openedTemplate = m_templateId;
  // Modal to its owner: the dialog manager disables the owner while the dialog runs.
  const ModalOwner owner(m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
  return ::DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_templateId), owner.Get(), &CDialog::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

// ---- modeless dialogs --------------------------------------------------------------------

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  if (m_hWnd != nullptr) return FALSE;
  m_openedTemplate = templateId;
  HWND window =
      ::CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(templateId), parent ? parent->m_hWnd : nullptr,
                           &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  if (window == nullptr) return FALSE;
  m_modeless = true;
  return TRUE;
}

CDialog::~CDialog() {
  // A modal dialog's window is gone by now; a modeless one is unbound first, then destroyed.
  if (m_modeless) {
    HWND window = UnsubclassWindow();
    if (window && ::IsWindow(window)) ::DestroyWindow(window);
  }
}

INT_PTR CALLBACK CDialog::DialogProc(HWND window, UINT message, WPARAM, LPARAM lParam) {
  // Only WM_INITDIALOG is ours here: it binds the object, after which the object sees every
  // message first through its subclass and hands the rest to the dialog manager.
  if (message != WM_INITDIALOG) return FALSE;
  auto* self = reinterpret_cast<CDialog*>(lParam);
  try {
    return self->InitDialog(window);
  } catch (...) {
    return TRUE;
  }
}

BOOL CDialog::InitDialog(HWND window) {
  if (!SubclassWindow(window)) return TRUE;
  // The template decides, not where the window is now: the system may already have placed it
  // elsewhere (beside an owner, or in a work area that does not start at 0,0).
  const auto placement = ReadTemplatePlacement(AfxGetResourceHandle(), m_openedTemplate);
  RECT before{};
  ::GetWindowRect(window, &before);
  const BOOL result = OnInitDialog();
  if (m_hWnd == nullptr) return result;  // destroyed during initialisation
  // Centred, unless initialisation placed the window itself.
  RECT after{};
  ::GetWindowRect(window, &after);
  const bool moved = before.left != after.left || before.top != after.top;
  if (placement && AsksToBeCentred(*placement) && !moved) CenterWindow();
  return result;
}

BOOL CDialog::OnInitDialog() {
  UpdateData();
  return TRUE;
}

void CDialog::UpdateData() {
  CDataExchange exchange{this};
  DoDataExchange(&exchange);
}

void CDialog::OnOK() {
  UpdateData();
  EndDialog(IDOK);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT code = HIWORD(wParam);
  if (code == BN_CLICKED) {
    switch (LOWORD(wParam)) {
      case IDOK: OnOK(); return TRUE;
      case IDCANCEL: OnCancel(); return TRUE;
      default: break;
    }
  }
  return CWnd::OnCommand(wParam, lParam);
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
END_MESSAGE_MAP()
