#include "firmware/Ymodem.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <iterator>

#include "platform/Clock.h"
#include "run/ProgramState.h"
#include "serial/PortOperations.h"

namespace {

constexpr std::uint8_t kFill = 0x1A;  // pads the image's last block

constexpr std::size_t kHeaderBytes = 3;  // start byte, sequence, complement
constexpr std::size_t kSmallBlock = 128;
constexpr std::size_t kLargeBlock = 1024;
constexpr std::size_t kNameBufferBytes = 256;

constexpr int kTries = 10;
// Resends of a block 0 that unexpected replies cause are not tries; this bounds them
// so that a receiver that never accepts the block cannot keep the sender forever.
// A working receiver asks again a handful of times at most.
constexpr int kUnexpectedReplyResends = 100;

constexpr std::uint32_t kHeaderPauseMs = 800;  // after each block 0, before its answer is read

// How long the sender waits for an answer. Each wait is a number of one-byte reads, as
// the bootloader has always been served, and also a span of silence: without that, a
// device that loses power or hangs while its USB adapter stays plugged in would keep
// the sender waiting for hours per try (100,000 reads of 2.5 s for a data block) while
// the window can neither be left nor aborted. A wait that stays silent this long is a
// try like any other silent wait:
struct Wait {
  std::uint32_t attempts;
  std::uint32_t silenceMs;
};
// The bootloader erases its flash after block 0, before it answers: a minute at least.
constexpr Wait kHeaderWait{10'000, 60'000};
// It writes each data block to flash before it acknowledges it, which takes moments;
// ten silent tries of a block, of the EOT or of the closing block end within 100 s.
constexpr Wait kDataBlockWait{100'000, 10'000};
constexpr Wait kHandshakeWait{10'000, 10'000};
// And once nothing at all has come from the receiver for this long, the transfer ends,
// whatever step it is in and however many tries that step has left; a receiver that
// keeps answering, however slowly, is never cut off by it.
constexpr std::uint32_t kMaxSilenceMs = 120'000;

// A receiver refuses a transfer with two CANs in a row; the second follows at once.
constexpr std::uint32_t kSecondCanMs = 1'000;

using BlockBuffer = std::array<std::uint8_t, kHeaderBytes + kLargeBlock>;

// What came back for a frame.
struct Answer {
  enum Kind { kByte, kNothing, kRefused, kReceiverGone } kind;
  std::uint8_t byte = 0;
  bool Is(std::uint8_t expected) const { return kind == kByte && byte == expected; }
  // The step cannot go on, whatever tries it has left.
  bool EndsTheStep() const { return kind == kRefused || kind == kReceiverGone; }
};

enum class StepResult { kDone, kFailed };

// One transfer over a link.
class Transfer {
 public:
  Transfer(IYmodemLink& link, const YmodemProgress& progress)
      : link_(link), progress_(progress), lastHeardMs_(link.NowMs()) {}

  std::uint8_t Send(std::span<const std::uint8_t> image, const char* name) {
    const auto size = static_cast<std::uint32_t>(image.size());
    // Known before anything goes out, so that the device's flash is not overwritten
    // with an image that cannot be completed.
    if (image.size() > UINT32_MAX || YmodemDataBlocks(image.size()) > kYmodemMaxDataBlocks) return kYmodemTooLarge;

    BuildYmodemHeader(name, block_.data(), size);
    if (SendFileHeader() != StepResult::kDone) return kYmodemTriesExhausted;

    const std::uint8_t* next = image.data();
    std::size_t remaining = size;
    std::uint32_t sequence = 1;
    int position = 0;
    while (remaining > 0) {
      // 1024-byte blocks while they fill up; the tail goes in 128-byte blocks so that
      // little of it is padding.
      const std::size_t dataBytes = remaining >= kLargeBlock ? kLargeBlock : kSmallBlock;
      const std::size_t imageBytes = std::min(dataBytes, remaining);
      block_[0] = dataBytes == kLargeBlock ? kStx : kSoh;
      block_[1] = static_cast<std::uint8_t>(sequence & 0xFF);
      block_[2] = static_cast<std::uint8_t>(~block_[1]);
      std::copy_n(next, imageBytes, block_.begin() + kHeaderBytes);
      std::fill_n(block_.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + imageBytes), dataBytes - imageBytes,
                  kFill);

      if (SendDataBlock(dataBytes) != StepResult::kDone) return kYmodemTriesExhausted;

      next += imageBytes;
      remaining -= imageBytes;
      if (remaining == 0) break;
      ++sequence;
      if (progress_) progress_(++position);
    }

