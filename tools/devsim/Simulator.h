#pragma once
// Runs the simulated device on a pseudo-terminal in real time: carries the host's bytes
// to the device and the device's bytes back, at line rate if asked, and follows the
// device's restarts and its falls off the line.

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "Device.h"
#include "Log.h"
#include "Options.h"
#include "Terminal.h"

namespace devsim {

class Simulator {
 public:
  Simulator(const Options& options, const Log& log);

  // Serves until *stop is set (by a signal, which waitMask lets through while waiting)
  // or, with --once, until an upload has ended. The process's exit status.
  int Run(const volatile std::sig_atomic_t* stop, const sigset_t* waitMask);

 private:
  // Bytes on the line, each with the moment it has arrived at the far end.
  using Line = std::deque<std::pair<SimTime, std::uint8_t>>;

  SimTime Now() const;
  bool Attach(std::unique_ptr<PseudoTerminal> terminal);
  void Detach();
  void WatchHost();
  void ReadHost(SimTime now);
  void TraceHostLine(SimTime now);
  void DeliverToDevice(SimTime now);
  void HandleEvents(SimTime now);
  void CollectOutput(SimTime now);
  void WriteHost(SimTime now);
  void SaveImage();
  void SaveDataPhase();
  // The unit on the line has been taken off; the next one, if any, follows after a while.
  void UnitLeft(SimTime now);
  void NextUnitArrives(SimTime now);
  std::optional<SimTime> NextWake(SimTime now) const;
  void Wait(SimTime now, const sigset_t* waitMask);
  bool LineBusy(SimTime now) const;
  bool Finished(SimTime now) const;

  Options options_;
  const Log& log_;
  // The unit on the line; none between two units.
  std::unique_ptr<Device> device_;
  std::size_t nextUnit_ = 0;  // index into options_.nextUnits
  std::optional<SimTime> nextArrival_;
  std::chrono::steady_clock::time_point start_;

  std::unique_ptr<PseudoTerminal> terminal_;
  std::unique_ptr<PseudoTerminal> nextTerminal_;  // the name the device comes back under
  std::unique_ptr<TerminalLink> link_;
  bool hostAttached_ = false;
  std::string hostLine_;  // the line settings last traced

  SimTime byteTime_{0};
  Line inbound_;
  SimTime inboundFree_{0};
  Line outbound_;
  SimTime outboundFree_{0};
  bool writeBlocked_ = false;

  std::optional<SimTime> finishAt_;
  int exitStatus_ = 0;
};

}  // namespace devsim
