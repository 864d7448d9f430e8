#pragma once
// Choosing the firmware image and checking it against the identified device.

#include <cstdint>
#include <string>

#include "platform/Window.h"

// The file-open dialog's filter: description, pattern, end of list.
inline constexpr const char* kFirmwareFilter = "Quendralovix Firmware|*_Quendralovix_*.bin||";

// Name (without directory) of the last chosen file that matched the filter.
extern std::string g_strFirmwareFileName;
// Full path of the accepted firmware file.
extern std::string g_strFirmwarePath;

// Non-zero when the file name matches the filter (patterns between '|', alternatives
// separated by ';', '*' as wildcard, ignoring case, anchored at neither end).
int MatchFileFilter(std::string fileName, std::string filter);

// Lets the user choose the image and checks it; 1 when accepted.
int SelectFirmwareFile(CWnd* dlg);
