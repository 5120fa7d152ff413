#pragma once
// Dialog templates and control ids of the skin tests.

// The skinned dialog's own template (its constructor asks for 102): a static, a trackbar, a
// push button and a check box on a borderless popup.
#define IDD_SKIN 102
#define IDC_STATIC_TEXT 1001
#define IDC_TRACKBAR 1002
#define IDC_PUSH 1003
#define IDC_CHECK 1004
// Bare borderless popup, hidden, no controls: for outline tables.
#define IDD_BARE 103
// The same with a one-pixel border.
#define IDD_BORDERED 104

// Skin buttons: one of each kind, a radio group with a static in it, a button with text.
#define IDD_BUTTONS 300
#define IDC_BTN_PUSH 301
#define IDC_BTN_CHECK 302
#define IDC_BTN_RADIO1 303
#define IDC_BTN_RADIO2 304
#define IDC_BTN_RADIO3 305
#define IDC_BTN_GROUP_STATIC 306
#define IDC_BTN_TEXT 307

// Colour labels on a skinned dialog.
#define IDD_LABELS 400
#define IDC_LBL_PLAIN 401
#define IDC_LBL_CENTERIMAGE 402
#define IDC_LBL_NOWRAP 403
#define IDC_LBL_NOTIFY 404
#define IDC_LBL_SILENT 405
#define IDC_LBL_OPAQUE 406

// A skinned dialog with one label and one skin button: for ownership rounds.
#define IDD_ALL 500
#define IDC_ALL_LABEL 501
#define IDC_ALL_BUTTON 502
