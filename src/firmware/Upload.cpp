#include "firmware/Upload.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "firmware/FileSelect.h"
#include "firmware/Ymodem.h"
#include "firmware/YmodemPort.h"
#include "platform/Clock.h"
#include "run/ProgramState.h"
#include "run/SilentDevice.h"
#include "serial/PortOperations.h"

namespace {

// The bootloader's menu choice that starts its YMODEM receiver.
constexpr const char* kMenuChoiceReceive = "1";

// A wait for the bootloader is a series of polls, each reading what the bootloader
// has sent so far (its menu line, the receiver's 'C'), up to this many bytes.
constexpr std::size_t kPollBytes = 8;
constexpr int kWaitPolls = 100;
constexpr std::uint32_t kPollPauseMs = 100;
// A hundred polls of a silent line would take over four minutes; the wait ends earlier.
constexpr std::uint64_t kWaitSilenceMs = silent_device::kLongestWaitMs;

// The bootloader needs a moment before it answers a menu choice.
constexpr std::uint32_t kMenuChoiceDelayMs = 100;
// After the answer has begun: let it end, drop it, let the purge settle.
constexpr std::uint32_t kAnswerSettleMs = 20;

// What the device prints after the transfer is read and ignored, up to this much.
constexpr std::size_t kClosingTextMax = 127;

// One poll: true when at least one byte arrived.
bool PollBootloader() {
  std::array<char, kPollBytes + 1> sink{};
  return ReadComText(sink.data(), kPollBytes) > 0;
}

// Succeeds at the first poll that reads anything; the first poll comes at once.
bool WaitForBootloader() {
  const std::uint64_t giveUpAt = platform::Clock().NowMs() + kWaitSilenceMs;
  for (int poll = 0; poll < kWaitPolls && platform::Clock().NowMs() < giveUpAt; ++poll) {
    if (poll > 0) platform::Sleep(kPollPauseMs);
    if (PollBootloader()) return true;
  }
  return false;
}

// Gives the menu choice and waits for the bootloader's answer, then drops the answer.
bool ChooseReceive() {
  WriteComString(kMenuChoiceReceive);
  platform::Sleep(kMenuChoiceDelayMs);
  if (!WaitForBootloader()) return false;
  platform::Sleep(kAnswerSettleMs);
  PurgeComPort(platform::Purge::kInput);
  platform::Sleep(kPurgeSettleMs);
  return true;
}

// The image in memory for the length of one upload: g_pFirmwareImage points at it
// while it lives and is null again when it goes, on every way out.
class FirmwareImage {
 public:
  FirmwareImage(std::unique_ptr<std::uint8_t[]> bytes, std::uint32_t size) : bytes_(std::move(bytes)), size_(size) {
    g_pFirmwareImage = bytes_.get();
  }
  ~FirmwareImage() { g_pFirmwareImage = nullptr; }
  FirmwareImage(const FirmwareImage&) = delete;
  FirmwareImage& operator=(const FirmwareImage&) = delete;

  std::uint32_t Size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::uint32_t size_;
};

struct LoadedFile {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::uint32_t size = 0;
};

// The whole file, or nothing when it is not a plain file (a pipe or a device would
// block or never end), cannot be opened, needs more blocks than the device's flash
// holds (it is then not read at all), cannot be held in memory or cannot be read to
// its end.
std::optional<LoadedFile> LoadFile(const std::string& path) {
  const std::filesystem::path name = FirmwareFilePath(path);
  std::error_code error;
  if (!std::filesystem::is_regular_file(name, error)) return std::nullopt;
  std::ifstream file(name, std::ios::binary);
  if (!file) return std::nullopt;
  file.seekg(0, std::ios::end);
  const std::streamoff length = file.tellg();
  if (!file || length < 0 || YmodemDataBlocks(static_cast<std::uint64_t>(length)) > kYmodemMaxDataBlocks) {
    return std::nullopt;
  }
  const auto size = static_cast<std::uint32_t>(length);

  LoadedFile loaded{std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]), size};
  if (!loaded.bytes) return std::nullopt;

  file.seekg(0, std::ios::beg);
  file.read(reinterpret_cast<char*>(loaded.bytes.get()), static_cast<std::streamsize>(size));
  if (!file || file.gcount() != static_cast<std::streamsize>(size)) return std::nullopt;
  return loaded;
}

}  // namespace

// The run hands over copies of the names, which belong to the window's thread.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
int UploadFirmwareImage(IRunView& view, std::string path, std::string fileName) {
  std::array<char, kUploadNameMax + 1> name{};
  std::memcpy(name.data(), fileName.data(), std::min(fileName.size(), kUploadNameMax));

  if (!ChooseReceive() || !ChooseReceive()) return 0;

  std::optional<LoadedFile> loaded = LoadFile(path);
  if (!loaded) return 0;
  // The file is read again here; what was checked when it was chosen must still hold
  // for the bytes that go to the device (the file may have been replaced meanwhile).
  const std::string_view content(reinterpret_cast<const char*>(loaded->bytes.get()), loaded->size);
  if (IsFirmwareContentChecked(path) && content.find(kFirmwareMarker) == std::string_view::npos) return 0;
  const FirmwareImage image(std::move(loaded->bytes), loaded->size);

  // The receiver has begun asking for the transfer ('C'); what it sent so far is taken
  // off the line here, and the sender starts with block 0 at once.
  if (!WaitForBootloader()) return 0;
  if (SendYmodem(view, name.data(), image.Size()) != kYmodemOk) return 0;

  if (IsComPortOpen()) {
    std::array<char, kClosingTextMax + 1> closingText{};
    ReadComText(closingText.data(), kClosingTextMax);
  }
  return 1;
}