    if (SendEndOfFile() != StepResult::kDone) return kYmodemTriesExhausted;
    return SendEndOfBatch();
  }

 private:
  // The bootloader's receiver is fed one byte per write call; a frame is never handed
  // to the line whole.
  void SendBytes(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) link_.Write(data[i]);
  }

  // Before each frame whatever the receiver sent and nobody read is thrown away, so
  // that the answer read after the frame is the answer to it: one stray byte (a
  // receiver's repeated 'C', line noise) would otherwise be taken for the answer to
  // the next frame, and every later answer would belong to the frame before.
  void StartFrame() { link_.DiscardInput(); }

  // A block as it goes out: header and data field, then the CRC of the data field,
  // high byte first.
  void SendBlock(std::size_t dataBytes) {
    StartFrame();
    SendBytes(block_.data(), kHeaderBytes + dataBytes);
    const std::uint16_t crc = ComputeCrc16(dataBytes, block_.data() + kHeaderBytes);
    const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc & 0xFF)};
    SendBytes(crcBytes, sizeof crcBytes);
  }

  void SendEot() {
    StartFrame();
    link_.Write(kEot);
  }

  // Waits for the answer to what was just sent.
  Answer Reply(const Wait& wait) {
    const std::uint64_t now = link_.NowMs();
    const std::uint64_t receiverGoneAt = lastHeardMs_ + kMaxSilenceMs;
    std::uint8_t byte = 0;
    if (ReadReplyByte(link_, &byte, wait.attempts, std::min(now + wait.silenceMs, receiverGoneAt)) != 0) {
      return {link_.NowMs() >= receiverGoneAt ? Answer::kReceiverGone : Answer::kNothing};
    }
    lastHeardMs_ = link_.NowMs();
    if (byte == kCan && link_.Read(kSecondCanMs) == kCan) return {Answer::kRefused};
    return {Answer::kByte, byte};
  }

  // Block 0 with its file name: resent until the receiver acknowledges it and asks for
  // the data with 'C'. Only a silent wait is a try.
  StepResult SendFileHeader() {
    int tries = 0;
    int unexpected = 0;
    for (;;) {
      SendBlock(kSmallBlock);
      link_.Pause(kHeaderPauseMs);
      const Answer reply = Reply(kHeaderWait);
      if (reply.EndsTheStep()) return StepResult::kFailed;
      if (reply.kind == Answer::kNothing) {
        if (++tries >= kTries) return StepResult::kFailed;
        continue;
      }
      if (reply.Is(kAck)) {
        const Answer request = Reply(kHeaderWait);
        if (request.Is(kCrcRequest)) return StepResult::kDone;
        if (request.EndsTheStep()) return StepResult::kFailed;
      }
      if (++unexpected > kUnexpectedReplyResends) return StepResult::kFailed;
    }
  }

  // One data block, sent until acknowledged; any other outcome is a try.
  StepResult SendDataBlock(std::size_t dataBytes) {
    for (int tries = 0; tries < kTries; ++tries) {
      SendBlock(dataBytes);
      const Answer reply = Reply(kDataBlockWait);
      if (reply.Is(kAck)) return StepResult::kDone;
      if (reply.EndsTheStep()) return StepResult::kFailed;
    }
    return StepResult::kFailed;
  }

  StepResult SendEndOfFile() {
    for (int tries = 0; tries < kTries; ++tries) {
      SendEot();
      const Answer reply = Reply(kHandshakeWait);
      if (reply.Is(kAck)) return StepResult::kDone;
      if (reply.EndsTheStep()) return StepResult::kFailed;
    }
    return StepResult::kFailed;
  }

  // The empty block 0 that ends the batch, then one more EOT. The final EOT is not
  // required to be acknowledged unless the closing block had almost used up its tries.
  std::uint8_t SendEndOfBatch() {
    block_.fill(0);
    block_[0] = kSoh;
    block_[2] = 0xFF;
    int tries = 0;
    int unexpected = 0;
    for (;;) {
      SendBlock(kSmallBlock);
      const Answer reply = Reply(kHandshakeWait);
      if (reply.Is(kAck)) break;
      if (reply.EndsTheStep()) return kYmodemTriesExhausted;
      if (reply.kind == Answer::kNothing) {
        if (++tries >= kTries) return kYmodemTriesExhausted;
      } else if (++unexpected > kUnexpectedReplyResends) {
        return kYmodemTriesExhausted;
      }
    }
    SendEot();
    const bool acknowledged = Reply(kHandshakeWait).Is(kAck);
    return !acknowledged && tries == kTries - 1 ? kYmodemTriesExhausted : kYmodemOk;
  }

  IYmodemLink& link_;
  const YmodemProgress& progress_;
  BlockBuffer block_{};
  // When the receiver last said anything.
  std::uint64_t lastHeardMs_;
};

}  // namespace

