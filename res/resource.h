/*
 * Gives the numbers by which dialogs, controls, the icon and texts are looked up.
 */
#pragma once
// Resource and control IDs of the program.

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_KORVANE_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 129;

inline constexpr int IDM_ABOUTBOX = 0x0010;

// Shared by the icon and both texts of the About box, so it cannot single out one control.
inline constexpr int IDC_STATIC = -1;
inline constexpr int IDC_COMPORT = 1001;
inline constexpr int IDC_START = 1004;
inline constexpr int IDC_PROGRESS = 1005;
inline constexpr int IDC_STATUS = 1006;
inline constexpr int IDC_GROUP_PORT = 1008;
inline constexpr int IDC_GROUP_PROGRAMMING = 1009;
inline constexpr int IDC_STATUS_LABEL = 1010;
