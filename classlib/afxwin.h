#pragma once
// Everything a program built on our class-library layer includes.
#include <windows.h>
#include <commctrl.h>

#include "App.h"
#include "Controls.h"
#include "Dc.h"
#include "Dialog.h"
#include "Gdi.h"
#include "String.h"
#include "Types.h"
#include "Wnd.h"
