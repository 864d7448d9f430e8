#pragma once
// The few framework types and constant values the window code is written in, with
// the values Windows gives them. They live in namespace afx, not in the global one,
// where <windows.h>, X11 and GLib define names of their own.

#include <cstdint>

namespace afx {

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// Dialog results and standard command IDs.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Message box types.
inline constexpr UINT MB_OK = 0x00;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONINFORMATION = 0x40;

// Show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

// Control notifications carried with a command.
inline constexpr int BN_CLICKED = 0;
inline constexpr int CBN_SELENDOK = 9;

// Combo box "no item".
inline constexpr int CB_ERR = -1;

// Thread creation.
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr DWORD CREATE_SUSPENDED = 0x4;

// An icon, or the cursor shown while a minimised window is dragged, is named by its
// resource ID; 0 is none.
using HICON = int;
using HCURSOR = int;

}  // namespace afx