void SerialPortLink::Write(std::uint8_t byte) {
  if (const auto port = port_()) port->Write(&byte, 1, kWriteTimeoutPerByteMs + kWriteTimeoutConstantMs);
}

std::optional<std::uint8_t> SerialPortLink::Read(std::uint32_t timeoutMs) {
  const auto port = port_();
  if (!port) return std::nullopt;
  return port->ReadByte(timeoutMs);
}

void SerialPortLink::DiscardInput() {
  if (const auto port = port_()) port->Purge(platform::Purge::kInput);
}

void SerialPortLink::Pause(std::uint32_t ms) {
  platform::Sleep(ms);
}

std::uint64_t SerialPortLink::NowMs() {
  return platform::Clock().NowMs();
}

std::uint32_t YmodemDataBlocks(std::uint64_t size) {
  const std::uint64_t tail = size % kLargeBlock;
  return static_cast<std::uint32_t>(size / kLargeBlock + (tail + kSmallBlock - 1) / kSmallBlock);
}

std::uint64_t YmodemBytesInBlocks(std::uint64_t blocks, std::uint64_t size) {
  const std::uint64_t large = std::min(blocks, size / kLargeBlock);
  return std::min(large * kLargeBlock + (blocks - large) * kSmallBlock, size);
}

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

int ReadReplyByte(IYmodemLink& link, std::uint8_t* reply, std::uint32_t attempts, std::uint64_t giveUpAtMs) {
  for (std::uint32_t attempt = 0; attempt < attempts && link.NowMs() < giveUpAtMs; ++attempt) {
    const std::optional<std::uint8_t> byte = link.Read(kReadTimeoutMs);
    // A 00 is never an answer of the receiver.
    if (byte && *byte != 0) {
      *reply = *byte;
      return 0;
    }
  }
  return -1;
}

std::uint8_t SendYmodemImage(IYmodemLink& link, std::span<const std::uint8_t> image, std::string_view name,
                             const YmodemProgress& progress) {
  std::array<char, kNameBufferBytes> nameBuffer{};
  std::copy_n(name.begin(), std::min(name.size(), nameBuffer.size() - 1), nameBuffer.begin());
  return Transfer(link, progress).Send(image, nameBuffer.data());
}

std::uint8_t SendYmodem(IRunView& view, const char* name, std::uint32_t size) {
  constexpr std::uint32_t kProgressSettleMs = 1;
  view.ShowProgress(static_cast<int>((size / kLargeBlock) & 0xFFFF));
  platform::Sleep(kProgressSettleMs);
  SerialPortLink link([] { return g_hComPort.Get(); });
  return SendYmodemImage(link, {g_pFirmwareImage, size}, name, [&view](int position) { view.SetProgress(position); });
}
