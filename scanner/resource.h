#pragma once
// Resource and control identifiers of the scanner.
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_CORVANA_DIALOG 102
#define IDR_MAINFRAME 128
#define IDB_PORT1 129  // ports 1 to 6: 129 to 134
#define IDR_WARNING_GIF 135
#define IDM_ABOUTBOX 0x0010

#define IDC_SATA1 1000  // port lines 1 to 6: 1000 to 1005
#define IDC_RESULT 1006
#define IDC_PORT1 1007  // port pictures 1 to 6: 1007 to 1012
#define IDC_WARNING 1013
#define IDC_CLOSE 1014
