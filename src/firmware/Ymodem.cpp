// Stub: replaced by the YMODEM sender.
#include "firmware/Ymodem.h"

std::uint8_t* g_pFirmwareImage = nullptr;

std::uint16_t ComputeCrc16(std::size_t length, const std::uint8_t* data) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}
void BuildYmodemHeader(const char*, std::uint8_t*, std::uint32_t) {}
int ReadReplyByte(std::uint8_t*, std::uint32_t) { return -1; }
std::uint8_t SendYmodem(CWnd*, const char*, std::uint32_t) { return kYmodemTriesExhausted; }
