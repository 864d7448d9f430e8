#include "firmware/Ymodem.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>

#include "platform/Clock.h"
#include "resource.h"
#include "serial/ComPort.h"

std::uint8_t* g_pFirmwareImage = nullptr;

namespace {

constexpr std::uint8_t kFill = 0x1A;  // pads the image's last block

constexpr std::size_t kHeaderBytes = 3;  // start byte, sequence, complement
constexpr std::size_t kSmallBlock = 128;
constexpr std::size_t kLargeBlock = 1024;

// Attempts of one ReadReplyByte, each one port read time-out long at most.
constexpr std::uint32_t kHandshakeAttempts = 10'000;
// The bootloader erases and writes flash before it acknowledges a data block.
constexpr std::uint32_t kDataBlockAttempts = 100'000;
constexpr int kTries = 10;
// Resends of a block 0 that unexpected replies cause are not tries; this bounds them
// so that a receiver that never accepts the block cannot keep the sender forever.
// A working receiver asks again a handful of times at most.
constexpr int kUnexpectedReplyResends = 100;

constexpr std::uint32_t kHeaderPauseMs = 800;  // after each block 0, before its answer is read
constexpr std::uint32_t kProgressSettleMs = 1;

// The bootloader's flash holds 492 blocks of 1024 bytes.
constexpr std::uint32_t kMaxDataBlocks = 492;

using BlockBuffer = std::array<std::uint8_t, kHeaderBytes + kLargeBlock>;

// The bootloader's receiver is fed one byte per write call; a frame is never handed
// to the port whole.
void SendBytes(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) WriteComBytes(&data[i], 1);
}

// A block as it goes out: header and data field, then the CRC of the data field,
// high byte first.
void SendBlock(const BlockBuffer& block, std::size_t dataBytes) {
  SendBytes(block.data(), kHeaderBytes + dataBytes);
  const std::uint16_t crc = ComputeCrc16(dataBytes, block.data() + kHeaderBytes);
  const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc & 0xFF)};
  SendBytes(crcBytes, sizeof crcBytes);
}

void SendEot() {
  SendBytes(&kEot, 1);
}

enum class StepResult { kDone, kTriesUsedUp };

// Block 0 with its file name: resent until the receiver acknowledges it and asks for
// the data with 'C'. Only a silent wait is a try.
StepResult SendFileHeader(const BlockBuffer& block) {
  int tries = 0;
  int unexpected = 0;
  for (;;) {
    SendBlock(block, kSmallBlock);
    platform::Sleep(kHeaderPauseMs);
    std::uint8_t reply = 0;
    if (ReadReplyByte(&reply, kHandshakeAttempts) != 0) {
      if (++tries >= kTries) return StepResult::kTriesUsedUp;
      continue;
    }
    std::uint8_t request = 0;
    if (reply == kAck && ReadReplyByte(&request, kHandshakeAttempts) == 0 && request == kCrcRequest) {
      return StepResult::kDone;
    }
    if (++unexpected > kUnexpectedReplyResends) return StepResult::kTriesUsedUp;
  }
}

// One data block, sent until acknowledged; any other outcome is a try.
StepResult SendDataBlock(const BlockBuffer& block, std::size_t dataBytes) {
  for (int tries = 0; tries < kTries; ++tries) {
    SendBlock(block, dataBytes);
    std::uint8_t reply = 0;
    if (ReadReplyByte(&reply, kDataBlockAttempts) == 0 && reply == kAck) return StepResult::kDone;
  }
  return StepResult::kTriesUsedUp;
}

StepResult SendEndOfFile() {
  for (int tries = 0; tries < kTries; ++tries) {
    SendEot();
    std::uint8_t reply = 0;
    if (ReadReplyByte(&reply, kHandshakeAttempts) == 0 && reply == kAck) return StepResult::kDone;
  }
  return StepResult::kTriesUsedUp;
}

// The empty block 0 that ends the batch, then one more EOT. The final EOT is not
// required to be acknowledged unless the closing block had almost used up its tries.
std::uint8_t SendEndOfBatch(BlockBuffer& block) {
  block.fill(0);
  block[0] = kSoh;
  block[2] = 0xFF;
  int tries = 0;
  int unexpected = 0;
  for (;;) {
    SendBlock(block, kSmallBlock);
    std::uint8_t reply = 0;
    if (ReadReplyByte(&reply, kHandshakeAttempts) != 0) {
      if (++tries >= kTries) return kYmodemTriesExhausted;
    } else if (reply == kAck) {
      break;
    } else if (++unexpected > kUnexpectedReplyResends) {
      return kYmodemTriesExhausted;
    }
  }
  SendEot();
  std::uint8_t reply = 0;
  const bool acknowledged = ReadReplyByte(&reply, kHandshakeAttempts) == 0 && reply == kAck;
  return !acknowledged && tries == kTries - 1 ? kYmodemTriesExhausted : kYmodemOk;
}

