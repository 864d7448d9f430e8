#include "run/ProgramState.h"

#include "platform/Shutdown.h"

ProgramState g_state;

bool SharedPort::IsValid() const {
  std::lock_guard lock(mutex_);
  return port_ != nullptr;
}

std::shared_ptr<platform::ISerialPort> SharedPort::Get() const {
  std::lock_guard lock(mutex_);
  return port_;
}

bool SharedPort::Set(std::shared_ptr<platform::ISerialPort> port) {
  {
    std::lock_guard lock(mutex_);
    // The exit begins the shutdown and then takes the port out of here, under this
    // lock: a port stored before it is found and closed by the exit, one that comes
    // later must not be stored, or it would stay open while a worker goes on using it.
    if (!platform::IsShuttingDown()) {
      port_ = std::move(port);
      return true;
    }
  }
  if (port) port->Close();
  return false;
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
