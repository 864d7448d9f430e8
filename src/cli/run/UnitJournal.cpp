/*
 * Turns what a run has left behind into a journal record and appends it. OpenJournalOf builds the
 * UnitJournal in the caller's optional and prepares it; Record may follow only when that
 * succeeded. The constructor finds the host and the image's name and size once, and Record copies
 * them into each record, but looks up the device behind the port afresh each time.
 */
#include "cli/run/UnitJournal.h"

#include <chrono>
#include <filesystem>

#include "cli/CliTexts.h"
#include "cli/Events.h"
#include "firmware/FileSelect.h"
#include "line/ImageDigest.h"
#include "platform/ComNames.h"
#include "platform/Host.h"
#include "run/ProgramState.h"
#include "serial/PortBackend.h"
#include "serial/PortNumbering.h"

namespace cli {
namespace {

std::int32_t DeviceTypeOf(std::uint8_t mode) {
  switch (mode) {
    case kModeApplication: return kTypeApplication;
    case kModeBootloader: return kTypeBootloader;
    default: return kTypeNone;
  }
}

// The device node, COM port or remote port behind the port the user gave.
std::string PathBehind(const std::string& port) {
  // A typed port name is returned as it is. Otherwise a COM number is turned into its path, and a
  // port that has no number or no path goes on as given.
  if (IsTypedPortName(port)) return port;
  const int number = platform::ParseComNumber(port);
  if (number > 0) {
    if (const std::optional<std::string> path = PortNumbers().PathToOpen(number)) return *path;
  }
  return port;
}

// The file's own name, without its folder, in UTF-8.
std::string FileNameOf(const std::string& file) {
  const std::u8string name = FirmwareFilePath(file).filename().u8string();
  return {name.begin(), name.end()};
}

}  // namespace

std::string ImageSha256(const std::string& imageFile) {
  std::string error;
  return line::Sha256OfFile(imageFile, error).value_or(std::string());
}

UnitJournal::UnitJournal(const std::string& path, const std::string& imageFile, std::string imageSha256)
    : journal_(path),
      host_(platform::HostName()),
      imageName_(FileNameOf(imageFile)),
      imageSha256_(std::move(imageSha256)) {
  std::error_code error;
  // With the error code this does not throw; on failure it returns the largest value, which must
  // not reach a record, so the size becomes 0.
  const std::uintmax_t size = std::filesystem::file_size(FirmwareFilePath(imageFile), error);
  imageSize_ = error ? 0 : size;
}

bool OpenJournalOf(const Options& options, std::optional<UnitJournal>& journal, std::string& refusal) {
  if (options.journal.empty()) return true;
  journal.emplace(options.journal, options.file,
                  options.imageSha256.empty() ? ImageSha256(options.file) : options.imageSha256);
  // On failure the optional still holds the journal, so the caller must go by the result, not by
  // whether journal has a value.
  if (std::string error; !journal->Prepare(error)) {
    refusal = std::string(Say(CliText::kJournalUnwritable)) + " " + error;
    return false;
  }
  return true;
}

bool UnitJournal::Prepare(std::string& error) {
  return journal_.Prepare(error);
}

bool UnitJournal::Record(const std::string& port, int slot, int unit, const RunProgress& run, std::string& error) {
  line::JournalRecord record;
  record.time = std::chrono::system_clock::now();
  record.host = host_;
  record.port = port;
  const platform::SerialCandidate device = SerialBackend().Describe(PathBehind(port));
  record.devicePath = device.path;
  record.usbSerialNumber = device.usbSerialNumber;
  record.slot = slot;
  record.unit = unit;
  record.stateBefore = std::string(line::DeviceStateName(DeviceTypeOf(run.mode)));
  // A version is kept only from the application; in any other mode the field stays empty.
  record.versionBefore = run.mode == kModeApplication ? run.version : std::nullopt;
  record.imageName = imageName_;
  record.imageSize = imageSize_;
  record.imageSha256 = imageSha256_;
  // A run without a status is recorded as kExitNoResult, in the outcome and the status alike.
  const int status = run.exitStatus.value_or(kExitNoResult);
  record.outcome = std::string(OutcomeName(status, run.success));
  record.exitStatus = status;
  record.versionAfter = status == kExitDone ? run.versionAfter : std::nullopt;
  record.attemptSeconds = run.elapsed;
  record.transferSeconds = TransferSeconds(run).value_or(0.0);
  record.programVersion = KORVANE_VERSION;
  return journal_.Append(record, error);
}

}  // namespace cli
