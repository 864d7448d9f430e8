#pragma once
// A scripted serial device in virtual time. The backend plays the system's serial
// devices (present, absent, in use); each opened port talks to a peer whose script
// (a callback) answers what the program writes. Replies are scheduled at virtual
// times; a read that finds nothing waits out its time-out on the virtual clock.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Trace.h"
#include "VirtualClock.h"
#include "platform/Serial.h"

namespace fakes {

class FakeSerialPort;

// Called with each write of the program, in the order written.
using PeerScript = std::function<void(FakeSerialPort& port, const std::vector<std::uint8_t>& written)>;

class FakeSerialPort final : public platform::ISerialPort {
 public:
  FakeSerialPort(VirtualClock& clock, Trace* trace, std::string path, PeerScript* script);

  platform::Configured Configure(const platform::LineSettings& settings) override;
  std::optional<std::uint8_t> ReadByte(std::uint32_t timeoutMs) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override;
  void Purge(platform::Purge what) override;
  void Close() override;
  bool IsGone() const override;

  // The peer sends bytes that arrive delayMs from now (after earlier ones).
  void Send(const std::vector<std::uint8_t>& bytes, std::uint64_t delayMs = 0);
  void Send(const std::string& text, std::uint64_t delayMs = 0);

  // Configure() refuses them with this reason from now on (the settings are still
  // recorded).
  void RefuseLineSettings(std::string reason) { lineRefusal_ = std::move(reason); }
  // The device behind the port goes away, as an unplugged USB device does: reads end at
  // once without a byte, writes take nothing, and IsGone() says so.
  void Vanish();
  bool IsClosed() const;
  const std::string& Path() const { return path_; }
  platform::LineSettings Settings() const;
  // Every write call as it was made, and the time-out each was given.
  std::vector<std::vector<std::uint8_t>> Writes() const;
  std::vector<std::uint32_t> WriteTimeoutsMs() const;
  VirtualClock& Clock() { return clock_; }

 private:
  VirtualClock& clock_;
  Trace* trace_;
  std::string path_;
  PeerScript* script_;
  mutable std::mutex mutex_;
  std::deque<std::pair<std::uint64_t, std::uint8_t>> rx_;
  std::vector<std::vector<std::uint8_t>> writes_;
  std::vector<std::uint32_t> writeTimeoutsMs_;
  platform::LineSettings settings_{};
  bool configured_ = false;
  std::string lineRefusal_;  // empty: the settings are taken
  bool closed_ = false;
  bool gone_ = false;
};

// How a device node answers an open.
struct FakeNode {
  platform::OpenError error = platform::OpenError::kNone;
  // Opens that fail with kNoDevice before the node answers as above (a device rebooting).
  int failFirstOpens = 0;
  std::string stableName;
  std::string productName;
  // Its ports refuse the line settings with this reason; empty: they take them.
  std::string lineRefusal = {};
  // The system says there is no device behind the node without it being opened
  // (ISerialBackend::KnownAbsent).
  bool reportedAbsent = false;
  // Each open takes this long, as a remote port's connection and negotiation may.
  std::uint32_t openMs = 0;
};

class FakeSerialBackend final : public platform::ISerialBackend {
 public:
  explicit FakeSerialBackend(VirtualClock& clock, Trace* trace = nullptr);
  ~FakeSerialBackend() override;

  platform::OpenResult Open(const std::string& path) override;
  std::vector<platform::SerialCandidate> ListCandidates() override;
  platform::SerialCandidate Describe(const std::string& path) override;
  std::string PathOfComNumber(int number) override;
  bool KnownAbsent(const platform::SerialCandidate& candidate) override;

  // Plays a system that names its ports COM1, COM2, ... itself (Windows): every
  // number then stands for the node "COMn". Off at first.
  void SetSystemComNames(bool on);
  // Nodes in the order ListCandidates reports them.
  void AddNode(const std::string& path, FakeNode node = {});
  FakeNode& Node(const std::string& path);
  void RemoveNode(const std::string& path);
  // The peer for every port opened from now on (shared across reopens).
  void SetPeer(PeerScript script);

  // Holds the count-th open from now (1: the next one) before it opens anything, until
  // ReleaseHeldOpen: a system that takes its time to open a device. Like the system's
  // backends, an open refuses at once while the program shuts down, but one already
  // under way goes on.
  void HoldOpen(int count);
  // Waits up to timeoutMs of real time for the held open to be reached.
  bool WaitForHeldOpen(std::uint32_t timeoutMs);
  void ReleaseHeldOpen();

  std::shared_ptr<FakeSerialPort> LastPort() const;
  std::vector<std::shared_ptr<FakeSerialPort>> Ports() const;
  int OpenCount() const;
  // Ports opened and not closed.
  int OpenPortCount() const;

 private:
  VirtualClock& clock_;
  Trace* trace_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, FakeNode>> nodes_;
  PeerScript script_;
  std::vector<std::shared_ptr<FakeSerialPort>> ports_;
  int opens_ = 0;
  bool systemComNames_ = false;

  std::mutex holdMutex_;
  std::condition_variable holdChanged_;
  int opensBeforeHold_ = 0;  // under holdMutex_; 0: no open is held
  bool holding_ = false;     // under holdMutex_
};

}  // namespace fakes
