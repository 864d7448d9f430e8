#pragma once
// Choosing the firmware image and checking it against the identified device.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "run/ProgramState.h"
#include "run/RunView.h"

// The file-open dialog's filter: description, pattern, end of list. The same string
// decides on the chosen name (MatchFileFilter).
inline constexpr const char* kFirmwareFilter = "Quendralovix Firmware|*_Quendralovix_*.bin||";

// Every image for the device carries these 12 bytes somewhere (case as shown).
inline constexpr std::string_view kFirmwareMarker = "Quendralovix";

// The image is read for the content check in pieces of this size, so that a file of
// any size is checked without holding it in memory.
inline constexpr std::size_t kFirmwareReadPieceBytes = std::size_t{64} * 1024;

// Non-zero when the file name matches the filter, ignoring case: the description up to
// the first '|' is dropped, then the pieces between '*' must occur in the name in their
// order (anchored at neither end), ';' separates alternative patterns and "||" ends
// the list. An empty name never matches; an empty filter matches every name.
int MatchFileFilter(std::string fileName, std::string filter);

// The version carried by an image's path: the four characters after the first
// "FIRMWARE_V" of the upper-cased path, a 'P' in the second place standing for the
// point (1P03 is 1.03), read like atof with '.' as decimal point. 0 when the path has
// no "FIRMWARE_V".
double FirmwareVersionFromPath(std::string_view upperPath);

// The version an image's path carries by the downgrade check's rule (the path is
// upper-cased, its directory counts too); nothing when the path has no "FIRMWARE_V".
std::optional<double> FirmwareVersionOfImage(const std::string& path);

// The program's paths are UTF-8, whatever the system's own encoding of file names.
std::filesystem::path FirmwareFilePath(const std::string& path);

// True when the file at path is only accepted with kFirmwareMarker in its content: the
// device's application answered the identification and the path names an image (it
// carries "QUENDRALOVIX", "FIRMWARE_V" and ".BIN", in any case).
bool IsFirmwareContentChecked(const std::string& path);

// Lets the user choose the image and checks it against the identified device; 1 when
// accepted (g_strFirmwarePath then holds its path). An image that needs more blocks
// than the device's flash holds is refused whatever answered. Every refusal is shown
// in a box and leaves "Programming canceled." in the status line.
int SelectFirmwareFile(IRunView& view);
