#pragma once
// The upload step of a programming run: menu choice "1", the image read into memory,
// the wait for the receiver and the YMODEM transfer.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Window.h"

// Reads up to maxCount bytes until a read comes back empty; stores a terminating zero
// after them (buffer must hold maxCount + 1). Returns the count; 0 at once when the
// port is closed.
std::size_t ReadComText(char* buffer, std::size_t maxCount);

// 1 when the image was acknowledged to its end, 0 otherwise. Shows nothing.
int UploadFirmwareImage(CWnd* dlg, std::string path, std::string fileName);
