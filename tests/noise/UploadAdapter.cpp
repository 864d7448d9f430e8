#include "UploadAdapter.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/Upload.h"
#include "firmware/Ymodem.h"
#include "firmware/YmodemPort.h"
#include "platform/posix/PosixSerial.h"
#include "run/RunView.h"
#include "serial/PortOperations.h"

namespace ladder {
namespace {

// The run's view, shown nowhere: the ladder judges an upload by its result and by what
// the device holds.
class UnseenView final : public IRunView {
 public:
  void ShowStatus(TextEntry) override {}
  void ShowNotice(const Notice&) override {}
  void ShowProgress(int) override {}
  void SetProgress(int) override {}
  void HideProgress() override {}
  void ShowPorts(const std::vector<std::string>&) override {}
  void ShowConnectedPort(const std::string&) override {}
  void AllowPortChoice(bool) override {}
  void AllowStart(bool) override {}
  void ShowRunning(bool) override {}
  std::optional<std::string> ChooseFirmwareFile(const FirmwareFileRequest&) override { return std::nullopt; }
};

}  // namespace

bool RunUpload(const std::string& portPath, const std::string& imagePath, const std::string& fileName) {
  platform::PosixSerialBackend backend;
  platform::OpenResult opened = backend.Open(portPath);
  if (opened.error != platform::OpenError::kNone) throw std::runtime_error("cannot open " + opened.reason);
  // As the program opens its port: configured, both directions purged.
  opened.port->Configure(kDeviceLineSettings);
  opened.port->Purge(platform::Purge::kAll);
  g_hComPort.Set(std::move(opened.port));

  UnseenView view;
  const int result = UploadFirmwareImage(view, imagePath, fileName);
  if (auto port = g_hComPort.Take()) port->Close();
  return result == 1;
}

bool RunDataTransfer(const std::string& portPath, std::span<const std::uint8_t> image, const std::string& fileName) {
  platform::PosixSerialBackend backend;
  platform::OpenResult opened = backend.Open(portPath);
  if (opened.error != platform::OpenError::kNone) throw std::runtime_error("cannot open " + opened.reason);
  // No purge: the receiver's 'C' may already be waiting, as it would on a real line.
  opened.port->Configure(kDeviceLineSettings);
  g_hComPort.Set(std::move(opened.port));

  // Through the shared port, so that AbandonUpload can take it away under the sender.
  SerialPortLink link([] { return g_hComPort.Get(); });
  const std::uint8_t result = SendYmodemImage(link, image, fileName);
  if (auto port = g_hComPort.Take()) port->Close();
  return result == kYmodemOk;
}

void AbandonUpload() {
  if (auto port = g_hComPort.Take()) port->Close();
}

}  // namespace ladder
