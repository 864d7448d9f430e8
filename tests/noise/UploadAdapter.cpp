#include "UploadAdapter.h"

#include <stdexcept>

#include "firmware/Upload.h"
#include "platform/PosixSerial.h"
#include "serial/ComPort.h"

namespace ladder {

bool RunUpload(const std::string& portPath, const std::string& imagePath, const std::string& fileName) {
  platform::PosixSerialBackend backend;
  platform::OpenResult opened = backend.Open(portPath);
  if (opened.error != platform::OpenError::kNone) throw std::runtime_error("cannot open " + opened.reason);
  // As the program opens its port: configured, both directions purged.
  opened.port->Configure(kDeviceLineSettings);
  opened.port->Purge(platform::Purge::kAll);
  g_hComPort.Set(std::move(opened.port));

  const int result = UploadFirmwareImage(nullptr, imagePath, fileName);
  if (auto port = g_hComPort.Take()) port->Close();
  return result == 1;
}

void AbandonUpload() {
  if (auto port = g_hComPort.Take()) port->Close();
}

}  // namespace ladder
