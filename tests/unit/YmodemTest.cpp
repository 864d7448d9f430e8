// The YMODEM sender against a scripted receiver in virtual time: the frames byte for
// byte, the waits and tries of every step, and the progress bar.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Rig.h"
#include "firmware/Ymodem.h"
#include "firmware/YmodemPort.h"
#include "resource.h"
#include "run/LineTrace.h"
#include "serial/PortOperations.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t C = 'C';

// Unanswered waits: one for block 0 ends after a minute of silence (the bootloader may
// be erasing its flash), one for a data block, the EOT or the closing block after
// 10 s, all in whole reads of the port's time-out.
constexpr std::uint64_t kSilentHeaderMs = 24 * kReadTimeoutMs;
constexpr std::uint64_t kSilentHandshakeMs = 4 * kReadTimeoutMs;
constexpr std::uint64_t kSilentDataBlockMs = 4 * kReadTimeoutMs;
// A CAN is followed by a wait of 1 s for the second CAN of a refusal.
constexpr std::uint64_t kSecondCanWaitMs = 1000;
// The 800 ms after block 0.
constexpr std::uint64_t kStartMs = 800;

// CRC-16/XMODEM worked out bit by bit as a long division, independent of the sender's.
std::uint16_t ReferenceCrc(const Bytes& data) {
  std::uint32_t remainder = 0;
  for (std::uint8_t byte : data) {
    for (int bit = 7; bit >= 0; --bit) {
      remainder = (remainder << 1) | ((byte >> bit) & 1u);
      if ((remainder & 0x10000) != 0) remainder ^= 0x11021;
    }
  }
  for (int bit = 0; bit < 16; ++bit) {
    remainder <<= 1;
    if ((remainder & 0x10000) != 0) remainder ^= 0x11021;
  }
  return static_cast<std::uint16_t>(remainder);
}

// What the receiver makes of a frame from the sender.
enum class FrameKind { kHeader, kData, kEot, kClosing, kFinalEot, kStray };

std::string KindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::kHeader: return "block 0";
    case FrameKind::kData: return "data block";
    case FrameKind::kEot: return "EOT";
    case FrameKind::kClosing: return "closing block 0";
    case FrameKind::kFinalEot: return "final EOT";
    case FrameKind::kStray: return "stray byte";
  }
  return "?";
}

struct Frame {
  FrameKind kind = FrameKind::kStray;
  std::uint8_t start = 0;  // SOH, STX, EOT or the stray byte
  std::uint8_t sequence = 0;
  std::uint8_t complement = 0;
  Bytes data;
  std::uint16_t crc = 0;   // as sent, high byte first
  int number = 0;          // data blocks: 1 for the first block, repeats keep the number
  int copy = 0;            // how many times this frame came before
  std::uint64_t atMs = 0;  // virtual time of its last byte
  int progressPos = -1;    // progress bar position when it arrived

  bool CrcOk() const { return crc == ReferenceCrc(data); }
  // Its bytes on the line: start byte, sequence, complement, data and CRC; or one byte.
  std::size_t Length() const { return data.empty() ? 1 : data.size() + 5; }
  std::string Describe() const {
    return KindName(kind) + (kind == FrameKind::kData ? " " + std::to_string(number) : "") + " (copy " +
           std::to_string(copy + 1) + ")";
  }
};

// A YMODEM receiver model: decodes the sender's bytes into frames as they arrive and
// answers each frame through a replaceable policy (a well-behaved receiver unless a
// test says otherwise). Data blocks are told from block 0 by the phase of the batch,
// so that block 256, whose sequence byte is 00, is still a data block.
class ReceiverModel {
 public:
  using Policy = std::function<Bytes(const Frame&)>;

  static Bytes WellBehaved(const Frame& frame) {
    switch (frame.kind) {
      case FrameKind::kHeader: return {ACK, C};
      case FrameKind::kStray: return {};
      default: return {ACK};
    }
  }

  explicit ReceiverModel(fakes::VirtualClock& clock) : clock_(clock) {}

  void SetPolicy(Policy policy) { policy_ = std::move(policy); }
  // Called for each frame before it is answered, to note what the test wants to know.
  void SetObserver(std::function<void(Frame&)> observer) { observer_ = std::move(observer); }

  fakes::PeerScript Script() {
    return [this](fakes::FakeSerialPort& port, const Bytes& written) {
      for (std::uint8_t byte : written) Take(port, byte);
    };
  }

  const std::vector<Frame>& Frames() const { return frames_; }

  int Count(FrameKind kind) const {
    return static_cast<int>(
        std::count_if(frames_.begin(), frames_.end(), [&](const Frame& f) { return f.kind == kind; }));
  }

  // The data fields of the data blocks in order, each block once.
  Bytes DataStream() const {
    Bytes out;
    for (const Frame& f : frames_) {
      if (f.kind == FrameKind::kData && f.copy == 0) out.insert(out.end(), f.data.begin(), f.data.end());
    }
    return out;
  }

  // The kinds in order, repeats folded: "block 0, data block 1, data block 2, EOT".
  std::string Outline() const {
    std::string out;
    for (const Frame& f : frames_) {
      if (f.copy != 0) continue;
      if (!out.empty()) out += ", ";
      out += KindName(f.kind) + (f.kind == FrameKind::kData ? " " + std::to_string(f.number) : "");
    }
    return out;
  }

 private:
  enum class Phase { kHeader, kData, kEnd, kClosed };

  void Take(fakes::FakeSerialPort& port, std::uint8_t byte) {
    pending_.push_back(byte);
    const std::uint8_t start = pending_.front();
    if (start == SOH || start == STX) {
      const std::size_t length = start == STX ? 1029 : 133;
      if (pending_.size() < length) return;
    }
    Frame frame = Decode();
    pending_.clear();
    frame.atMs = clock_.NowMs();
    if (observer_) observer_(frame);
    frames_.push_back(frame);
    const Bytes answer = policy_ ? policy_(frames_.back()) : WellBehaved(frames_.back());
    if (!answer.empty()) port.Send(answer);
  }

