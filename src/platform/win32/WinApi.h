#pragma once
// The Win32 API for the program's own Windows code, and only for it: <windows.h> with
// the user interface's headers, and without the macros whose names the window layer
// (namespace afx) uses for values and operations of its own. The same values are there
// as afx::IDOK, afx::MB_ICONERROR and so on; the system's functions are called by their
// W names (MessageBoxW, SetDlgItemTextW); the build defines UNICODE for every Windows
// source, so that no A function is reached by its plain name.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>
// windows.h first: the others build on it.
#include <commctrl.h>
#include <commdlg.h>

// Values that the window layer names in namespace afx.
#undef TRUE
#undef FALSE
#undef IDOK
#undef IDCANCEL
#undef MB_OK
#undef MB_ICONERROR
#undef MB_ICONINFORMATION
#undef SW_HIDE
#undef SW_SHOWNORMAL
#undef SW_SHOW
#undef BN_CLICKED
#undef CBN_SELENDOK
#undef CB_ERR
#undef THREAD_PRIORITY_NORMAL
#undef CREATE_SUSPENDED

// Operations that the window layer's classes carry as members.
#undef MessageBox
#undef SetDlgItemText
#undef GetDlgItemText
#undef DrawIcon
#undef LoadString
#undef GetWindowText
#undef SetWindowText
#undef GetClassName
#undef CreateWindow
