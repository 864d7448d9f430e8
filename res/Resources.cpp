/*
 * Keeps the dialogs, one menu text, the icon and the version data as constants of the program and
 * hands them out by ID. Both entry points pass FindDialog to the platform, and the Qt one passes
 * IconXpm as well. Dialogs, icon and version come back as pointers or references to these
 * constants, so callers own nothing and free nothing.
 */
#include "Resources.h"

#include "resource.h"

namespace res {
namespace {

#include "korvane.xpm"

using platform::ControlKind;

// Used by the About box and by the version record, so both change together here.
constexpr std::string_view kLegalNotice = "Copyright (C) 2026 Quendralovix Devices";
using namespace platform;  // style flags

// Common to both dialogs; the main dialog adds the minimize box and the application-window flag to
// it.
constexpr unsigned kDialogStyle = kDlgCaption | kDlgSysMenu | kDlgModalFrame;

const DialogTemplate kAboutBox{
    IDD_ABOUTBOX,
    209,
    63,
    "Quendralovix Korvane Info",
    "MS Shell Dlg",
    8,
    kDialogStyle,
    {
        {IDC_STATIC, ControlKind::kStaticIcon, 13, 14, 20, 20, kVisible, "", IDR_MAINFRAME},
        {IDC_STATIC, ControlKind::kStaticText, 42, 14, 155, 8, kVisible | kNoPrefix | kGroup,
         "Quendralovix Korvane, Version 1.00"},
        {IDC_STATIC, ControlKind::kStaticText, 42, 26, 114, 8, kVisible | kGroup, kLegalNotice},
        {1, ControlKind::kDefPushButton, 155, 42, 50, 14, kVisible | kGroup | kTabStop, "OK"},
    }};

// The template carries the German texts; the window replaces them at start with the
// texts of the user's language.
const DialogTemplate kMainDialog{
    IDD_KORVANE_DIALOG,
    301,
    160,
    "Quendralovix Korvane",
    "MS Shell Dlg",
    8,
    kDialogStyle | kDlgMinimizeBox | kDlgAppWindow,
    {
        {1, ControlKind::kDefPushButton, 24, 114, 50, 14, kVisible | kTabStop, "Ende"},
        // The field scrolls: a remote port's name is longer than the field is wide.
        {IDC_COMPORT, ControlKind::kComboDropDown, 25, 34, 71, 86, kVisible | kTabStop | kVScroll | kAutoHScroll, ""},
        {IDC_GROUP_PORT, ControlKind::kGroupBox, 12, 18, 275, 36, kVisible, "1. Schnittstelle wählen: COM"},
        {IDC_START, ControlKind::kPushButton, 24, 90, 50, 18, kVisible | kDisabled | kTabStop, "START"},
        {IDC_PROGRESS, ControlKind::kProgressBar, 84, 93, 197, 12, kSmooth, ""},
        {IDC_STATUS, ControlKind::kStaticText, 112, 117, 171, 9, kVisible | kGroup,
         "Quendralovix einschalten, Schnittstelle wählen."},
        {IDC_GROUP_PROGRAMMING, ControlKind::kGroupBox, 12, 72, 275, 75, kVisible,
         "2. Firmware-Programmierung starten"},
        {IDC_STATUS_LABEL, ControlKind::kStaticText, 84, 117, 26, 9, kVisible | kGroup, "Status:"},
    }};

// The 1.00 is also written out in the About box text, so a new version has to be entered there, in
// fileVersion and in displayVersion.
const VersionRecord kVersion{
    "1.0.0.0",
    "1.00",
    "Quendralovix Firmware Programming",
    "Quendralovix Korvane",
    "Quendralovix Korvane",
    "Quendralovix-Korvane.exe",
    "Quendralovix Devices",
    kLegalNotice,
};

}  // namespace

const DialogTemplate* FindDialog(int id) {
  switch (id) {
    case IDD_ABOUTBOX: return &kAboutBox;
    case IDD_KORVANE_DIALOG: return &kMainDialog;
    default: return nullptr;
  }
}

std::string LoadString(int id) {
  // In a Windows menu text the ampersand marks the next letter as the keyboard mnemonic, here the
  // I. The text does not depend on g_nLanguage.
  if (id == IDS_ABOUTBOX) return "&Info über Korvane...";
  return {};
}

const char* const* IconXpm(int id) {
  return id == IDR_MAINFRAME ? korvane_xpm : nullptr;
}

const VersionRecord& Version() {
  return kVersion;
}

}  // namespace res
