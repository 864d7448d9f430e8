#pragma once
// The application firmware's command interface and the identification of the device
// on the open port.

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/Window.h"

// Commands of the application firmware, framed by carriage returns.
inline constexpr std::string_view kCmdReturn = "\r";
inline constexpr std::string_view kCmdVersion = "\r?version\r";
inline constexpr std::string_view kCmdBootloader = "\r!bootloader\r";

// What answered: 1 application firmware, 0 bootloader, 2 nothing recognised.
extern std::int32_t g_nDeviceType;
// 2 device runs its application firmware, 1 it is in its bootloader, 0 never identified.
extern std::atomic<std::uint8_t> g_nProgramMode;
// Firmware version from the last reply.
extern double g_dDeviceVersion;

// Asks the device on the open port who it is; 1 when recognised. Shows the connection
// message or the not-found error in a box owned by dlg.
int IdentifyDevice(CWnd* dlg);