  Frame Decode() {
    Frame f;
    f.start = pending_.front();
    if (f.start == SOH || f.start == STX) {
      f.sequence = pending_[1];
      f.complement = pending_[2];
      f.data.assign(pending_.begin() + 3, pending_.end() - 2);
      f.crc = static_cast<std::uint16_t>(pending_[pending_.size() - 2] << 8 | pending_.back());
      const bool blockZero = f.start == SOH && f.sequence == 0;
      if (phase_ == Phase::kHeader && blockZero && f.data[0] != 0) {
        f.kind = FrameKind::kHeader;
      } else if ((phase_ == Phase::kEnd || phase_ == Phase::kClosed) && blockZero) {
        f.kind = FrameKind::kClosing;
        phase_ = Phase::kClosed;
      } else {
        f.kind = FrameKind::kData;
        phase_ = Phase::kData;
        // A block with the sequence number of the one before is that block again.
        if (f.sequence != lastSequence_) ++lastNumber_;
        lastSequence_ = f.sequence;
        f.number = lastNumber_;
      }
    } else if (f.start == EOT) {
      f.kind = phase_ == Phase::kClosed ? FrameKind::kFinalEot : FrameKind::kEot;
      if (phase_ != Phase::kClosed) phase_ = Phase::kEnd;
    }
    f.copy = static_cast<int>(std::count_if(frames_.begin(), frames_.end(), [&](const Frame& earlier) {
      return earlier.kind == f.kind && earlier.number == f.number;
    }));
    return f;
  }

  fakes::VirtualClock& clock_;
  Policy policy_;
  std::function<void(Frame&)> observer_;
  Bytes pending_;
  std::vector<Frame> frames_;
  Phase phase_ = Phase::kHeader;
  int lastSequence_ = -1;
  int lastNumber_ = 0;
};

// Names the rows of a case table by what they check.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  return row.param.what;
}

// Failure messages name the row rather than dump its bytes.
template <class Case>
requires requires(const Case& c) {
  c.what;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

Bytes Image(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + 3) & 0xFF);
  return image;
}

// The sender on a link to the fake port of a scripted receiver; or, as the upload runs
// it, on the program's port with the main window's progress bar.
class YmodemSender : public fakes::RigTest {
 protected:
  void SetUp() override {
    serial.AddNode("/dev/fake0");
    serial.SetPeer(receiver_.Script());
    g_hComPort.Set(serial.Open("/dev/fake0").port);
    port_ = serial.LastPort();
    window->ShowItem(IDC_PROGRESS, afx::SW_HIDE);
    window->EnableItem(IDC_PROGRESS, false);
    receiver_.SetObserver([this](Frame& f) { f.progressPos = progress_; });
  }

  std::uint8_t Send(std::size_t size, const char* name = "x_Quendralovix_FIRMWARE_V1P05.bin") {
    image_ = Image(size);
    SerialPortLink link([] { return g_hComPort.Get(); });
    return SendYmodemImage(link, image_, name, [this](int position) { progress_ = position; });
  }

  // Through SendYmodem, the upload's way: the image in g_pFirmwareImage, the progress
  // in the window.
  std::uint8_t SendThroughPort(std::size_t size, const char* name = "x_Quendralovix_FIRMWARE_V1P05.bin") {
    image_ = Image(size);
    g_pFirmwareImage = image_.data();
    receiver_.SetObserver([this](Frame& f) { f.progressPos = window->Control(IDC_PROGRESS).pos; });
    return SendYmodem(dlg, name, static_cast<std::uint32_t>(size));
  }

  // Answers frames of one kind (and, for data blocks, one number) through policy,
  // everything else as a well-behaved receiver would.
  void Answer(FrameKind kind, std::function<Bytes(int copy)> policy, int number = 0) {
    receiver_.SetPolicy([kind, number, policy](const Frame& f) {
      if (f.kind == kind && (number == 0 || f.number == number)) return policy(f.copy);
      return ReceiverModel::WellBehaved(f);
    });
  }

  std::uint64_t ElapsedMs() { return clock.NowMs(); }

  // Every frame went to the port in one write call of its own, with the device's write
  // time-out for its length, and nothing else was written.
  void ExpectOneWritePerFrame() {
    const auto& frames = receiver_.Frames();
    const auto writes = port_->Writes();
    const auto timeouts = port_->WriteTimeoutsMs();
    ASSERT_EQ(writes.size(), frames.size()) << "write calls for " << frames.size() << " frames";
    for (std::size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(writes[i].size(), frames[i].Length()) << frames[i].Describe() << " was not written in one call";
      EXPECT_EQ(timeouts[i], 100 * frames[i].Length() + 100) << "write time-out of " << frames[i].Describe();
    }
  }

  std::shared_ptr<fakes::FakeSerialPort> port_;
  ReceiverModel receiver_{clock};
  Bytes image_;
  int progress_ = 0;
};

// ---------------------------------------------------------------------------------
// CRC and block 0

struct CrcCase {
  const char* name;
  Bytes data;
  std::uint16_t crc;
};

TEST(YmodemCrc, GivesTheCheckValues) {
  const CrcCase cases[] = {
      {"the nine digits", Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x31C3},
      {"abc", Bytes{'a', 'b', 'c'}, 0x9DD6},
      {"128 zero bytes (the closing block 0)", Bytes(128, 0), 0x0000},
      {"one 1A fill block", Bytes(128, 0x1A), ReferenceCrc(Bytes(128, 0x1A))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComputeCrc16(c.data.size(), c.data.data()), c.crc) << c.name;
  }
}

struct HeaderCase {
  const char* what;
  std::string name;
  std::uint32_t size;
  std::string nameInBlock;
  std::string sizeInBlock;
};

