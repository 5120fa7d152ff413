/*
 * Dialog template id that CEmptyDlg passes to its CDialog base.
 */
#pragma once
#define IDD_EMPTY_DIALOG 102
