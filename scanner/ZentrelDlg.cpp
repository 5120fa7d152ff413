/*
 * Fills the scanner's window once, while the dialog initialises: controls are bound, the skin is
 * applied, the chipset is probed and ShowPorts lays out the verdict. Port k keeps one index
 * throughout, in the control numbers, the label array, the rectangles and the verdict's ports. The
 * handlers that run later deal with painting, the drag icon, the About box and closing; none of
 * them probes again.
 */
#include "ZentrelDlg.h"

#include "ChipsetProbe.h"
#include "CorvanaIdentity.h"
#include "IoDriver.h"
#include "StartupTrace.h"
#include "ZentrelApp.h"
#include "DialogChrome.h"
#include "resource.h"

namespace {

constexpr wchar_t kMainSkin[] = L"image\\Main.bmp";
constexpr wchar_t kCloseNormal[] = L"image\\CloseButton_default.bmp";
constexpr wchar_t kClosePressed[] = L"image\\CloseButton_down.bmp";
constexpr wchar_t kCloseHover[] = L"image\\CloseButton_over.bmp";
constexpr COLORREF kKeyColour = RGB(255, 0, 0);

// Client-pixel layout: x, y, width, height.
constexpr CRect Place(int x, int y, int width, int height) { return {x, y, x + width, y + height}; }
// Place turns a size into right and bottom edges, so this one becomes left 405, top 23, right 426,
// bottom 45; MoveTo takes the size back out, as MoveWindow wants width and height.
constexpr CRect kClosePlace = Place(405, 23, 21, 22);
constexpr CRect kVerdictPlace = Place(101, 94, 310, 70);
constexpr CRect kWarningPlace = Place(258, 334, 180, 156);
// Ports 1 to 6: three stacked pairs, ports 1-2 on the right, odd ports in the lower row.
constexpr CRect kPortPlaces[kPortCount] = {
    Place(274, 277, 80, 28), Place(274, 241, 80, 28), Place(183, 277, 80, 28),
    Place(183, 241, 80, 28), Place(93, 277, 80, 28),  Place(93, 241, 80, 28),
};

void MoveTo(CWindow window, const CRect& place) {
  window.MoveWindow(place.left, place.top, place.Width(), place.Height(), TRUE);
}

}  // namespace

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

CZentrelDlg::CZentrelDlg() : m_hIcon(AfxGetApp()->LoadIcon(IDR_MAINFRAME)) {}

CZentrelDlg::~CZentrelDlg() = default;

