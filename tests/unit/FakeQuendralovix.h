#pragma once
// A Quendralovix on the scripted serial line, for the upload and programming-run
// tests: the application firmware's two commands, the bootloader's menu and its
// YMODEM receiver, which checks every frame and keeps the image it received.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FakeSerial.h"
#include "device/Identify.h"
#include "firmware/Ymodem.h"

namespace fakes {

struct QuendralovixOptions {
  bool startInBootloader = false;
  // Answer of the application to "\r?version\r".
  std::string versionReply = "Quendralovix Korvane firmware 1.02,build 7\r\n";
  // Answer of the bootloader menu to "A" (and to any byte that is no menu choice);
  // empty: no answer. The real menu has five '=' from its third byte on.
  std::string menu = "\r\n==============================\r\n 1: Upload\r\n 3: Start application\r\n";
  // How many "1" choices the menu answers; the receiver starts at the second.
  int answeredChoices = 1000;
  // The receiver's first 'C' comes this long after the second "1".
  std::uint64_t receiverDelayMs = 1000;
  // A data block (counted from 1) that the receiver refuses with NAK every time; 0: none.
  int refusedBlock = 0;
  // Printed after the last EOT of the batch.
  std::string completionText = "\r\nFirmware written.\r\n";
  // The device answers this many frames of the transfer (1: block 0, 2: the first data
  // block, ...), then hangs: it says nothing any more. 0: never.
  int hangAfterFrames = 0;
};

class FakeQuendralovix {
 public:
  enum class State { kApplication, kMenu, kReceiver };

  explicit FakeQuendralovix(QuendralovixOptions options);

  // The peer script for FakeSerialBackend::SetPeer; the device must outlive it.
  PeerScript Script();

  State CurrentState() const { return state_; }
  // The name and size fields of the last block 0 that carried a file.
  const std::string& FileName() const { return fileName_; }
  const std::string& SizeField() const { return sizeField_; }
  // The image as received: the data blocks' bytes cut to the size in block 0.
  std::vector<std::uint8_t> Image() const;
  bool BatchEnded() const { return batchEnded_; }
  int BootloaderStarts() const { return bootloaderStarts_; }
  int ApplicationStarts() const { return applicationStarts_; }
  int DataBlocks() const { return blocks_; }
  // Virtual time at which the device's last byte that has reached the line by nowMs did.
  std::uint64_t LastByteMs(std::uint64_t nowMs) const {
    std::uint64_t last = 0;
    for (const std::uint64_t at : byteTimes_) {
      if (at <= nowMs) last = std::max(last, at);
    }
    return last;
  }

 private:
  enum class Phase { kHeader, kData, kClosingBlock, kFinalEot };

