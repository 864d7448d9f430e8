#pragma once
// The one place where the noise ladder meets the program: a whole upload step on the
// program's real serial port layer, and a way to take the port away under it.

#include <cstdint>
#include <span>
#include <string>

class ILineTrace;

namespace ladder {

// Opens portPath with the program's termios port and the device's line settings, runs
// the upload step of the file at imagePath under fileName (the bootloader is expected
// at its menu) and closes the port. True when the upload reported success. Throws when
// the port cannot be opened. With a trace, the port's every operation and the sender's
// decisions go into it, as korvane-cli --log records them.
bool RunUpload(const std::string& portPath, const std::string& imagePath, const std::string& fileName,
               ILineTrace* trace = nullptr);

// The data transfer alone: opens portPath as RunUpload does, with a receiver already
// asking for the image, and sends image as file fileName with the program's YMODEM
// sender. True when the sender reported success. Throws when the port cannot be opened.
bool RunDataTransfer(const std::string& portPath, std::span<const std::uint8_t> image, const std::string& fileName,
                     ILineTrace* trace = nullptr);

// From another thread while RunUpload or RunDataTransfer runs: closes the port, so that every later wait
// of the upload ends at once. Does nothing when no port is open.
void AbandonUpload();

}  // namespace ladder
