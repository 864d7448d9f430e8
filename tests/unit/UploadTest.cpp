// The upload step: the two menu choices "1" with their waits, the image read from its
// file, the wait for the receiver, the transfer and the closing text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FakeQuendralovix.h"
#include "NamedPipe.h"
#include "Rig.h"
#include "TempDir.h"
#include "firmware/FileSelect.h"
#include "firmware/Upload.h"
#include "firmware/Ymodem.h"
#include "resource.h"
#include "serial/PortOperations.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPath = "/dev/fake0";
constexpr const char* kFileName = "x_Quendralovix_FIRMWARE_V1P05.bin";
// How the trace shows the write of block 0.
constexpr std::string_view kBlockZeroWrite = "write 01 00 FF";

// A wait that never hears the bootloader: polls that each end with one empty read, 100 ms
// between them, until a minute has passed; the 24th poll is the last to begin within it.
constexpr std::uint64_t kReadTimeout = 2500;
constexpr std::uint64_t kFailedWaitMs = 24 * kReadTimeout + 23 * 100;
// A menu choice answered at once with a line: 100 ms, one poll that reads its first 8
// bytes without waiting, then 20 ms, the purge and 10 ms.
constexpr std::uint64_t kAnsweredChoiceMs = 100 + 20 + 10;

std::vector<std::uint8_t> SampleImage(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  unsigned x = 12345;
  for (auto& b : image) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return image;
}

// An image of the device's own: the marker at byte 100.
std::vector<std::uint8_t> MarkedImage(std::size_t size) {
  std::vector<std::uint8_t> image = SampleImage(size);
  std::copy(kFirmwareMarker.begin(), kFirmwareMarker.end(), image.begin() + 100);
  return image;
}

class UploadTest : public fakes::RigTest {
 protected:
  void SetUp() override {
    serial.AddNode(kPath);
    dir = fakes::MakeTempDir("korvane-upload");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // A bootloader on the open port, at its menu.
  void Connect(fakes::QuendralovixOptions options = {}) {
    options.startInBootloader = true;
    device = std::make_unique<fakes::FakeQuendralovix>(options);
    serial.SetPeer([this](fakes::FakeSerialPort& port, const std::vector<std::uint8_t>& written) {
      if (g_pFirmwareImage != nullptr && imageDuringTransfer.empty()) {
        imageDuringTransfer.assign(g_pFirmwareImage, g_pFirmwareImage + image.size());
      }
      device->Script()(port, written);
    });
    g_hComPort.Set(serial.Open(kPath).port);
    trace.Clear();
  }

  std::string WriteImageFile(std::vector<std::uint8_t> bytes) {
    image = std::move(bytes);
    const fs::path path = dir / kFileName;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    return path.string();
  }

  // Menu choices "1" before block 0.
  int ChoicesSent() const {
    int count = 0;
    for (const auto& w : serial.Ports().front()->Writes()) {
      if (w.size() == 133 && w[0] == kSoh) break;
      count += w == std::vector<std::uint8_t>{'1'};
    }
    return count;
  }

  // Virtual time at which block 0 was written, if it was.
  std::optional<std::uint64_t> BlockZeroStart() const {
    for (const auto& e : trace.Events()) {
      if (e.what.starts_with(kBlockZeroWrite)) return e.timeMs;
    }
    return std::nullopt;
  }

  fs::path dir;
  std::unique_ptr<fakes::FakeQuendralovix> device;
  std::vector<std::uint8_t> image;
  std::vector<std::uint8_t> imageDuringTransfer;
};

TEST_F(UploadTest, SendsTheFileToTheReceiverAndReadsTheClosingText) {
  fakes::QuendralovixOptions options;
  options.completionText = std::string(300, '*');
  Connect(options);
  // The application answered the identification: the image must carry the marker.
  g_nDeviceType = kTypeApplication;
  const std::string path = WriteImageFile(MarkedImage(1500));

  ASSERT_EQ(UploadFirmwareImage(dlg, path, kFileName), 1);

  EXPECT_TRUE(device->BatchEnded()) << "the closing block 0 was not acknowledged";
  EXPECT_EQ(device->FileName(), kFileName);
  EXPECT_EQ(device->SizeField(), "1500");
  EXPECT_EQ(device->Image(), image) << "the receiver's image differs from the file";
  EXPECT_EQ(imageDuringTransfer, image) << "g_pFirmwareImage did not hold the file during the transfer";
  EXPECT_EQ(g_pFirmwareImage, nullptr);
  EXPECT_TRUE(IsComPortOpen());

  // Two choices, each answered at once, then the sender, which starts every frame on an
  // empty input queue.
  const std::vector<std::string> expected = {"write 31",    "sleep 100", "sleep 20",   "purge input",
                                             "sleep 10",    "write 31",  "sleep 100",  "sleep 20",
                                             "purge input", "sleep 10",  "purge input"};
  std::vector<std::string> steps;
  for (const auto& line : trace.Lines()) {
    if (line.starts_with(kBlockZeroWrite)) break;
    if (line.starts_with("write") || line.starts_with("sleep 10") || line.starts_with("sleep 20") ||
        line.starts_with("purge")) {
      steps.push_back(line);
    }
  }
  EXPECT_EQ(steps, expected);

  // The closing text is read up to 127 bytes; the rest stays on the line.
  int left = 0;
  while (ReadComByte()) ++left;
  EXPECT_EQ(left, 300 - 127);
}

// The name in block 0 holds 63 bytes at most; a longer name is cut.
class UploadNameTest : public UploadTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(UploadNameTest, BlockZeroCarriesTheNameCutTo63Bytes) {
  Connect();
  const std::string path = WriteImageFile(SampleImage(200));
  std::string name(GetParam() - 4, 'n');
  name += ".bin";

