#pragma once
// The host's end of the simulated device's line as a plain descriptor, the way sz wants
// its stdin and stdout, and the bootloader's start of a download on it.

#include <chrono>
#include <string>

namespace peers {

// The terminal in raw mode with the device's line settings: 230400 baud, 8N2, no flow
// control. Blocking, as sz expects its stdin and stdout to be; -1 on failure.
int OpenRawTerminal(const std::string& path);

// Chooses "1" in the bootloader's menu and takes what the device says up to the
// receiver's first 'C'. False when no 'C' came within `timeout`.
bool StartReceiver(int fd, std::chrono::milliseconds timeout);

}  // namespace peers
