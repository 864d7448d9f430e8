#pragma once
// The upload step of a programming run: menu choice "1", the image read into memory,
// the wait for the receiver and the YMODEM transfer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "run/RunView.h"

// The name carried in block 0 holds at most this many bytes; a longer file name is
// cut to its first 63.
inline constexpr std::size_t kUploadNameMax = 63;

// Sends the bootloader's menu choice "1" twice, reads the image file at path into
// g_pFirmwareImage and sends it as fileName with SendYmodem, moving the view's progress
// bar. 1 when the image was acknowledged to its end, 0 otherwise (no answer from the
// bootloader, a file that cannot be read whole, a failed transfer). Shows nothing else;
// the port stays open; g_pFirmwareImage is null again on return.
int UploadFirmwareImage(IRunView& view, std::string path, std::string fileName);
