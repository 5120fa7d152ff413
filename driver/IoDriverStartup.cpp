// The scanner's start-up gate around the loader: a failure ends the program after a message box.
#include <afxwin.h>

#include <cstdlib>

#include "IoDriver.h"

CIoDriver::CIoDriver() {
  if (const wchar_t* message = OpenForAccess()) {
    AfxMessageBox(message);
    std::exit(0);
  }
}
