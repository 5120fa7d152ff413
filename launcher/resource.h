#pragma once
// Resource identifiers of the launcher.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_PELLORY_DIALOG 102
#define IDR_MAINFRAME 128
#define IDM_ABOUTBOX 0x0010