TEST(YmodemHeader, LaysOutNameNulSizeAndZeroFill) {
  const std::string longest(63, 'n');
  const std::string tooLong(200, 'n');
  const HeaderCase cases[] = {
      {"empty image says 0", "a.bin", 0, "a.bin", "0"},
      {"case of the name kept", "x_Quendralovix_FIRMWARE_V1P05.bin", 503808, "x_Quendralovix_FIRMWARE_V1P05.bin",
       "503808"},
      {"largest size, no sign", "f.bin", 4294967295u, "f.bin", "4294967295"},
      {"63-character name", longest, 1500, longest, "1500"},
      {"a 200-character name is cut to leave room for its NUL and the size", tooLong, 4294967295u,
       std::string(117, 'n'), "4294967295"},
  };
  for (const auto& c : cases) {
    Bytes block(1029, 0xEE);
    BuildYmodemHeader(c.name.c_str(), block.data(), c.size);

    Bytes expected{SOH, 0x00, 0xFF};
    expected.insert(expected.end(), c.nameInBlock.begin(), c.nameInBlock.end());
    expected.push_back(0);
    expected.insert(expected.end(), c.sizeInBlock.begin(), c.sizeInBlock.end());
    expected.resize(131, 0x00);
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 131), expected) << c.what;
    EXPECT_EQ(Bytes(block.begin() + 131, block.end()), Bytes(1029 - 131, 0xEE))
        << c.what << ": bytes written past offset 130";
  }
}

// ---------------------------------------------------------------------------------
// Frames for a table of image sizes, against a well-behaved receiver

struct LayoutCase {
  const char* what;
  std::size_t size;
  int largeBlocks;  // STX, 1024 bytes
  int smallBlocks;  // SOH, 128 bytes
  int rangeHigh;
  int finalPos;
};

class YmodemLayout : public YmodemSender, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(YmodemLayout, SendsTheImageInTheRightBlocks) {
  const LayoutCase& c = GetParam();
  ASSERT_EQ(SendThroughPort(c.size), kYmodemOk);

  const auto& frames = receiver_.Frames();
  ASSERT_FALSE(frames.empty());

  // Block 0: name, NUL, decimal size, zero fill, good CRC, sent once.
  const Frame& header = frames.front();
  ASSERT_EQ(header.kind, FrameKind::kHeader);
  Bytes expectedHeader;
  const std::string name = "x_Quendralovix_FIRMWARE_V1P05.bin";
  const std::string digits = std::to_string(c.size);
  expectedHeader.insert(expectedHeader.end(), name.begin(), name.end());
  expectedHeader.push_back(0);
  expectedHeader.insert(expectedHeader.end(), digits.begin(), digits.end());
  expectedHeader.resize(128, 0);
  EXPECT_EQ(header.data, expectedHeader) << "block 0 field";
  EXPECT_EQ(header.complement, 0xFF);
  EXPECT_TRUE(header.CrcOk()) << "block 0 CRC";

  // Data blocks: kinds, sequence and complement, image bytes then 1A fill, CRC.
  const int blocks = c.largeBlocks + c.smallBlocks;
  ASSERT_EQ(receiver_.Count(FrameKind::kData), blocks) << receiver_.Outline();
  std::size_t offset = 0;
  for (int i = 0; i < blocks; ++i) {
    const Frame& f = frames[static_cast<std::size_t>(i) + 1];
    const std::size_t length = i < c.largeBlocks ? 1024 : 128;
    const std::string which = "data block " + std::to_string(i + 1);
    ASSERT_EQ(f.kind, FrameKind::kData) << which;
    ASSERT_EQ(f.start, i < c.largeBlocks ? STX : SOH) << which;
    ASSERT_EQ(f.sequence, static_cast<std::uint8_t>((i + 1) & 0xFF)) << which;
    ASSERT_EQ(f.complement, static_cast<std::uint8_t>(~f.sequence)) << which;
    ASSERT_TRUE(f.CrcOk()) << which << " CRC " << f.crc;
    ASSERT_EQ(f.progressPos, i) << which << ": progress position when it was sent";
    for (std::size_t k = 0; k < length; ++k) {
      const std::uint8_t want = offset + k < c.size ? image_[offset + k] : 0x1A;
      ASSERT_EQ(f.data[k], want) << which << " byte " << k << (offset + k < c.size ? " (image)" : " (fill)");
    }
    offset += length;
    EXPECT_EQ(YmodemBytesInBlocks(static_cast<std::uint64_t>(i) + 1, c.size), std::min(offset, c.size))
        << "image bytes counted for the blocks up to " << which;
  }

  // The end: EOT, the closing block 0 with CRC 0000, a last EOT.
  std::vector<FrameKind> tail;
  for (std::size_t i = static_cast<std::size_t>(blocks) + 1; i < frames.size(); ++i) tail.push_back(frames[i].kind);
  EXPECT_THAT(tail, ::testing::ElementsAre(FrameKind::kEot, FrameKind::kClosing, FrameKind::kFinalEot));
  const Frame& closing = frames[frames.size() - 2];
  EXPECT_EQ(closing.data, Bytes(128, 0)) << "closing block 0 field";
  EXPECT_EQ(closing.crc, 0x0000) << "closing block 0 CRC";

  const fakes::ControlState bar = window->Control(IDC_PROGRESS);
  EXPECT_EQ(bar.rangeLow, 0);
  EXPECT_EQ(bar.rangeHigh, c.rangeHigh);
  EXPECT_EQ(bar.pos, c.finalPos);
  EXPECT_TRUE(bar.visible);
  EXPECT_TRUE(bar.enabled);

  ExpectOneWritePerFrame();
}

INSTANTIATE_TEST_SUITE_P(ImageSizes, YmodemLayout,
                         ::testing::Values(LayoutCase{"empty", 0, 0, 0, 0, 0}, LayoutCase{"one_byte", 1, 0, 1, 0, 0},
                                           LayoutCase{"one_small_block", 128, 0, 1, 0, 0},
                                           LayoutCase{"one_large_block_no_tail", 1024, 1, 0, 1, 0},
                                           LayoutCase{"large_block_and_one_byte", 1025, 1, 1, 1, 1},
                                           LayoutCase{"large_then_four_small", 1500, 1, 4, 1, 4},
                                           LayoutCase{"exactly_492_blocks_fit", 503808, 492, 0, 492, 491},
                                           LayoutCase{"491_large_and_one_small_fit", 502912, 491, 1, 491, 491}),
                         CaseName<LayoutCase>);

