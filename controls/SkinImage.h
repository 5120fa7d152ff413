#pragma once
// Loads a skin image from a .bmp file as a DIB section of its own size (LoadImageW with
// LR_LOADFROMFILE | LR_CREATEDIBSECTION), after making sure the file is a whole bitmap: the
// system's loader reads past the end of a file cut short. A relative path is relative to the
// current directory.
//
// Example: CBitmap normal; if (!LoadSkinImage(normal, L"image\\CloseButton_default.bmp")) ...
#include "afxwin.h"

// FALSE, with image left empty, when the file is missing, unreadable, cut short or no bitmap.
BOOL LoadSkinImage(CBitmap& image, const wchar_t* path);