BEGIN_MESSAGE_MAP(CZentrelDlg, CSkinDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_CLOSE()
  ON_BN_CLICKED(IDC_CLOSE, &CZentrelDlg::OnBnClickedClose)
END_MESSAGE_MAP()

void CZentrelDlg::DoDataExchange(CDataExchange* exchange) {
  // The six identifiers must stay consecutive, 1000 to 1005 in port order, since ShowPorts reaches
  // the same controls as IDC_SATA1 + k.
  DDX_Control(exchange, IDC_SATA1 + 0, m_lblSata1);
  DDX_Control(exchange, IDC_SATA1 + 1, m_lblSata2);
  DDX_Control(exchange, IDC_SATA1 + 2, m_lblSata3);
  DDX_Control(exchange, IDC_SATA1 + 3, m_lblSata4);
  DDX_Control(exchange, IDC_SATA1 + 4, m_lblSata5);
  DDX_Control(exchange, IDC_SATA1 + 5, m_lblSata6);
  DDX_Control(exchange, IDC_RESULT, m_lblResult);
  DDX_Control(exchange, IDC_WARNING, m_picWarning);
  DDX_Control(exchange, IDC_CLOSE, m_btnClose);
}

BOOL CZentrelDlg::OnInitDialog() {
  trace::Mark("dialog init begins");
  // The base call runs DoDataExchange, which attaches the member controls to their windows.
  // ApplySkin and ShowPorts use those members, so both must come after it.
  CDialog::OnInitDialog();
  trace::Mark("controls bound");

  AppendAboutItem(*this, IDS_ABOUTBOX, IDM_ABOUTBOX);
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  SetWindowText(CORVANA_PRODUCT_NAME);  // the taskbar button's title
  trace::Mark("menu, icon and title set");

  ApplySkin();

  // Machines without an early 6 Series PCH need no check: the autostart value goes, and the
  // dialog ends as soon as its initialisation returns, never showing its modal loop.
  const CIoDriver* driver = TheZentrelApp().m_pIoDriver;
  const ChipsetProbe probe = ProbeChipset(driver ? driver->m_hAccess : INVALID_HANDLE_VALUE);
  if (!probe.affected) {
    RemoveAutostartValue();
    trace::Mark("autostart value removed");
    // OnOK only marks the dialog as ending; its controls exist until initialisation has returned,
    // so ShowPorts can still fill them below.
    CDialog::OnOK();
  }
  ShowPorts(probe.verdict, !probe.affected);
  trace::Mark("dialog init ends");
  return TRUE;
}

void CZentrelDlg::ApplySkin() {
  SetBitmap(kMainSkin);
  trace::Mark("skin loaded");
  EnableClipping(TRUE);
  RebuildRegion();
  trace::Mark("outline built", "1");
  SetKeyColor(kKeyColour);
  RebuildRegion();
  trace::Mark("outline built", "2");
  EnableTransparentStatics(TRUE);
  EnableDragAnywhere(TRUE);

  m_btnClose.SetSkin(kCloseNormal, kClosePressed, kCloseHover, kCloseNormal);
  MoveTo(m_btnClose, kClosePlace);
  trace::Mark("close button skinned");
}

void CZentrelDlg::ShowPorts(const PortVerdict& verdict, bool dialogEnding) {
  // The order ties index to port: k = 2 is port 3, with line control 1002, picture control 1009
  // and the rectangle at 183, 277.
  CColorLabel* lines[kPortCount] = {&m_lblSata1, &m_lblSata2, &m_lblSata3, &m_lblSata4, &m_lblSata5, &m_lblSata6};

  for (int k = 0; k < kPortCount; ++k) {
    lines[k]->SetFontSize(13).SetFontBold(TRUE).SetTextColor(verdict.ports[k].lineColour);
  }
  trace::Mark("port lines styled");
  MoveTo(GetDlgItem(IDC_RESULT), kVerdictPlace);
  for (int k = 0; k < kPortCount; ++k) MoveTo(GetDlgItem(IDC_PORT1 + k), kPortPlaces[k]);

  for (int k = 0; k < kPortCount; ++k) {
    GetDlgItem(IDC_SATA1 + k).SetWindowText(verdict.ports[k].lineText.c_str());
    GetDlgItem(IDC_PORT1 + k).ShowWindow(verdict.ports[k].pictureShown ? SW_SHOWNORMAL : SW_HIDE);
  }
  trace::Mark("ports placed and shown");

  m_lblResult.SetFontSize(11)
      .SetFontBold(TRUE)
      .SetTextColor(verdict.verdictColour)
      .SetText(verdict.verdictText.c_str());
  trace::Mark("verdict shown");
  // Loading decodes every frame and starts the playback thread: the largest part of an ending
  // dialog's work, and nobody would ever see it.
  if (verdict.playAnimation && !dialogEnding && m_picWarning.Load()) {
    trace::Mark("animation loaded");
    MoveTo(m_picWarning, kWarningPlace);
    m_picWarning.Draw();
    trace::Mark("animation started");
  }
}

void CZentrelDlg::OnSysCommand(UINT id, LPARAM param) {
  // Windows uses the low four bits of the command for itself, so they are masked off first: 0x0013
  // becomes 0x0010, IDM_ABOUTBOX.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(id, param);
  }
}

void CZentrelDlg::OnPaint() {
  trace::MarkOnce("first paint begins");
  if (IsIconic()) {
    PaintMinimisedIcon(*this, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
  trace::MarkOnce("first paint ends");
}

HCURSOR CZentrelDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CZentrelDlg::OnClose() { CDialog::OnClose(); }

// Ends the modal loop with IDOK, as initialisation does for a machine that needs no check.
void CZentrelDlg::OnBnClickedClose() { CDialog::OnOK(); }
