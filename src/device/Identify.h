#pragma once
// The application firmware's command interface and the identification of the device
// on the open port.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/ProgramState.h"
#include "run/RunView.h"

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

// Asks the device on the open port who it is; 1 when recognised. Sets g_nDeviceType,
// g_nProgramMode and g_dDeviceVersion, and shows the connection message or the
// not-found error. The port stays open whatever the outcome.
int IdentifyDevice(IRunView& view);

// What a version reply says.
struct VersionReply {
  std::int32_t type = kTypeNone;  // the firmware that answered (kType*)
  double version = 0.0;           // VersionFromReply of the reply, whatever answered
};

// The reply rule: a reply of fewer than five characters (up to its first NUL) is none;
// one with "Quendralovix" is the application's, else one with "Invalid Number" the
// bootloader's.
VersionReply ReadVersionReply(std::string_view reply);

// The identification's exchange on the open port, without a word to the user: the lone
// CR, then up to `attempts` version requests (purge, 10 ms, "\r?version\r", 100 ms, the
// reply read until 2500 ms without a byte, at most 63 bytes) until a reply is
// recognised. The reply rule applied to the last reply read; nothing recognised when
// the port is closed.
VersionReply AskVersion(int attempts);

// The firmware version in a version reply (the text up to its first NUL): the fourth
// white-space word, cut at its first comma, read as a number with '.' as decimal
// point whatever the locale. 0.0 when the reply has fewer than four words or a word of
// 16 or more characters among its first four, or when the word is no number.
double VersionFromReply(std::string_view reply);
