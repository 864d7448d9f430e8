#include "firmware/Ymodem.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "run/SilentDevice.h"

namespace {

constexpr std::uint8_t kFill = 0x1A;  // pads the image's last block

constexpr std::size_t kHeaderBytes = 3;  // start byte, sequence, complement
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kSmallBlock = 128;
constexpr std::size_t kLargeBlock = 1024;
constexpr std::size_t kNameBufferBytes = 256;

constexpr int kTries = 10;
// Block 0 and the closing block 0 are sent again without counting a try when the
// receiver asks for them again; this bounds those resends, so that a receiver that
// never accepts the block cannot keep the sender forever. A working receiver asks
// again a handful of times at most.
constexpr int kRequestedResends = 100;

constexpr std::uint32_t kHeaderPauseMs = 800;  // after each block 0, before its answer is read

// How long the sender waits for an answer: a number of one-byte reads, as the
// bootloader has always been served, and a span that ends the wait however many reads
// are left (the device's silence must not keep a run for hours). Bytes that are no
// answer use up the wait like silence does.
struct Wait {
  std::uint32_t attempts;
  std::uint32_t spanMs;
};
constexpr Wait kHeaderWait{10'000, silent_device::kLongestWaitMs};
constexpr Wait kDataBlockWait{100'000, silent_device::kBlockWaitMs};
constexpr Wait kHandshakeWait{10'000, silent_device::kBlockWaitMs};

// What the receiver said about a frame.
enum class Heard {
  kAck,
  kNak,
  kCrcRequest,
  kCan,           // one CAN, and nothing after it within a second
  kOther,         // a byte that means nothing to the sender
  kRefusal,       // CAN CAN
  kNoAnswer,      // the wait ended without an answer to the frame
  kReceiverGone,  // nothing has answered a frame for two minutes
};

Heard Meaning(std::uint8_t byte) {
  switch (byte) {
    case kAck: return Heard::kAck;
    case kNak: return Heard::kNak;
    case kCrcRequest: return Heard::kCrcRequest;
    case kCan: return Heard::kCan;
    default: return Heard::kOther;
  }
}

// The answers that mean something after a frame; every other byte is passed over.
struct Answers {
  bool ack = false;
  bool nak = false;
  bool can = false;
  // 'C' asks for the data after block 0: taken at once.
  bool dataRequest = false;
  // 'C' asks for block 0 again, or the closing block 0: taken when nothing that answers
  // the block follows it within a moment. A 'C' that the receiver sent before the block
  // reached it crosses the block on the line, and the receiver's answer to the block
  // comes right behind it.
  bool repeatRequest = false;
  // Once the wait has passed over noise, an ACK is taken only when no byte that a
  // receiver never sends behind one has come right behind it. Noise inserted ahead of
  // the receiver's answer can hold an 06 of its own, with the real answer (a NAK, say)
  // behind it; taken for an ACK, it makes the sender go on to the next block, which the
  // receiver refuses for good because it still waits for this one. A block sent again
  // on a doubt costs nothing: a receiver that has it already acknowledges it again.
  bool ackEndsTheNoise = false;
};
// Block 0: taken (ACK, then 'C' for the data) or not (NAK, or a 'C' alone).
constexpr Answers kHeaderAnswers{.ack = true, .nak = true, .repeatRequest = true};
constexpr Answers kDataRequestAnswers{.nak = true, .dataRequest = true};
// A data block and the EOT.
constexpr Answers kFrameAnswers{.ack = true, .nak = true, .can = true, .ackEndsTheNoise = true};
// The closing block 0: a receiver that did not get it asks for block 0 again with 'C'.
constexpr Answers kClosingAnswers{.ack = true, .nak = true, .can = true, .repeatRequest = true};

// A byte that completes an answer (the second CAN of a refusal, the ACK behind a 'C'
// that crossed the block) follows it at once.
constexpr std::uint32_t kFollowingByteMs = 1'000;
// Bytes already there that are looked at behind an answer, at most: a frame's worth.
// A receiver that floods the line faster than the bytes are read cannot hold the sender.
constexpr int kBytesLookedBehind = 1'029;

std::string ByteName(std::uint8_t byte) {
  switch (byte) {
    case kAck: return "ACK";
    case kNak: return "NAK";
    case kCan: return "CAN";
    case kCrcRequest: return "'C'";
    default: break;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  return hex;
}

std::string HeardName(Heard heard) {
  switch (heard) {
    case Heard::kAck: return "ACK";
    case Heard::kNak: return "NAK";
    case Heard::kCrcRequest: return "'C'";
    case Heard::kCan: return "a lone CAN";
    case Heard::kOther: return "another byte";
    case Heard::kRefusal: return "CAN CAN";
    case Heard::kNoAnswer: return "no answer";
    case Heard::kReceiverGone: return "nothing for two minutes";
  }
  return "?";
}

enum class StepResult { kDone, kFailed };

// The frames of a transfer, as the notes name them.
enum class FrameKind { kHeader, kData, kEot, kClosing, kFinalEot };

// One transfer over a link.
class Transfer {
 public:
  Transfer(IYmodemLink& link, const YmodemProgress& progress)
      : link_(link), progress_(progress), lastAnswerMs_(link.NowMs()) {}

  std::uint8_t Send(std::span<const std::uint8_t> image, const char* name) {
    // Known before anything goes out, so that the device's flash is not overwritten
    // with an image that cannot be completed.
    const std::uint64_t blocks = YmodemDataBlocks(image.size());
    if (blocks > kYmodemMaxDataBlocks) {
      Note([&] {
        return "image of " + std::to_string(image.size()) + " bytes needs " + std::to_string(blocks) +
               " data blocks, more than the flash holds: nothing sent";
      });
      return kYmodemTooLarge;
    }
    const auto size = static_cast<std::uint32_t>(image.size());  // 503,808 at most

    frameKind_ = FrameKind::kHeader;
    BuildYmodemHeader(name, frame_.data(), size);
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
      frame_[0] = dataBytes == kLargeBlock ? kStx : kSoh;
      frame_[1] = static_cast<std::uint8_t>(sequence & 0xFF);
      frame_[2] = static_cast<std::uint8_t>(~frame_[1]);
      std::copy_n(next, imageBytes, frame_.begin() + kHeaderBytes);
      std::fill_n(frame_.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + imageBytes), dataBytes - imageBytes,
                  kFill);
      frameKind_ = FrameKind::kData;
      blockNumber_ = sequence;
      if (SendUntilAcknowledged(Block(dataBytes), kDataBlockWait) != StepResult::kDone) return kYmodemTriesExhausted;

      next += imageBytes;
      remaining -= imageBytes;
      if (remaining == 0) break;
      ++sequence;
      if (progress_) progress_(++position);
    }

    frameKind_ = FrameKind::kEot;
    if (SendUntilAcknowledged(kEotFrame, kHandshakeWait) != StepResult::kDone) return kYmodemTriesExhausted;
    const std::uint8_t result = SendEndOfBatch();
    if (result == kYmodemOk) {
      Note([&] {
        return "transfer done: " + std::to_string(blocks) + " data blocks, " + std::to_string(size) + " bytes";
      });
    }
    return result;
  }

 private:
  static constexpr std::array<std::uint8_t, 1> kEotFrame{kEot};

  // Notes a decision; the text is made only when someone records it.
  template <typename MakeText>
  void Note(MakeText makeText) {
    if (link_.Noting()) link_.Note(makeText());
  }

  std::string FrameName() const {
    switch (frameKind_) {
      case FrameKind::kHeader: return "block 0";
      case FrameKind::kData: return "block " + std::to_string(blockNumber_);
      case FrameKind::kEot: return "EOT";
      case FrameKind::kClosing: return "closing block 0";
      case FrameKind::kFinalEot: return "final EOT";
    }
    return "?";
  }

  // The block in frame_: header and data field, then the CRC of the data field, high
  // byte first.
  std::span<const std::uint8_t> Block(std::size_t dataBytes) {
    const std::uint16_t crc = ComputeCrc16(dataBytes, frame_.data() + kHeaderBytes);
    frame_[kHeaderBytes + dataBytes] = static_cast<std::uint8_t>(crc >> 8);
    frame_[kHeaderBytes + dataBytes + 1] = static_cast<std::uint8_t>(crc & 0xFF);
    return {frame_.data(), kHeaderBytes + dataBytes + kCrcBytes};
  }

  // A frame goes to the line in one write: behind a USB adapter on Windows every write
  // call is a USB transfer of its own, one per millisecond at best.
  void Write(std::span<const std::uint8_t> frame, const char* how) {
    link_.Write(frame);
    Note([&] { return FrameName() + how + (frame.size() > 1 ? " (" + std::to_string(frame.size()) + " bytes)" : ""); });
  }

  // Before a frame's first sending whatever the receiver sent and nobody read is thrown
  // away, so that the answer read after the frame is the answer to it: one stray byte
  // (a receiver's repeated 'C', line noise) would otherwise be taken for the answer to
  // the next frame, and every later answer would belong to the frame before.
  void SendFirst(std::span<const std::uint8_t> frame) {
    DiscardInput();
    Write(frame, " sent");
  }

  // The frame again, after the answer `after`. The input is discarded only when the
  // receiver has said all it will about the frame (NAK) or nothing within the wait;
  // after a lone CAN or a 'C' what it says next may still answer this sending.
  void SendAgain(std::span<const std::uint8_t> frame, Heard after) {
    if (after == Heard::kNak || after == Heard::kNoAnswer) DiscardInput();
    Write(frame, " sent again");
  }

  void DiscardInput() {
    link_.DiscardInput();
    Note([] { return std::string("input discarded"); });
  }

  // Waits for the answer to the frame just sent. Bytes that are not among answers are
  // passed over, and the wait goes on to its end.
  Heard Listen(const Wait& wait, const Answers& answers) {
    const std::uint64_t receiverGoneAt = lastAnswerMs_ + silent_device::kTransferEndsMs;
    const std::uint64_t giveUpAt = std::min(link_.NowMs() + wait.spanMs, receiverGoneAt);
    bool noiseHeard = false;             // a byte in this wait answered nothing
    std::optional<std::uint8_t> behind;  // read behind an ACK that it put in doubt, still to be judged
    for (std::uint32_t attempt = 0; attempt < wait.attempts && link_.NowMs() < giveUpAt; ++attempt) {
      std::uint8_t byte = 0;
      if (behind) {
        byte = *std::exchange(behind, std::nullopt);
      } else if (ReadReplyByte(link_, &byte, 1, giveUpAt) != 0) {
        continue;
      }
      Heard heard = Meaning(byte);
      if (heard == Heard::kCan) {
        const std::optional<std::uint8_t> next = link_.Read(kFollowingByteMs);
        if (next == kCan) {
          Note([&] { return "CAN CAN after " + FrameName() + ": the receiver refuses the transfer"; });
          return Heard::kRefusal;
        }
        // The byte after a lone CAN is the answer, and the CAN was noise.
        if (next && *next != 0) {
          byte = *next;
          heard = Meaning(byte);
          noiseHeard = true;
        }
      }
      if (heard == Heard::kCrcRequest && answers.repeatRequest) {
        const std::uint64_t requestAt = link_.NowMs();
        const std::optional<std::uint8_t> next = ByteBehindRequest();
        if (next != kAck && next != kNak) return Answered(Heard::kCrcRequest, requestAt);
        Note([&] { return "'C' passed over: " + ByteName(*next) + " to " + FrameName() + " came behind it"; });
        byte = *next;
        heard = Meaning(byte);
      }
      if (heard == Heard::kAck && answers.ackEndsTheNoise && noiseHeard) {
        behind = ByteBehindAck();
        if (behind) {
          Note([&] { return "ACK passed over: " + ByteName(*behind) + " came right behind it, amid noise"; });
          continue;
        }
      }
      if (IsAnswer(heard, answers)) return Answered(heard, link_.NowMs());
      noiseHeard = true;
      Note([&] { return ByteName(byte) + " passed over: no answer to " + FrameName(); });
    }
    if (link_.NowMs() >= receiverGoneAt) {
      Note([] { return std::string("nothing has answered a frame for two minutes: the receiver is gone"); });
      return Heard::kReceiverGone;
    }
    Note([&] { return "no answer to " + FrameName() + " within the wait"; });
    return Heard::kNoAnswer;
  }

  // The first byte that has already arrived behind an ACK and that a receiver never
  // sends behind one: anything but another ACK (a byte the line repeated), a 'C' (after
  // the EOT a receiver asks for the next block 0 at once) or a 00. Noise comes in a
  // burst with the answer it lands ahead of, so only bytes already there are looked at.
  // Even that read costs a millisecond or more on Windows, which is why it is made only
  // after noise: on a clean line the ACK is taken as it comes, block after block.
  std::optional<std::uint8_t> ByteBehindAck() {
    for (int looked = 0; looked < kBytesLookedBehind; ++looked) {
      const std::optional<std::uint8_t> next = link_.Read(0);
      if (!next) break;
      if (*next != kAck && *next != kCrcRequest && *next != 0) return next;
    }
    return std::nullopt;
  }

  // The byte behind a 'C' that may ask for block 0 again: the 'C's already there behind
  // it are the same request, then the answer to the block may follow within a moment.
  // A receiver that has taken the bytes of a broken block 0 for keys answers each of
  // them with 'C'; read two at a time, with the block sent again and 800 ms waited after
  // each pair, that run would keep every answer to block 0 behind it for a minute.
  std::optional<std::uint8_t> ByteBehindRequest() {
    std::optional<std::uint8_t> next;
    int sameRequest = 0;
    for (; sameRequest < kBytesLookedBehind; ++sameRequest) {
      next = link_.Read(0);
      if (next != kCrcRequest && next != 0) break;
    }
    if (sameRequest > 0) Note([&] { return std::to_string(sameRequest) + " more 'C' taken for the same request"; });
    return next ? next : link_.Read(kFollowingByteMs);
  }

  static bool IsAnswer(Heard heard, const Answers& answers) {
    switch (heard) {
      case Heard::kAck: return answers.ack;
      case Heard::kNak: return answers.nak;
      case Heard::kCan: return answers.can;
      case Heard::kCrcRequest: return answers.dataRequest;
      default: return false;
    }
  }

  Heard Answered(Heard heard, std::uint64_t atMs) {
    lastAnswerMs_ = atMs;
    Note([&] { return HeardName(heard) + " to " + FrameName(); });
    return heard;
  }

  // Block 0 with its file name: sent again until the receiver acknowledges it and asks
  // for the data with 'C'. Only a wait that runs out is a try.
  StepResult SendFileHeader() {
    const std::span<const std::uint8_t> header = Block(kSmallBlock);
    int tries = 0;
    int resends = 0;
    SendFirst(header);
    for (;;) {
      link_.Pause(kHeaderPauseMs);
      Heard heard = Listen(kHeaderWait, kHeaderAnswers);
      if (heard == Heard::kAck) {
        const Heard request = Listen(kHeaderWait, kDataRequestAnswers);
        if (request == Heard::kCrcRequest) return StepResult::kDone;
        if (EndsTheStep(request)) return Failed(request);
        // A NAK, or no 'C' within the wait: block 0 again, though that is no try.
        heard = Heard::kNak;
      }
      const bool triesLeft = heard == Heard::kNoAnswer ? ++tries < kTries : ++resends <= kRequestedResends;
      if (EndsTheStep(heard) || !triesLeft) return Failed(heard);
      SendAgain(header, heard);
    }
  }

  // A data block or the EOT, sent until acknowledged; every other answer, and a wait
  // that runs out, is a try.
  StepResult SendUntilAcknowledged(std::span<const std::uint8_t> frame, const Wait& wait) {
    SendFirst(frame);
    for (int tries = 1;; ++tries) {
      const Heard heard = Listen(wait, kFrameAnswers);
      if (heard == Heard::kAck) return StepResult::kDone;
      if (EndsTheStep(heard) || tries >= kTries) return Failed(heard);
      SendAgain(frame, heard);
    }
  }

  // The empty block 0 that ends the batch, then one more EOT. Only a wait that runs
  // out is a try of the closing block. The final EOT is not required to be
  // acknowledged unless the closing block had almost used up its tries.
  std::uint8_t SendEndOfBatch() {
    frame_.fill(0);
    frame_[0] = kSoh;
    frame_[2] = 0xFF;
    frameKind_ = FrameKind::kClosing;
    const std::span<const std::uint8_t> closing = Block(kSmallBlock);
    int tries = 0;
    int resends = 0;
    SendFirst(closing);
    for (;;) {
      const Heard heard = Listen(kHandshakeWait, kClosingAnswers);
      if (heard == Heard::kAck) break;
      const bool triesLeft = heard == Heard::kNoAnswer ? ++tries < kTries : ++resends <= kRequestedResends;
      if (EndsTheStep(heard) || !triesLeft) {
        Failed(heard);
        return kYmodemTriesExhausted;
      }
      SendAgain(closing, heard);
    }
    frameKind_ = FrameKind::kFinalEot;
    SendFirst(kEotFrame);
    if (Listen(kHandshakeWait, kFrameAnswers) == Heard::kAck || tries < kTries - 1) return kYmodemOk;
    Note([] { return std::string("the final EOT is unanswered after nine silent waits of the closing block"); });
    return kYmodemTriesExhausted;
  }

  // The step cannot go on, whatever tries it has left.
  static bool EndsTheStep(Heard heard) { return heard == Heard::kRefusal || heard == Heard::kReceiverGone; }

  StepResult Failed(Heard last) {
    Note([&] { return FrameName() + " failed, the last answer " + HeardName(last) + ": transfer ended"; });
    return StepResult::kFailed;
  }

  IYmodemLink& link_;
  const YmodemProgress& progress_;
  // The frame being sent: a block with its CRC.
  std::array<std::uint8_t, kHeaderBytes + kLargeBlock + kCrcBytes> frame_{};
  FrameKind frameKind_ = FrameKind::kHeader;
  std::uint32_t blockNumber_ = 0;
  // When the receiver last answered a frame.
  std::uint64_t lastAnswerMs_;
};

}  // namespace

std::uint64_t YmodemDataBlocks(std::uint64_t size) {
  const std::uint64_t tail = size % kLargeBlock;
  return size / kLargeBlock + (tail + kSmallBlock - 1) / kSmallBlock;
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
    const std::optional<std::uint8_t> byte = link.Read(kYmodemReadMs);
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
