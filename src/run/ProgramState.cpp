#include "run/ProgramState.h"

ProgramState g_state;

bool SharedPort::IsValid() const {
  std::lock_guard lock(mutex_);
  return port_ != nullptr;
}

std::shared_ptr<platform::ISerialPort> SharedPort::Get() const {
  std::lock_guard lock(mutex_);
  return port_;
}

void SharedPort::Set(std::shared_ptr<platform::ISerialPort> port) {
  std::lock_guard lock(mutex_);
  port_ = std::move(port);
}

std::shared_ptr<platform::ISerialPort> SharedPort::Take() {
  std::lock_guard lock(mutex_);
  return std::move(port_);
}

void ProgramState::Reset() {
  if (auto port = comPort.Take()) port->Close();
  comPortNumber = 0;
  language = 0;
  runState = kRunNone;
  deviceType = 0;
  programMode = kModeNone;
  deviceVersion = 0.0;
  firmwareFileName.clear();
  firmwarePath.clear();
  firmwareImage = nullptr;
}