  ASSERT_EQ(UploadFirmwareImage(dlg, path, name), 1);

  EXPECT_EQ(device->FileName(), name.substr(0, 63)) << "name of " << name.size() << " bytes";
  EXPECT_EQ(device->SizeField(), "200");
  EXPECT_EQ(device->Image(), image);
}

INSTANTIATE_TEST_SUITE_P(Lengths, UploadNameTest, testing::Values(5u, 63u, 64u, 200u),
                         [](const auto& tc) { return "Bytes" + std::to_string(tc.param); });

TEST_F(UploadTest, ReceiverThatSpeaksLateIsWaitedForAndServedAtOnce) {
  fakes::QuendralovixOptions options;
  options.receiverDelayMs = 50'000;
  Connect(options);
  const std::string path = WriteImageFile(SampleImage(3000));

  ASSERT_EQ(UploadFirmwareImage(dlg, path, kFileName), 1);
  EXPECT_EQ(device->Image(), image);

  // The second "1" went out after the first choice; the receiver's 'C' 50 s later.
  const std::uint64_t firstRequest = kAnsweredChoiceMs + 50'000;
  const auto start = BlockZeroStart();
  ASSERT_TRUE(start.has_value());
  // Block 0 follows the poll that read the 'C' (which ends with one empty read) at once.
  EXPECT_GE(*start, firstRequest + kReadTimeout);
  EXPECT_LT(*start, firstRequest + kReadTimeout + 100) << "another poll came between the 'C' and block 0";
}

struct FailureCase {
  const char* name;
  int answeredChoices;
  std::uint64_t receiverDelayMs;
  int refusedBlock;
  bool portOpen;
  enum { kFile, kNoFile, kDirectory, kPipe, kOver4GiB, kTooManyBlocks, kMarkerGone } file;
  int choicesSent;
  std::uint64_t endsAtMs;  // 0: not checked
  bool blockZeroSent;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class UploadFailureTest : public UploadTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(UploadFailureTest, FailsCleanly) {
  const auto& c = GetParam();
  fakes::QuendralovixOptions options;
  options.answeredChoices = c.answeredChoices;
  options.receiverDelayMs = c.receiverDelayMs;
  options.refusedBlock = c.refusedBlock;
  Connect(options);
  if (!c.portOpen) CloseComPort();
  std::string path = WriteImageFile(SampleImage(5000));
  if (c.file == FailureCase::kNoFile) fs::remove(path);
  if (c.file == FailureCase::kDirectory) path = dir.string();
  if (c.file == FailureCase::kPipe) {
    if (!fakes::FileSystemHasNamedPipes()) GTEST_SKIP() << "this system's file systems have no named pipes";
    fs::remove(path);
    fakes::MakeNamedPipe(path);
  }
  // Sparse: a length that a 32-bit count would wrap to 1.
  if (c.file == FailureCase::kOver4GiB) fs::resize_file(path, (std::uint64_t{1} << 32) + 1);
  // 491 blocks of 1024 bytes and two of 128: one block more than the flash holds.
  if (c.file == FailureCase::kTooManyBlocks) fs::resize_file(path, 502913);
  // Accepted as an image of the device, then replaced by a file without the marker.
  if (c.file == FailureCase::kMarkerGone) g_nDeviceType = kTypeApplication;
  const std::uint64_t start = clock.NowMs();

  EXPECT_EQ(UploadFirmwareImage(dlg, path, kFileName), 0);

  EXPECT_EQ(g_pFirmwareImage, nullptr) << "the image was not released";
  EXPECT_TRUE(imageDuringTransfer.empty() || c.blockZeroSent) << "the image was loaded";
  EXPECT_EQ(ChoicesSent(), c.choicesSent) << "menu choices \"1\" sent";
  if (c.endsAtMs != 0) {
    EXPECT_EQ(clock.NowMs() - start, c.endsAtMs) << "virtual time of the upload";
  }
  EXPECT_EQ(BlockZeroStart().has_value(), c.blockZeroSent);
  EXPECT_EQ(IsComPortOpen(), c.portOpen) << "the upload leaves the port as it found it";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, UploadFailureTest,
    testing::Values(
        FailureCase{"SilentBootloader", 0, 3000, 0, true, FailureCase::kFile, 1, 100 + kFailedWaitMs, false},
        FailureCase{"SecondChoiceUnanswered", 1, 3000, 0, true, FailureCase::kFile, 2,
                    kAnsweredChoiceMs + 100 + kFailedWaitMs, false},
        FailureCase{"FileRemoved", 1000, 3000, 0, true, FailureCase::kNoFile, 2, 2 * kAnsweredChoiceMs, false},
        FailureCase{"FileIsADirectory", 1000, 3000, 0, true, FailureCase::kDirectory, 2, 2 * kAnsweredChoiceMs, false},
        // Opening a pipe would wait for a writer for ever.
        FailureCase{"FileIsAPipe", 1000, 3000, 0, true, FailureCase::kPipe, 2, 2 * kAnsweredChoiceMs, false},
        FailureCase{"FileOver4GiB", 1000, 1000, 0, true, FailureCase::kOver4GiB, 2, 2 * kAnsweredChoiceMs, false},
        FailureCase{"ImageNeedsMoreBlocksThanTheFlashHolds", 1000, 1000, 0, true, FailureCase::kTooManyBlocks, 2,
                    2 * kAnsweredChoiceMs, false},
        FailureCase{"ImageWithoutTheMarker", 1000, 1000, 0, true, FailureCase::kMarkerGone, 2, 2 * kAnsweredChoiceMs,
                    false},
        FailureCase{"ReceiverNeverAsks", 1000, 1'000'000'000, 0, true, FailureCase::kFile, 2,
                    2 * kAnsweredChoiceMs + kFailedWaitMs, false},
        FailureCase{"TransferRefused", 1000, 3000, 2, true, FailureCase::kFile, 2, 0, true},
        // A closed port is never read: the polls cost only their pauses.
        FailureCase{"PortClosed", 1000, 3000, 0, false, FailureCase::kFile, 0, 100 + 99 * 100, false}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