// An image that needs more blocks than the device's flash holds is refused before
// anything goes out: the device keeps its application.
TEST_F(YmodemSender, ImageNeedingMoreThan492BlocksIsRefusedBeforeBlockZero) {
  const std::pair<const char*, std::size_t> tooLarge[] = {
      {"492 large blocks and one byte", 503809},
      {"491 large blocks and two small ones", 502913},
  };
  for (const auto& [what, size] : tooLarge) {
    EXPECT_EQ(Send(size), kYmodemTooLarge) << what;
    EXPECT_TRUE(port_->Writes().empty()) << what << ": the device was written to";
    EXPECT_EQ(ElapsedMs(), 0u) << what;
  }
  EXPECT_EQ(YmodemDataBlocks(502913), 493u);
  EXPECT_EQ(YmodemDataBlocks(502912), 492u);
  EXPECT_EQ(YmodemDataBlocks(0), 0u);
  // 4 TiB are 2^32 blocks of 1024 bytes: a count cut to 32 bits would be 0, and pass.
  EXPECT_EQ(YmodemDataBlocks(std::uint64_t{1} << 42), std::uint64_t{1} << 32);
  EXPECT_EQ(YmodemDataBlocks((std::uint64_t{1} << 42) + 1), (std::uint64_t{1} << 32) + 1);
}

// ---------------------------------------------------------------------------------
// Waits and tries of each step

TEST_F(YmodemSender, FirstDataBlockFollowsTheReceiversCAtOnce) {
  ASSERT_EQ(Send(3000), kYmodemOk);
  const auto& frames = receiver_.Frames();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[1].atMs, kStartMs) << "first data block";
  // No pause anywhere after block 0.
  EXPECT_EQ(clock.SleptMs(), kStartMs);
  EXPECT_EQ(ElapsedMs(), kStartMs);
}

