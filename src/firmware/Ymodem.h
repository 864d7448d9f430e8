#pragma once
// The YMODEM sender (CRC-16, 128- and 1024-byte blocks) that delivers the image to the
// bootloader's receiver.

#include <cstddef>
#include <cstdint>

#include "platform/Window.h"

// The protocol's control bytes.
inline constexpr std::uint8_t kSoh = 0x01;  // block with 128 data bytes
inline constexpr std::uint8_t kStx = 0x02;  // block with 1024 data bytes
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kCrcRequest = 'C';  // the receiver asks for blocks with a CRC-16

// The image in memory during an upload.
extern std::uint8_t* g_pFirmwareImage;

// Results of SendYmodem.
inline constexpr std::uint8_t kYmodemOk = 0;
inline constexpr std::uint8_t kYmodemTriesExhausted = 10;
inline constexpr std::uint8_t kYmodemTooLarge = 255;

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final inversion.
std::uint16_t ComputeCrc16(std::size_t length, const std::uint8_t* data);

// Fills the 131 bytes of block 0 (SOH, 00, FF, name, NUL, decimal size, zero fill)
// before its CRC. A name too long to leave room for its NUL and the size is cut.
void BuildYmodemHeader(const char* name, std::uint8_t* block, std::uint32_t size);

// Up to attempts one-byte reads while the port is open; a 00 byte counts as nothing,
// and an attempt on a closed port takes no time. 0 with the byte stored when one
// arrived, -1 when none did.
int ReadReplyByte(std::uint8_t* reply, std::uint32_t attempts);

// Sends g_pFirmwareImage (size bytes) as file `name`, moving the progress bar of dlg:
// block 0, the data blocks, EOT, the closing block 0 and a last EOT.
// kYmodemOk; kYmodemTriesExhausted when a step used up its tries, or at the 101st
// unexpected reply to block 0 or to the closing block 0 (they resend the block
// without counting a try); kYmodemTooLarge when the image needs more than 492 data
// blocks.
std::uint8_t SendYmodem(CWnd* dlg, const char* name, std::uint32_t size);