  void OnWrite(FakeSerialPort& port, const std::vector<std::uint8_t>& written);
  void OnMenuWrite(FakeSerialPort& port, const std::vector<std::uint8_t>& written);
  void OnReceiverByte(FakeSerialPort& port, std::uint8_t byte);
  void OnFrame(FakeSerialPort& port);
  void Say(FakeSerialPort& port, const std::vector<std::uint8_t>& bytes, std::uint64_t delayMs = 0);
  void Say(FakeSerialPort& port, const std::string& text) {
    Say(port, std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  // CRC-16/XMODEM, computed here on its own so that the receiver does not trust the
  // sender's arithmetic.
  static std::uint16_t Crc16(const std::uint8_t* data, std::size_t size) {
    unsigned crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
      crc ^= static_cast<unsigned>(data[i]) << 8;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    return static_cast<std::uint16_t>(crc & 0xFFFF);
  }

  QuendralovixOptions options_;
  State state_;
  int choicesAnswered_ = 0;
  Phase phase_ = Phase::kHeader;
  std::vector<std::uint8_t> frame_;
  std::size_t frameSize_ = 0;
  std::uint8_t expectedSeq_ = 1;
  int blocks_ = 0;
  std::vector<std::uint8_t> data_;
  std::string fileName_;
  std::string sizeField_;
  bool batchEnded_ = false;
  int bootloaderStarts_ = 0;
  int applicationStarts_ = 0;
  int frames_ = 0;
  std::vector<std::uint64_t> byteTimes_;
};

inline void FakeQuendralovix::Say(FakeSerialPort& port, const std::vector<std::uint8_t>& bytes, std::uint64_t delayMs) {
  if (options_.hangAfterFrames != 0 && frames_ > options_.hangAfterFrames) return;
  port.Send(bytes, delayMs);
  byteTimes_.push_back(port.Clock().NowMs() + delayMs);
}

inline FakeQuendralovix::FakeQuendralovix(QuendralovixOptions options)
    : options_(std::move(options)), state_(options_.startInBootloader ? State::kMenu : State::kApplication) {}

inline PeerScript FakeQuendralovix::Script() {
  return [this](FakeSerialPort& port, const std::vector<std::uint8_t>& written) { OnWrite(port, written); };
}

inline std::vector<std::uint8_t> FakeQuendralovix::Image() const {
  const std::size_t size = std::min<std::size_t>(data_.size(), std::strtoul(sizeField_.c_str(), nullptr, 10));
  return {data_.begin(), data_.begin() + static_cast<long>(size)};
}

inline void FakeQuendralovix::OnWrite(FakeSerialPort& port, const std::vector<std::uint8_t>& written) {
  const std::string text(written.begin(), written.end());
  switch (state_) {
    case State::kApplication:
      if (text == kCmdVersion) Say(port, options_.versionReply);
      // The application reboots into the bootloader, silent until the menu is asked for.
      if (text == kCmdBootloader) {
        state_ = State::kMenu;
        ++bootloaderStarts_;
      }
      break;
    case State::kMenu: OnMenuWrite(port, written); break;
    case State::kReceiver:
      for (auto byte : written) OnReceiverByte(port, byte);
      break;
  }
}

inline void FakeQuendralovix::OnMenuWrite(FakeSerialPort& port, const std::vector<std::uint8_t>& written) {
  if (written.size() == 1 && written[0] == '1') {
    if (choicesAnswered_ >= options_.answeredChoices) return;
    Say(port, "\r\nWaiting for the file (YMODEM)...\r\n");
    if (++choicesAnswered_ == 2) {
      state_ = State::kReceiver;
      phase_ = Phase::kHeader;
      Say(port, std::vector<std::uint8_t>{kCrcRequest}, options_.receiverDelayMs);
    }
    return;
  }
  if (written.size() == 1 && written[0] == '3') {
    state_ = State::kApplication;
    ++applicationStarts_;
    return;
  }
  // The restart burst's single CR and NAK bytes go by unanswered.
  if (written.size() == 1 && (written[0] == 0x0D || written[0] == kNak)) return;
  if (!options_.menu.empty()) Say(port, options_.menu);
}

inline void FakeQuendralovix::OnReceiverByte(FakeSerialPort& port, std::uint8_t byte) {
  if (frame_.empty()) {
    if (byte == kEot) {
      ++frames_;
      Say(port, std::vector<std::uint8_t>{kAck});
      if (phase_ == Phase::kData) {
        phase_ = Phase::kClosingBlock;
      } else if (phase_ == Phase::kFinalEot) {
        Say(port, options_.completionText);
        state_ = State::kMenu;
        choicesAnswered_ = 0;
      }
      return;
    }
    if (byte != kSoh && byte != kStx) return;  // noise between frames
    frameSize_ = byte == kStx ? 1029 : 133;
  }
  frame_.push_back(byte);
  if (frame_.size() == frameSize_) OnFrame(port);
}

inline void FakeQuendralovix::OnFrame(FakeSerialPort& port) {
  ++frames_;
  const std::vector<std::uint8_t> frame = std::move(frame_);
  frame_.clear();
  const std::size_t length = frame.size() - 5;
  const std::uint8_t* data = frame.data() + 3;
  const unsigned crc = (static_cast<unsigned>(frame[3 + length]) << 8) | frame[4 + length];
  const std::uint8_t seq = frame[1];
  if ((seq ^ frame[2]) != 0xFF || crc != Crc16(data, length)) {
    Say(port, std::vector<std::uint8_t>{kNak});
    return;
  }

  if (phase_ == Phase::kHeader && seq == 0) {
    fileName_ = reinterpret_cast<const char*>(data);
    sizeField_ = reinterpret_cast<const char*>(data + fileName_.size() + 1);
    data_.clear();
    blocks_ = 0;
    expectedSeq_ = 1;
    phase_ = Phase::kData;
    Say(port, std::vector<std::uint8_t>{kAck, kCrcRequest});
  } else if (phase_ == Phase::kData && seq == expectedSeq_) {
    if (blocks_ + 1 == options_.refusedBlock) {
      Say(port, std::vector<std::uint8_t>{kNak});
      return;
    }
    data_.insert(data_.end(), data, data + length);
    ++blocks_;
    ++expectedSeq_;
    Say(port, std::vector<std::uint8_t>{kAck});
  } else if (phase_ == Phase::kData && seq == static_cast<std::uint8_t>(expectedSeq_ - 1)) {
    Say(port, std::vector<std::uint8_t>{kAck});  // a repeat: acknowledged, not kept twice
  } else if (phase_ == Phase::kClosingBlock && seq == 0 &&
             std::all_of(data, data + length, [](std::uint8_t b) { return b == 0; })) {
    batchEnded_ = true;
    phase_ = Phase::kFinalEot;
    Say(port, std::vector<std::uint8_t>{kAck});
  } else {
    Say(port, std::vector<std::uint8_t>{kNak});
  }
}

}  // namespace fakes
