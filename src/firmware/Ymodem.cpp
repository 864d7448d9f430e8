// Stub: replaced by the YMODEM sender.
#include "firmware/Ymodem.h"

std::uint8_t* g_pFirmwareImage = nullptr;

std::uint16_t ComputeCrc16(std::size_t, const std::uint8_t*) { return 0; }
void BuildYmodemHeader(const char*, std::uint8_t*, std::uint32_t) {}
int ReadReplyByte(std::uint8_t*, std::uint32_t) { return -1; }
std::uint8_t SendYmodem(CWnd*, const char*, std::uint32_t) { return kYmodemTriesExhausted; }