TEST_F(YmodemSender, BlockZeroAnsweredByCAloneThenSilenceEndsTwoMinutesAfterTheLastByte) {
  Answer(FrameKind::kHeader, [](int copy) { return copy == 0 ? Bytes{C} : Bytes{}; });
  EXPECT_EQ(Send(3000), kYmodemTriesExhausted);
  EXPECT_EQ(receiver_.Outline(), "block 0");
  // The C, with nothing behind it for a second, resends without counting; the silent
  // wait after that lasts a minute, and the one after it ends with the first read that
  // ends two minutes after the C, though tries are left.
  EXPECT_EQ(receiver_.Count(FrameKind::kHeader), 3);
  const std::uint64_t lastByteMs = kStartMs;
  EXPECT_GE(ElapsedMs(), lastByteMs + 120'000);
  EXPECT_LT(ElapsedMs(), lastByteMs + 120'000 + kReadTimeoutMs);
}

TEST_F(YmodemSender, BlockZeroAcknowledgedWithoutCIsSentAgainWithoutCounting) {
  // The wait for the C is one of its own; a missing C is no try.
  Answer(FrameKind::kHeader, [](int copy) { return copy == 0 ? Bytes{ACK} : Bytes{ACK, C}; });
  EXPECT_EQ(Send(1024), kYmodemOk);
  EXPECT_EQ(receiver_.Count(FrameKind::kHeader), 2);
  EXPECT_EQ(ElapsedMs(), 2 * 800 + kSilentHeaderMs);
}

// The answer read after a frame is the answer to that frame: a receiver that sends one
// 'C' too many with its answer to block 0 and refuses the image's last block once gets
// that block again, instead of the sender taking each earlier answer for the next
// block's and ending with the last block missing.
TEST_F(YmodemSender, AStrayByteDoesNotShiftTheAnswersToLaterBlocks) {
  receiver_.SetPolicy([](const Frame& f) {
    if (f.kind == FrameKind::kHeader) return Bytes{ACK, C, C};
    if (f.kind == FrameKind::kData && f.number == 6 && f.copy == 0) return Bytes{NAK};
    return ReceiverModel::WellBehaved(f);
  });
  EXPECT_EQ(Send(2500), kYmodemOk);  // two 1024-byte blocks, four 128-byte blocks
  std::string copies;
  for (const Frame& f : receiver_.Frames()) {
    if (f.kind == FrameKind::kData) copies += std::to_string(f.number);
  }
  EXPECT_EQ(copies, "1234566") << "data blocks as the receiver got them";
  EXPECT_EQ(receiver_.Outline(),
            "block 0, data block 1, data block 2, data block 3, data block 4, data block 5, data block 6, EOT, "
            "closing block 0, final EOT");
}

TEST_F(YmodemSender, ZeroBytesAreNoAnswer) {
  receiver_.SetPolicy([](const Frame& f) {
    Bytes answer;
    for (std::uint8_t b : ReceiverModel::WellBehaved(f)) answer.insert(answer.end(), {0x00, 0x00, b});
    return answer;
  });
  EXPECT_EQ(Send(1500), kYmodemOk);
  for (const Frame& f : receiver_.Frames()) EXPECT_EQ(f.copy, 0) << f.Describe() << " was sent again";
  EXPECT_EQ(ElapsedMs(), kStartMs);
}

// ---------------------------------------------------------------------------------
// The answer amid bytes that are no answer

// Each row's receiver answers one frame once, with the answer among bytes that mean
// nothing to the sender, and is silent for every copy after it, like a receiver that
// has moved on (a bootloader that has closed the batch answers nothing more). The
// sender must take the answer and never send the frame again.
struct AmidCase {
  const char* what;
  FrameKind kind;
  Bytes answer;
};

class YmodemAnswerAmidNoise : public YmodemSender, public ::testing::WithParamInterface<AmidCase> {};

TEST_P(YmodemAnswerAmidNoise, IsTakenWithoutASecondSending) {
  const AmidCase& c = GetParam();
  Answer(
      c.kind, [&c](int copy) { return copy == 0 ? c.answer : Bytes{}; }, c.kind == FrameKind::kData ? 2 : 0);
  ASSERT_EQ(Send(3 * 1024), kYmodemOk) << KindName(c.kind) << " answered with the answer amid other bytes";
  for (const Frame& f : receiver_.Frames()) EXPECT_EQ(f.copy, 0) << f.Describe() << " was sent again";
  EXPECT_EQ(receiver_.DataStream(), image_) << "the image as the receiver got it";
  EXPECT_EQ(receiver_.Count(FrameKind::kFinalEot), 1);
  EXPECT_EQ(ElapsedMs(), kStartMs) << "no wait may run out";
  ExpectOneWritePerFrame();
}

constexpr std::uint8_t kNoise = 0x55;

INSTANTIATE_TEST_SUITE_P(
    Answers, YmodemAnswerAmidNoise,
    ::testing::Values(AmidCase{"block0_noise_ahead_of_ack_and_c", FrameKind::kHeader, {kNoise, ACK, C}},
                      AmidCase{"block0_noise_between_ack_and_c", FrameKind::kHeader, {ACK, kNoise, C}},
                      AmidCase{"block0_lone_can_then_ack_and_c", FrameKind::kHeader, {CAN, ACK, C}},
                      // A 'C' sent before block 0 reached the receiver, then its answer.
                      AmidCase{"block0_c_that_crossed_it_then_ack_and_c", FrameKind::kHeader, {C, ACK, C}},
                      AmidCase{"data_block_noise_ahead_of_ack", FrameKind::kData, {kNoise, ACK}},
                      AmidCase{"data_block_c_ahead_of_ack", FrameKind::kData, {C, ACK}},
                      AmidCase{"data_block_lone_can_then_ack", FrameKind::kData, {CAN, ACK}},
                      // The line repeated the ACK.
                      AmidCase{"data_block_noise_then_ack_twice", FrameKind::kData, {kNoise, ACK, ACK}},
                      AmidCase{"eot_noise_ahead_of_ack", FrameKind::kEot, {kNoise, ACK}},
                      AmidCase{"eot_noise_ahead_of_ack_and_c", FrameKind::kEot, {kNoise, ACK, C}},
                      AmidCase{"eot_lone_can_then_ack", FrameKind::kEot, {CAN, ACK}},
                      AmidCase{"closing_block_noise_ahead_of_ack", FrameKind::kClosing, {kNoise, ACK}},
                      // The receiver's 'C' for the next block 0, come after the sender has
                      // sent the closing block.
                      AmidCase{"closing_block_c_ahead_of_ack", FrameKind::kClosing, {C, ACK}}),
    CaseName<AmidCase>);

// Noise ahead of the receiver's answer can hold an 06 of its own. An ACK amid noise with
// a byte behind it that no receiver sends there is no answer: the frame goes again, once
// the receiver's own answer (a NAK) has come or the wait has run out, and the receiver,
// answering every copy after the first with ACK, gets the whole image. Taken for an ACK,
// it would make the sender go on to a block the receiver refuses for good.
struct DoubtedAckCase {
  const char* what;
  FrameKind kind;
  Bytes answer;  // to the frame's first sending
  std::uint64_t waitedMs;
};

class YmodemAckAmidNoise : public YmodemSender, public ::testing::WithParamInterface<DoubtedAckCase> {};

TEST_P(YmodemAckAmidNoise, IsNoAnswerWhenTheReceiversOwnFollows) {
  const DoubtedAckCase& c = GetParam();
  Answer(
      c.kind, [&c](int copy) { return copy == 0 ? c.answer : Bytes{ACK}; }, c.kind == FrameKind::kData ? 2 : 0);
  ASSERT_EQ(Send(std::size_t{3} * 1024), kYmodemOk);
  int sends = 0;
  for (const Frame& f : receiver_.Frames()) sends += f.kind == c.kind && (c.kind != FrameKind::kData || f.number == 2);
  EXPECT_EQ(sends, 2) << KindName(c.kind) << " sends (once: the 06 amid the noise was taken for the ACK)";
  EXPECT_EQ(receiver_.DataStream(), image_) << "the image as the receiver got it";
  EXPECT_EQ(receiver_.Outline(), "block 0, data block 1, data block 2, data block 3, EOT, closing block 0, final EOT");
  EXPECT_EQ(ElapsedMs(), kStartMs + c.waitedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, YmodemAckAmidNoise,
    ::testing::Values(
        DoubtedAckCase{
            "data_block_noise_with_an_ack_ahead_of_nak", FrameKind::kData, {kNoise, 0xB0, ACK, 0x77, 0x3A, NAK}, 0},
        DoubtedAckCase{"data_block_noise_ack_right_ahead_of_nak", FrameKind::kData, {kNoise, ACK, NAK}, 0},
        DoubtedAckCase{"data_block_lone_can_ack_then_nak", FrameKind::kData, {CAN, ACK, NAK}, 0},
        // The receiver's answer was lost: the wait runs out.
        DoubtedAckCase{
            "data_block_noise_with_an_ack_then_silence", FrameKind::kData, {kNoise, ACK, 0x77}, kSilentDataBlockMs},
        DoubtedAckCase{"eot_noise_with_an_ack_ahead_of_nak", FrameKind::kEot, {kNoise, ACK, 0x77, NAK}, 0}),
    CaseName<DoubtedAckCase>);

// A receiver that keeps sending bytes that answer nothing still ends the transfer: its
// bytes use up each wait as silence does.
struct GarbageCase {
  const char* what;
  FrameKind from;  // every frame from the first of this kind on is answered with garbage
  int sends;       // of that frame
  std::uint64_t endsMs;
};

class YmodemEndlessGarbage : public YmodemSender, public ::testing::WithParamInterface<GarbageCase> {};

TEST_P(YmodemEndlessGarbage, EndsTheTransferInTime) {
  const GarbageCase& c = GetParam();
  constexpr std::uint64_t kGapMs = 250;
  bool talking = false;
  receiver_.SetPolicy([&](const Frame& f) {
    if (f.kind != c.from) return ReceiverModel::WellBehaved(f);
    // From now on, for five minutes, a byte that answers nothing every 250 ms.
    for (std::uint64_t at = kGapMs; !talking && at <= 300'000; at += kGapMs) {
      port_->Send(Bytes{static_cast<std::uint8_t>('a' + at % 7)}, at);
    }
    talking = true;
    return Bytes{};
  });
  EXPECT_EQ(Send(3 * 1024), kYmodemTriesExhausted);
  EXPECT_EQ(receiver_.Count(c.from), c.sends) << KindName(c.from) << " sends";
  EXPECT_GE(ElapsedMs(), c.endsMs);
  EXPECT_LE(ElapsedMs(), c.endsMs + kGapMs) << "the transfer went on past its bound";
}

INSTANTIATE_TEST_SUITE_P(Answers, YmodemEndlessGarbage,
                         ::testing::Values(
                             // Nothing has answered a frame for two minutes: the receiver is taken for gone.
                             GarbageCase{"from_block0", FrameKind::kHeader, 2, 120'000},
                             // Ten waits of 10 s, each a try.
                             GarbageCase{"from_the_first_data_block", FrameKind::kData, 10, kStartMs + 10 * 10'000},
                             GarbageCase{"from_the_closing_block", FrameKind::kClosing, 10, kStartMs + 10 * 10'000}),
                         CaseName<GarbageCase>);

struct DataBlockCase {
  const char* what;
  std::function<Bytes(int copy)> answer;  // to data block 2
  std::uint8_t result;
  int copies;  // of data block 2
  std::uint64_t waitedMs;
};

class YmodemDataBlockTries : public YmodemSender, public ::testing::WithParamInterface<DataBlockCase> {};

TEST_P(YmodemDataBlockTries, CountsEveryAnswerButAck) {
  const DataBlockCase& c = GetParam();
  Answer(FrameKind::kData, c.answer, 2);
  EXPECT_EQ(Send(3 * 1024), c.result);
  int copies = 0;
  for (const Frame& f : receiver_.Frames()) copies += f.kind == FrameKind::kData && f.number == 2 ? 1 : 0;
  EXPECT_EQ(copies, c.copies) << "copies of data block 2";
  if (c.result == kYmodemOk) {
    EXPECT_EQ(receiver_.DataStream(), Bytes(image_.begin(), image_.end()));
  } else {
    EXPECT_EQ(receiver_.Outline(), "block 0, data block 1, data block 2") << "nothing may follow the failed block";
  }
  EXPECT_EQ(ElapsedMs(), kStartMs + c.waitedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, YmodemDataBlockTries,
    ::testing::Values(DataBlockCase{"nak_ten_times", [](int) { return Bytes{NAK}; }, kYmodemTriesExhausted, 10, 0},
                      DataBlockCase{"nak_nine_times_then_ack", [](int copy) { return Bytes{copy < 9 ? NAK : ACK}; },
                                    kYmodemOk, 10, 0},
                      // A lone CAN is a refusal of the block; a 'C' means nothing after a data block.
                      DataBlockCase{"lone_can_is_a_try_and_c_no_answer",
                                    [](int copy) { return Bytes{copy % 2 == 0 ? CAN : C}; }, kYmodemTriesExhausted, 10,
                                    5 * kSecondCanWaitMs + 5 * kSilentDataBlockMs},
                      DataBlockCase{"can_can_refuses_the_transfer_at_once",
                                    [](int) {
                                      return Bytes{CAN, CAN};
                                    },
                                    kYmodemTriesExhausted, 1, 0},
                      DataBlockCase{"silent_ten_times", [](int) { return Bytes{}; }, kYmodemTriesExhausted, 10,
                                    10 * kSilentDataBlockMs}),
    CaseName<DataBlockCase>);

struct EotCase {
  const char* what;
  std::function<Bytes(int copy)> answer;
  std::uint8_t result;
  int eots;
  std::uint64_t silentWaits;
};

class YmodemEotTries : public YmodemSender, public ::testing::WithParamInterface<EotCase> {};

TEST_P(YmodemEotTries, NeedsOneAck) {
  const EotCase& c = GetParam();
  Answer(FrameKind::kEot, c.answer);
  EXPECT_EQ(Send(200), c.result);
  EXPECT_EQ(receiver_.Count(FrameKind::kEot), c.eots);
  EXPECT_EQ(receiver_.Count(FrameKind::kClosing), c.result == kYmodemOk ? 1 : 0);
  EXPECT_EQ(ElapsedMs(), kStartMs + c.silentWaits * kSilentHandshakeMs);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, YmodemEotTries,
    ::testing::Values(EotCase{"nak_then_ack", [](int copy) { return Bytes{copy == 0 ? NAK : ACK}; }, kYmodemOk, 2, 0},
                      // As YMODEM receivers do: the ACK, and at once the 'C' that asks for the next block 0.
                      EotCase{"ack_and_c_at_once",
                              [](int) {
                                return Bytes{ACK, C};
                              },
                              kYmodemOk, 1, 0},
                      EotCase{"nak_ten_times", [](int) { return Bytes{NAK}; }, kYmodemTriesExhausted, 10, 0},
                      EotCase{"silent_ten_times", [](int) { return Bytes{}; }, kYmodemTriesExhausted, 10, 10}),
    CaseName<EotCase>);

struct ClosingCase {
  const char* what;
  std::function<Bytes(int copy)> closing;
  Bytes finalEot;
  std::uint8_t result;
  int closingSends;
  bool finalEotSent;
  std::uint64_t silentWaits;  // of the closing block and the final EOT
};

class YmodemClosingTries : public YmodemSender, public ::testing::WithParamInterface<ClosingCase> {};

TEST_P(YmodemClosingTries, CountsSilentWaitsOnly) {
  const ClosingCase& c = GetParam();
  receiver_.SetPolicy([&c](const Frame& f) {
    if (f.kind == FrameKind::kClosing) return c.closing(f.copy);
    if (f.kind == FrameKind::kFinalEot) return c.finalEot;
    return ReceiverModel::WellBehaved(f);
  });
  EXPECT_EQ(Send(128), c.result);
  EXPECT_EQ(receiver_.Count(FrameKind::kClosing), c.closingSends);
  EXPECT_EQ(receiver_.Count(FrameKind::kFinalEot), c.finalEotSent ? 1 : 0);
  for (const Frame& f : receiver_.Frames()) {
    if (f.kind == FrameKind::kClosing) {
      EXPECT_EQ(f.crc, 0x0000) << f.Describe();
    }
  }
  EXPECT_EQ(ElapsedMs(), kStartMs + c.silentWaits * kSilentHandshakeMs);
}

Bytes SilentThenAck(int copy, int silent) {
  return copy < silent ? Bytes{} : Bytes{ACK};
}

INSTANTIATE_TEST_SUITE_P(
    Answers, YmodemClosingTries,
    ::testing::Values(
        ClosingCase{"ack_at_once", [](int) { return Bytes{ACK}; }, {ACK}, kYmodemOk, 1, true, 0},
        ClosingCase{"final_eot_unanswered_is_still_success", [](int) { return Bytes{ACK}; }, {}, kYmodemOk, 1, true, 1},
        ClosingCase{"eight_silent_waits_then_final_eot_unanswered",
                    [](int copy) { return SilentThenAck(copy, 8); },
                    {},
                    kYmodemOk,
                    9,
                    true,
                    9},
        ClosingCase{"nine_silent_waits_then_final_eot_unanswered",
                    [](int copy) { return SilentThenAck(copy, 9); },
                    {},
                    kYmodemTriesExhausted,
                    10,
                    true,
                    10},
        ClosingCase{"nine_silent_waits_then_final_eot_acknowledged",
                    [](int copy) { return SilentThenAck(copy, 9); },
                    {ACK},
                    kYmodemOk,
                    10,
                    true,
                    9},
        ClosingCase{"ten_silent_waits", [](int) { return Bytes{}; }, {ACK}, kYmodemTriesExhausted, 10, false, 10},
        ClosingCase{"nak_resends_without_counting",
                    [](int copy) { return Bytes{copy < 20 ? NAK : ACK}; },
                    {ACK},
                    kYmodemOk,
                    21,
                    true,
                    0},
        ClosingCase{
            "final_eot_answered_by_nak_is_success", [](int) { return Bytes{ACK}; }, {NAK}, kYmodemOk, 1, true, 0}),
    CaseName<ClosingCase>);

// A block 0 or closing block 0 that the receiver asks for again (NAK; for block 0 also
// a 'C' alone) goes again without counting a try; 100 such resends are allowed, the
// 101st request ends the transfer.
struct UnexpectedCase {
  const char* what;
  FrameKind kind;
  std::function<Bytes(int copy)> answer;
  std::uint8_t result;
  int sends;
  std::uint64_t pausesMs;  // block 0 pauses 800 ms after each send, the closing block not
  // A 'C' asks for the block again only once nothing has come behind it for a second.
  std::uint64_t lonelyCs = 0;
};

class YmodemUnexpectedReplies : public YmodemSender, public ::testing::WithParamInterface<UnexpectedCase> {};

TEST_P(YmodemUnexpectedReplies, AreBounded) {
  const UnexpectedCase& c = GetParam();
  Answer(c.kind, c.answer);
  EXPECT_EQ(Send(1024), c.result);
  EXPECT_EQ(receiver_.Count(c.kind), c.sends) << KindName(c.kind) << " sends";
  EXPECT_EQ(clock.SleptMs(), c.pausesMs);
  EXPECT_EQ(ElapsedMs(), clock.SleptMs() + c.lonelyCs * 1000) << "no wait may run out";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, YmodemUnexpectedReplies,
    ::testing::Values(UnexpectedCase{"block0_nak_100_times_then_accepted", FrameKind::kHeader,
                                     [](int copy) {
                                       return copy < 100 ? Bytes{NAK} : Bytes{ACK, C};
                                     },
                                     kYmodemOk, 101, 101 * 800},
                      UnexpectedCase{"block0_never_accepted", FrameKind::kHeader, [](int) { return Bytes{NAK}; },
                                     kYmodemTriesExhausted, 101, 101 * 800},
                      UnexpectedCase{"block0_refused_with_can_can_ends_at_once", FrameKind::kHeader,
                                     [](int) {
                                       return Bytes{CAN, CAN};
                                     },
                                     kYmodemTriesExhausted, 1, 800},
                      UnexpectedCase{"block0_ack_followed_by_nak", FrameKind::kHeader,
                                     [](int) {
                                       return Bytes{ACK, NAK};
                                     },
                                     kYmodemTriesExhausted, 101, 101 * 800},
                      UnexpectedCase{"block0_c_alone_100_times_then_accepted", FrameKind::kHeader,
                                     [](int copy) {
                                       return copy < 100 ? Bytes{C} : Bytes{ACK, C};
                                     },
                                     kYmodemOk, 101, 101 * 800, 100},
                      // A receiver that took the bytes of a broken block 0 for keys and
                      // answered each with 'C': one request, one more sending.
                      UnexpectedCase{"block0_run_of_cs_is_one_request", FrameKind::kHeader,
                                     [](int copy) {
                                       return copy == 0 ? Bytes(60, C) : Bytes{ACK, C};
                                     },
                                     kYmodemOk, 2, 2 * 800, 1},
                      // A receiver that threw the closing block away asks for it again.
                      UnexpectedCase{"closing_block_c_alone_100_times_then_accepted", FrameKind::kClosing,
                                     [](int copy) { return Bytes{copy < 100 ? C : ACK}; }, kYmodemOk, 101, 800, 100},
                      UnexpectedCase{"closing_block_run_of_cs_is_one_request", FrameKind::kClosing,
                                     [](int copy) { return copy == 0 ? Bytes(60, C) : Bytes{ACK}; }, kYmodemOk, 2, 800,
                                     1},
                      UnexpectedCase{"closing_block_nak_100_times_then_accepted", FrameKind::kClosing,
                                     [](int copy) { return Bytes{copy < 100 ? NAK : ACK}; }, kYmodemOk, 101, 800},
                      UnexpectedCase{"closing_block_never_accepted", FrameKind::kClosing,
                                     [](int) { return Bytes{NAK}; }, kYmodemTriesExhausted, 101, 800}),
    CaseName<UnexpectedCase>);

// ---------------------------------------------------------------------------------
// Decisions for a support trace

class NoteRecorder final : public ILineTrace {
 public:
  NoteRecorder() { SetLineTrace(this); }
  ~NoteRecorder() override { SetLineTrace(nullptr); }
  NoteRecorder(const NoteRecorder&) = delete;
  NoteRecorder& operator=(const NoteRecorder&) = delete;
  void Sent(std::span<const std::uint8_t>) override {}
  void Received(std::span<const std::uint8_t>) override {}
  void Note(std::string_view event) override { notes.emplace_back(event); }

  // True when lines occur in notes, one right after the other.
  bool Noted(const std::vector<std::string>& lines) const {
    return std::search(notes.begin(), notes.end(), lines.begin(), lines.end()) != notes.end();
  }

  std::vector<std::string> notes;
};

std::ostream& operator<<(std::ostream& out, const NoteRecorder& recorder) {
  for (const std::string& note : recorder.notes) out << "\n  " << note;
  return out;
}

TEST_F(YmodemSender, NotesEveryDecisionInTheLineTrace) {
  receiver_.SetPolicy([](const Frame& f) {
    if (f.kind == FrameKind::kData && f.number == 2 && f.copy == 0) return Bytes{0x55, NAK};
    return ReceiverModel::WellBehaved(f);
  });
  NoteRecorder recorder;
  ASSERT_EQ(Send(2 * 1024 + 100), kYmodemOk);
  EXPECT_TRUE(
      recorder.Noted({"input discarded", "block 2 sent (1029 bytes)", "0x55 passed over: no answer to block 2",
                      "NAK to block 2", "input discarded", "block 2 sent again (1029 bytes)", "ACK to block 2"}))
      << recorder;
  EXPECT_TRUE(recorder.Noted({"block 3 sent (133 bytes)", "ACK to block 3", "input discarded", "EOT sent"}))
      << recorder;
  ASSERT_FALSE(recorder.notes.empty());
  EXPECT_EQ(recorder.notes.back(), "transfer done: 3 data blocks, 2148 bytes");
}

TEST_F(YmodemSender, NotesWhyATransferFailed) {
  Answer(
      FrameKind::kData,
      [](int) {
        return Bytes{CAN, CAN};
      },
      1);
  NoteRecorder recorder;
  ASSERT_EQ(Send(1024), kYmodemTriesExhausted);
  EXPECT_TRUE(recorder.Noted({"CAN CAN after block 1: the receiver refuses the transfer",
                              "block 1 failed, the last answer CAN CAN: transfer ended"}))
      << recorder;
}

// ---------------------------------------------------------------------------------
// The port closed by the window's thread during the transfer

TEST_F(YmodemSender, PortClosedDuringDataEndsAtTheTryLimitWithoutWaiting) {
  receiver_.SetPolicy([](const Frame& f) {
    if (f.kind == FrameKind::kData && f.number == 3) {
      g_hComPort.Take()->Close();
      return Bytes{};
    }
    return ReceiverModel::WellBehaved(f);
  });
  EXPECT_EQ(Send(5 * 1024), kYmodemTriesExhausted);
  EXPECT_EQ(receiver_.Outline(), "block 0, data block 1, data block 2, data block 3");
  EXPECT_EQ(port_->Writes().size(), 4u) << "nothing may be written to the closed port";
  EXPECT_EQ(ElapsedMs(), kStartMs);
}

TEST_F(YmodemSender, PortClosedBeforeBlockZeroIsAcceptedStillPausesPerTry) {
  Answer(FrameKind::kHeader, [](int) {
    g_hComPort.Take()->Close();
    return Bytes{};
  });
  EXPECT_EQ(Send(1024), kYmodemTriesExhausted);
  EXPECT_EQ(port_->Writes().size(), 1u) << "nothing may be written to the closed port";
  EXPECT_EQ(ElapsedMs(), 10 * 800);
}

// ---------------------------------------------------------------------------------
// ReadReplyByte

TEST_F(YmodemSender, ReadReplyByteSpendsAnAttemptOnEachZeroByte) {
  port_->Send(Bytes{0x00, 0x00, 'x'});
  SerialPortLink link([this] { return port_; });
  std::uint8_t reply = 0;
  EXPECT_EQ(ReadReplyByte(link, &reply, 2), -1) << "two attempts, two 00 bytes";
  EXPECT_EQ(ReadReplyByte(link, &reply, 1), 0);
  EXPECT_EQ(reply, 'x');
  EXPECT_EQ(ElapsedMs(), 0u);
}

TEST_F(YmodemSender, ReadReplyByteWaitsOneReadTimeOutPerAttempt) {
  SerialPortLink link([this] { return port_; });
  std::uint8_t reply = 0x55;
  EXPECT_EQ(ReadReplyByte(link, &reply, 3), -1);
  EXPECT_EQ(reply, 0x55) << "nothing may be stored without a reply";
  EXPECT_EQ(ElapsedMs(), 3u * kReadTimeoutMs);
}

TEST_F(YmodemSender, ReadReplyByteOnAClosedPortTakesNoTime) {
  g_hComPort.Take()->Close();
  SerialPortLink link([] { return g_hComPort.Get(); });
  std::uint8_t reply = 0;
  EXPECT_EQ(ReadReplyByte(link, &reply, 100'000), -1);
  EXPECT_EQ(ElapsedMs(), 0u);
}

}  // namespace
