/*
 * Builds the About box from the dialog template IDD_ABOUTBOX.
 */
#include "ui/AboutDlg.h"

#include "resource.h"

CAboutDlg::CAboutDlg() : CDialogEx(IDD_ABOUTBOX) {}
