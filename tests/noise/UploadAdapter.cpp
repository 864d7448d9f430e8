#include "UploadAdapter.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/Upload.h"
#include "firmware/Ymodem.h"
#include "firmware/YmodemPort.h"
#include "platform/posix/PosixSerial.h"
#include "run/LineTrace.h"
#include "run/RunView.h"
#include "serial/PortOperations.h"
#include "serial/TracedPorts.h"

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

// The program's port on portPath, traced when a trace is given; the trace is the
// process's while this object lives, so that the sender's decisions go into it too.
class LadderPort {
 public:
  LadderPort(const std::string& portPath, ILineTrace* trace) {
    if (trace != nullptr) {
      traced_.emplace(posix_, *trace);
      SetLineTrace(trace);
    }
    platform::ISerialBackend& backend = traced_ ? static_cast<platform::ISerialBackend&>(*traced_) : posix_;
    opened_ = backend.Open(portPath);
    if (opened_.error != platform::OpenError::kNone) {
      SetLineTrace(nullptr);
      throw std::runtime_error("cannot open " + opened_.reason);
    }
  }
  ~LadderPort() {
    if (traced_) SetLineTrace(nullptr);
  }
  LadderPort(const LadderPort&) = delete;
  LadderPort& operator=(const LadderPort&) = delete;

  platform::ISerialPort& Port() { return *opened_.port; }
  std::shared_ptr<platform::ISerialPort> Take() { return std::move(opened_.port); }

 private:
  platform::PosixSerialBackend posix_;
  std::optional<TracingSerialBackend> traced_;
  platform::OpenResult opened_;
};

}  // namespace

bool RunUpload(const std::string& portPath, const std::string& imagePath, const std::string& fileName,
               ILineTrace* trace) {
  LadderPort opened(portPath, trace);
  // As the program opens its port: configured, both directions purged.
  opened.Port().Configure(kDeviceLineSettings);
  opened.Port().Purge(platform::Purge::kAll);
  g_hComPort.Set(opened.Take());

  UnseenView view;
  const int result = UploadFirmwareImage(view, imagePath, fileName);
  if (auto port = g_hComPort.Take()) port->Close();
  return result == 1;
}

bool RunDataTransfer(const std::string& portPath, std::span<const std::uint8_t> image, const std::string& fileName,
                     ILineTrace* trace) {
  LadderPort opened(portPath, trace);
  // No purge: the receiver's 'C' may already be waiting, as it would on a real line.
  opened.Port().Configure(kDeviceLineSettings);
  g_hComPort.Set(opened.Take());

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
