/*
 * Plays serial devices for tests. The backend registers itself on construction, and Open() turns a
 * matching node into a port that shares the backend's clock, trace and peer script. Write() on
 * that port runs the script, which answers through Send(); the bytes wait in rx_ with their
 * arrival times until ReadByte() takes them and moves the virtual clock. Backend and port each
 * have their own mutex, and the separate holdMutex_ lets a test stop one open midway while the
 * other backend calls still work.
 */
#include "FakeSerial.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/Shutdown.h"
#include "serial/PortBackend.h"

namespace fakes {

FakeSerialPort::FakeSerialPort(VirtualClock& clock, Trace* trace, std::string path, PeerScript* script)
    : clock_(clock), trace_(trace), path_(std::move(path)), script_(script) {}

platform::Configured FakeSerialPort::Configure(const platform::LineSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  configured_ = true;
  return lineRefusal_.empty() ? platform::Configured::Applied() : platform::Configured::Refused(lineRefusal_);
}

platform::LineSettings FakeSerialPort::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

// With the clock at 1000 and a time-out of 50, a byte due at 1030 is returned and the clock moves
// to 1030; one due at 1051 stays queued and the clock moves to 1050. A closed or vanished port
// returns at once and no virtual time passes.
std::optional<std::uint8_t> FakeSerialPort::ReadByte(std::uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  if (closed_ || gone_) return std::nullopt;
  const std::uint64_t now = clock_.NowMs();
  if (!rx_.empty() && rx_.front().first <= now + timeoutMs) {
    const auto [at, byte] = rx_.front();
    rx_.pop_front();
    lock.unlock();
    clock_.AdvanceTo(at);
    return byte;
  }
  lock.unlock();
  clock_.Advance(timeoutMs);
  return std::nullopt;
}

std::size_t FakeSerialPort::Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  std::vector<std::uint8_t> bytes(data, data + size);
  {
    std::lock_guard lock(mutex_);
    if (closed_ || gone_) return 0;
    writes_.push_back(bytes);
    writeTimeoutsMs_.push_back(timeoutMs);
  }
  if (trace_ != nullptr) trace_->Add(clock_.NowMs(), "write " + HexBytes(data, size));
  // Runs on the writing thread before Write() returns, so replies are queued by the time the
  // caller reads. mutex_ must be free here, since Send() locks it again. script_ points to the
  // backend's own script, so a later SetPeer() also changes what ports already open call.
  if (script_ != nullptr && *script_) (*script_)(*this, bytes);
  return size;
}

// Both kinds of purge treat the queue alike and differ only in the trace text. At time 500, bytes
// due at 480 and 500 go, while one due at 510 stays and can still be read.
void FakeSerialPort::Purge(platform::Purge what) {
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = clock_.NowMs();
    // Only what has arrived by now is in the input queue.
    while (!rx_.empty() && rx_.front().first <= now) rx_.pop_front();
  }
  if (trace_ != nullptr) trace_->Add(clock_.NowMs(), what == platform::Purge::kAll ? "purge all" : "purge input");
}

void FakeSerialPort::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  if (trace_ != nullptr) trace_->Add(clock_.NowMs(), "close " + path_);
}

void FakeSerialPort::Send(const std::vector<std::uint8_t>& bytes, std::uint64_t delayMs) {
  std::lock_guard lock(mutex_);
  std::uint64_t at = clock_.NowMs() + delayMs;
  // Keeps rx_ sorted by arrival, which ReadByte() and Purge() rely on when they look only at the
  // front. At time 100, a send delayed by 50 arrives at 150; a second one delayed by 10 would be
  // due at 110 and is moved to 150.
  if (!rx_.empty()) at = std::max(at, rx_.back().first);
  for (auto b : bytes) rx_.emplace_back(at, b);
}

void FakeSerialPort::Send(const std::string& text, std::uint64_t delayMs) {
  Send(std::vector<std::uint8_t>(text.begin(), text.end()), delayMs);
}

// Does not close the port: OpenPortCount() goes on counting it until Close() is called.
void FakeSerialPort::Vanish() {
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
    rx_.clear();
  }
  if (trace_ != nullptr) trace_->Add(clock_.NowMs(), "gone " + path_);
}

bool FakeSerialPort::IsGone() const {
  std::lock_guard lock(mutex_);
  return gone_;
}

bool FakeSerialPort::IsClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<std::vector<std::uint8_t>> FakeSerialPort::Writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::vector<std::uint32_t> FakeSerialPort::WriteTimeoutsMs() const {
  std::lock_guard lock(mutex_);
  return writeTimeoutsMs_;
}

FakeSerialBackend::FakeSerialBackend(VirtualClock& clock, Trace* trace) : clock_(clock), trace_(trace) {
  SetSerialBackend(this);
}

FakeSerialBackend::~FakeSerialBackend() {
  ReleaseHeldOpen();
  SetSerialBackend(nullptr);
}