void SetProgress(CWnd* dlg, int position) {
  if (dlg == nullptr) return;
  dlg->ProgressSetPos(IDC_PROGRESS, position);
  dlg->UpdateWindow();
}

void ShowProgressBar(CWnd* dlg, std::uint32_t size) {
  if (dlg != nullptr) {
    dlg->ProgressSetRange(IDC_PROGRESS, 0, static_cast<int>((size / kLargeBlock) & 0xFFFF));
    dlg->ProgressSetPos(IDC_PROGRESS, 0);
    dlg->ShowDlgItem(IDC_PROGRESS, SW_SHOW);
    dlg->EnableDlgItem(IDC_PROGRESS, TRUE);
    dlg->UpdateWindow();
  }
  platform::Sleep(kProgressSettleMs);
}

}  // namespace

std::uint16_t ComputeCrc16(std::size_t length, const std::uint8_t* data) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc =
          (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

void BuildYmodemHeader(const char* name, std::uint8_t* block, std::uint32_t size) {
  block[0] = kSoh;
  block[1] = 0x00;
  block[2] = 0xFF;
  std::uint8_t* field = block + kHeaderBytes;
  std::memset(field, 0, kSmallBlock);

  char digits[10];  // every 32-bit size fits
  const char* digitsEnd = std::to_chars(std::begin(digits), std::end(digits), size).ptr;
  const auto digitCount = static_cast<std::size_t>(digitsEnd - digits);

  // The upload keeps names far shorter; a longer one is cut so that it, its NUL and
  // the size digits stay inside the block.
  const char* nameEnd = std::find(name, name + (kSmallBlock - 1 - digitCount), '\0');
  const auto nameLength = static_cast<std::size_t>(nameEnd - name);
  std::memcpy(field, name, nameLength);
  std::memcpy(field + nameLength + 1, digits, digitCount);
}

int ReadReplyByte(std::uint8_t* reply, std::uint32_t attempts) {
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    if (!IsComPortOpen()) continue;
    const std::optional<std::uint8_t> byte = ReadComByte();
    // A 00 is never an answer of the receiver.
    if (byte && *byte != 0) {
      *reply = *byte;
      return 0;
    }
  }
  return -1;
}

std::uint8_t SendYmodem(CWnd* dlg, const char* name, std::uint32_t size) {
  ShowProgressBar(dlg, size);

  BlockBuffer block{};
  BuildYmodemHeader(name, block.data(), size);
  if (SendFileHeader(block) != StepResult::kDone) return kYmodemTriesExhausted;

  const std::uint8_t* next = g_pFirmwareImage;
  std::size_t remaining = size;
  std::uint32_t sequence = 1;
  int position = 0;
  while (remaining > 0) {
    // 1024-byte blocks while they fill up; the tail goes in 128-byte blocks so that
    // little of it is padding.
    const std::size_t dataBytes = remaining >= kLargeBlock ? kLargeBlock : kSmallBlock;
    const std::size_t imageBytes = std::min(dataBytes, remaining);
    block[0] = dataBytes == kLargeBlock ? kStx : kSoh;
    block[1] = static_cast<std::uint8_t>(sequence & 0xFF);
    block[2] = static_cast<std::uint8_t>(~block[1]);
    std::copy_n(next, imageBytes, block.begin() + kHeaderBytes);
    std::fill_n(block.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + imageBytes), dataBytes - imageBytes, kFill);

    if (SendDataBlock(block, dataBytes) != StepResult::kDone) return kYmodemTriesExhausted;

    next += imageBytes;
    remaining -= imageBytes;
    if (remaining == 0) break;
    if (sequence == kMaxDataBlocks) return kYmodemTooLarge;
    ++sequence;
    SetProgress(dlg, ++position);
  }

  if (SendEndOfFile() != StepResult::kDone) return kYmodemTriesExhausted;
  return SendEndOfBatch(block);
}
