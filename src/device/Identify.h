#pragma once
// The application firmware's command interface and the identification of the device
// on the open port.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Window.h"

// Commands of the application firmware, framed by carriage returns.
inline constexpr std::string_view kCmdReturn = "\r";
inline constexpr std::string_view kCmdVersion = "\r?version\r";
inline constexpr std::string_view kCmdBootloader = "\r!bootloader\r";

// The application names the device family in its version reply; the bootloader does
// not know the command and answers with this complaint.
inline constexpr std::string_view kApplicationSign = "Quendralovix";
inline constexpr std::string_view kBootloaderSign = "Invalid Number";

// Identification reads at most this much of a version reply; the rest is purged
// before the next command.
inline constexpr std::size_t kVersionReplyMax = 63;

// What answered: 1 application firmware, 0 bootloader, 2 nothing recognised.
extern std::int32_t g_nDeviceType;
inline constexpr std::int32_t kTypeBootloader = 0;
inline constexpr std::int32_t kTypeApplication = 1;
inline constexpr std::int32_t kTypeNone = 2;

// 2 device runs its application firmware, 1 it is in its bootloader, 0 never identified.
extern std::atomic<std::uint8_t> g_nProgramMode;
inline constexpr std::uint8_t kModeBootloader = 1;
inline constexpr std::uint8_t kModeApplication = 2;
// Firmware version from the last reply.
extern double g_dDeviceVersion;

// Asks the device on the open port who it is; 1 when recognised. Shows the connection
// message or the not-found error in a box owned by dlg (the main window, never null).
// The port stays open whatever the outcome.
int IdentifyDevice(CWnd* dlg);

// The firmware version in a version reply (the text up to its first NUL): the fourth
// white-space word, cut at its first comma, read as a number with '.' as decimal
// point whatever the locale. 0.0 when the reply has fewer than four words or a word of
// 16 or more characters among its first four, or when the word is no number.
double VersionFromReply(std::string_view reply);