platform::OpenResult FakeSerialBackend::Open(const std::string& path) {
  // Read before the hold, so an open that is already held when shutdown begins still goes through.
  const bool ending = platform::IsShuttingDown();
  if (!ending) {
    std::unique_lock hold(holdMutex_);
    // HoldOpen(2) lets the first open pass (2 to 1) and stops the second (1 to 0). Later opens
    // find 0 and are not held.
    if (opensBeforeHold_ > 0 && --opensBeforeHold_ == 0) {
      holding_ = true;
      holdChanged_.notify_all();
      holdChanged_.wait(hold, [this] { return !holding_; });
    }
  }

  std::lock_guard lock(mutex_);
  ++opens_;
  auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& n) {
    // The empty check keeps a node without a stable name from matching an empty path.
    return n.first == path || (!n.second.stableName.empty() && n.second.stableName == path);
  });
  platform::OpenResult result;
  if (it == nodes_.end() || ending) {
    result.error = platform::OpenError::kNoDevice;
  } else if (it->second.failFirstOpens > 0) {
    // With failFirstOpens at 2, two opens fail and the third gets the node's own error value.
    // Opens refused by shutdown do not use up the count.
    --it->second.failFirstOpens;
    result.error = platform::OpenError::kNoDevice;
  } else {
    result.error = it->second.error;
  }
  // Failed opens take their time too, and the trace entry below carries the time after it: an open
  // begun at 1000 with openMs 300 is logged at 1300.
  if (it != nodes_.end()) clock_.Advance(it->second.openMs);
  if (trace_ != nullptr) {
    trace_->Add(clock_.NowMs(),
                std::string("open ") + path + (result.error == platform::OpenError::kNone ? "" : " failed"));
  }
  if (result.error != platform::OpenError::kNone) {
    result.reason = "fake device not available";
    return result;
  }
  // The port gets the node's path even when it was opened by stable name, so its close entry may
  // name another path than its open entry.
  auto port = std::make_shared<FakeSerialPort>(clock_, trace_, it->first, &script_);
  if (!it->second.lineRefusal.empty()) port->RefuseLineSettings(it->second.lineRefusal);
  ports_.push_back(port);
  result.port = port;
  return result;
}

std::vector<platform::SerialCandidate> FakeSerialBackend::ListCandidates() {
  std::lock_guard lock(mutex_);
  std::vector<platform::SerialCandidate> out;
  for (const auto& [path, node] : nodes_) out.push_back({path, node.stableName, node.productName});
  return out;
}

platform::SerialCandidate FakeSerialBackend::Describe(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (const auto& [p, node] : nodes_) {
    if (p == path) return {p, node.stableName, node.productName};
  }
  return {path, {}, {}};
}

bool FakeSerialBackend::KnownAbsent(const platform::SerialCandidate& candidate) {
  std::lock_guard lock(mutex_);
  for (const auto& [path, node] : nodes_) {
    if (path == candidate.path) return node.reportedAbsent;
  }
  return false;
}

std::string FakeSerialBackend::PathOfComNumber(int number) {
  std::lock_guard lock(mutex_);
  return systemComNames_ && number >= 1 ? "COM" + std::to_string(number) : std::string();
}

void FakeSerialBackend::SetSystemComNames(bool on) {
  std::lock_guard lock(mutex_);
  systemComNames_ = on;
}

void FakeSerialBackend::AddNode(const std::string& path, FakeNode node) {
  std::lock_guard lock(mutex_);
  nodes_.emplace_back(path, std::move(node));
}

// The reference points into nodes_, so it must not be kept across AddNode() or RemoveNode().
FakeNode& FakeSerialBackend::Node(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto& [p, node] : nodes_) {
    if (p == path) return node;
  }
  throw std::out_of_range("no fake node " + path);
}

// Ports already opened from the node keep working; Vanish() is what cuts them off.
void FakeSerialBackend::RemoveNode(const std::string& path) {
  std::lock_guard lock(mutex_);
  nodes_.erase(std::remove_if(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n.first == path; }),
               nodes_.end());
}

void FakeSerialBackend::SetPeer(PeerScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

void FakeSerialBackend::HoldOpen(int count) {
  std::lock_guard hold(holdMutex_);
  opensBeforeHold_ = count;
}

bool FakeSerialBackend::WaitForHeldOpen(std::uint32_t timeoutMs) {
  std::unique_lock hold(holdMutex_);
  return holdChanged_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return holding_; });
}

// Also cancels a hold that no open has reached yet.
void FakeSerialBackend::ReleaseHeldOpen() {
  {
    std::lock_guard hold(holdMutex_);
    holding_ = false;
    opensBeforeHold_ = 0;
  }
  holdChanged_.notify_all();
}

std::shared_ptr<FakeSerialPort> FakeSerialBackend::LastPort() const {
  std::lock_guard lock(mutex_);
  return ports_.empty() ? nullptr : ports_.back();
}

std::vector<std::shared_ptr<FakeSerialPort>> FakeSerialBackend::Ports() const {
  std::lock_guard lock(mutex_);
  return ports_;
}

// Counts failed opens as well, unlike Ports(), which holds successful ones only.
int FakeSerialBackend::OpenCount() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

// Takes each port's mutex while holding the backend's, so code holding a port's mutex must not
// call into the backend.
int FakeSerialBackend::OpenPortCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(ports_.begin(), ports_.end(), [](const auto& p) { return !p->IsClosed(); }));
}

}  // namespace fakes
