// libFuzzer target: the YMODEM sender against a receiver whose every answer and every
// delay comes from the fuzzer. Whatever it answers, the sender must never
// - send anything but the image: no byte from beyond it, no data field but its own,
// - hand a frame to the line in more than one write, or two frames in one,
// - start a block (or the EOT, or the closing block) before the one before it was
//   acknowledged,
// - report success before its closing block 0 was acknowledged,
// - go on for more than about two minutes after the receiver's last byte.
// The image lies in a buffer of its exact size, so that AddressSanitizer catches a read
// past its end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "firmware/Ymodem.h"

namespace {

constexpr std::uint64_t kSilenceBoundMs = 125'000;

[[noreturn]] void Violated() {
  __builtin_trap();
}

// The bytes of the fuzzer's input, one at a time; zeros once they are used up.
class Script {
 public:
  explicit Script(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool Empty() const { return at_ >= bytes_.size(); }
  std::uint8_t Next() { return Empty() ? 0 : bytes_[at_++]; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

// What the sender wrote, cut into frames, and checked against the image as it comes.
class Receiver {
 public:
  explicit Receiver(std::span<const std::uint8_t> image) : image_(image) {}

  // Every write call carries exactly one whole frame.
  void StartWrite() {
    if (!frame_.empty()) Violated();
  }
  void EndWrite() {
    if (!frame_.empty()) Violated();
  }

  void Take(std::uint8_t byte) {
    if (frame_.empty()) StartFrame(byte);
    frame_.push_back(byte);
    if (frame_.size() == frameLength_) EndFrame();
  }

  // An ACK reached the sender while the last frame was the one it answers.
  void Acknowledged() {
    acknowledged_ = true;
    if (lastFrame_ == Frame::kClosing) closingAcknowledged_ = true;
  }

  bool ClosingBlockAcknowledged() const { return closingAcknowledged_; }

 private:
  enum class Frame { kNone, kHeader, kData, kEot, kClosing };

  static constexpr std::size_t kLarge = 1024;
  static constexpr std::size_t kSmall = 128;

  void StartFrame(std::uint8_t start) {
    if (start == kEot) {
      frameLength_ = 1;
    } else if (start == kSoh) {
      frameLength_ = 3 + kSmall + 2;
    } else if (start == kStx) {
      frameLength_ = 3 + kLarge + 2;
    } else {
      Violated();  // a byte that starts no frame
    }
  }

  // A frame of a new step may only follow an acknowledged one.
  void NextStep(Frame kind) {
    if (lastFrame_ != Frame::kNone && !acknowledged_) Violated();
    lastFrame_ = kind;
  }

  void Again(Frame kind) {
    if (lastFrame_ != kind) Violated();
  }

  void EndFrame() {
    const std::vector<std::uint8_t> frame = std::move(frame_);
    frame_.clear();
    const bool repeat = frame == lastBytes_;
    lastBytes_ = frame;
    if (frame.size() == 1) {
      if (blocksSent_ != ExpectedBlocks()) Violated();  // EOT before the last block
      if (closingSent_) {
        lastFrame_ = Frame::kEot;  // the final EOT follows the acknowledged closing block
      } else if (eotSent_) {
        Again(Frame::kEot);
      } else {
        NextStep(Frame::kEot);
      }
      eotSent_ = true;
      acknowledged_ = false;
      return;
    }

    const std::uint8_t sequence = frame[1];
    if (static_cast<std::uint8_t>(~sequence) != frame[2]) Violated();
    const std::span<const std::uint8_t> field(frame.data() + 3, frame.size() - 5);
    const std::uint16_t crc = static_cast<std::uint16_t>(frame[frame.size() - 2] << 8 | frame.back());
    if (crc != ComputeCrc16(field.size(), field.data())) Violated();

    if (!headerSent_) {
      if (sequence != 0 || frame[0] != kSoh) Violated();
      headerSent_ = true;
      NextStep(Frame::kHeader);
    } else if (eotSent_) {
      // The closing block 0: empty.
      if (sequence != 0 || frame[0] != kSoh) Violated();
      for (const std::uint8_t b : field) {
        if (b != 0) Violated();
      }
      if (closingSent_) {
        Again(Frame::kClosing);
      } else {
        NextStep(Frame::kClosing);
      }
      closingSent_ = true;
    } else if (sequence == 0 && frame[0] == kSoh && blocksSent_ == 0 && repeat) {
      Again(Frame::kHeader);
    } else if (repeat && lastFrame_ == Frame::kData) {
      Again(Frame::kData);
    } else {
      // The next data block: its field is the next piece of the image, 1A-filled.
      const std::uint32_t number = ++blocksSent_;
      if (sequence != static_cast<std::uint8_t>(number) || number > ExpectedBlocks()) Violated();
      const std::size_t large = image_.size() / kLarge;
      const std::size_t offset =
          number <= large ? (number - 1) * kLarge : large * kLarge + (number - large - 1) * kSmall;
      if (field.size() != (number <= large ? kLarge : kSmall)) Violated();
      for (std::size_t i = 0; i < field.size(); ++i) {
        const std::uint8_t expected = offset + i < image_.size() ? image_[offset + i] : 0x1A;
        if (field[i] != expected) Violated();
      }
      NextStep(Frame::kData);
    }
    acknowledged_ = false;
  }

  std::uint64_t ExpectedBlocks() const { return YmodemDataBlocks(image_.size()); }

  std::span<const std::uint8_t> image_;
  std::vector<std::uint8_t> frame_;
  std::vector<std::uint8_t> lastBytes_;
  std::size_t frameLength_ = 0;
  Frame lastFrame_ = Frame::kNone;
  bool acknowledged_ = false;
  bool headerSent_ = false;
  bool eotSent_ = false;
  bool closingSent_ = false;
  bool closingAcknowledged_ = false;
  std::uint32_t blocksSent_ = 0;
};

// The line: every read asks the script what arrives and when; time is virtual.
class ScriptedLink final : public IYmodemLink {
 public:
  ScriptedLink(Script& script, Receiver& receiver) : script_(script), receiver_(receiver) {}

  void Write(std::span<const std::uint8_t> frame) override {
    // A frame is one write: it starts no frame early and ends none late.
    receiver_.StartWrite();
    for (const std::uint8_t byte : frame) receiver_.Take(byte);
    receiver_.EndWrite();
  }

  std::optional<std::uint8_t> Read(std::uint32_t timeoutMs) override {
    if (script_.Empty()) {
      nowMs_ += timeoutMs;
      return std::nullopt;
    }
    const std::uint8_t delay = script_.Next();
    // Up to about 50 s in steps of 200 ms; past the time-out, the read comes back empty.
    // A byte with no delay is already there, also for a read that waits for nothing.
    const std::uint64_t delayMs = std::uint64_t{delay} * 200;
    if (delayMs > 0 && delayMs >= timeoutMs) {
      nowMs_ += timeoutMs;
      return std::nullopt;
    }
    nowMs_ += delayMs;
    const std::uint8_t choice = script_.Next();
    static constexpr std::uint8_t kAnswers[] = {kAck, kNak, kCan, kCrcRequest, 0x00};
    const std::uint8_t byte = choice < 200 ? kAnswers[choice % 5] : script_.Next();
    lastByteMs_ = nowMs_;
    if (byte == kAck) receiver_.Acknowledged();
    return byte;
  }

  void Pause(std::uint32_t ms) override { nowMs_ += ms; }
  void DiscardInput() override {}
  std::uint64_t NowMs() override { return nowMs_; }

  std::uint64_t LastByteMs() const { return lastByteMs_; }

 private:
  Script& script_;
  Receiver& receiver_;
  std::uint64_t nowMs_ = 0;
  std::uint64_t lastByteMs_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes give the image's length (up to 6 KiB: large and small blocks);
  // the image's bytes are the input again, so the receiver knows them.
  const std::size_t length = (std::size_t{data[0]} << 8 | data[1]) % (6 * 1024 + 1);
  std::vector<std::uint8_t> image(length);
  for (std::size_t i = 0; i < length; ++i) image[i] = data[(i + 2) % size];

  Script script({data + 2, size - 2});
  Receiver receiver(image);
  ScriptedLink link(script, receiver);
  const std::uint8_t result = SendYmodemImage(link, image, "x_Quendralovix_FIRMWARE_V1P05.bin");

  if (result != kYmodemOk && result != kYmodemTriesExhausted) Violated();
  if (result == kYmodemOk && !receiver.ClosingBlockAcknowledged()) Violated();
  if (link.NowMs() > link.LastByteMs() + kSilenceBoundMs) Violated();
  return 0;
}
