/*
 * Carries a remote device's bytes from the injected stream to the reader: Pump receives into a
 * scratch buffer, the subclass's Decode picks out the device's bytes and gives them to Hold, and
 * ReadByte takes them from the front of the queue. Receiving and sending have separate locks, so a
 * waiting read does not keep a send out.
 */
#include "remote/StreamPort.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace remote {
namespace {

// A purge takes what has arrived by now; a device that keeps sending must not keep it busy.
constexpr int kMaxDrainRounds = 64;

}  // namespace

std::uint32_t MsUntil(std::uint64_t deadline) {
  const std::uint64_t now = platform::Clock().NowMs();
  // Testing for a passed deadline first keeps the unsigned subtraction from wrapping; the cap
  // keeps a very long wait from being truncated to a short one.
  return now >= deadline ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, UINT32_MAX));
}

StreamPort::StreamPort(std::unique_ptr<platform::IByteStream> stream) : stream_(std::move(stream)) {}

StreamPort::~StreamPort() {
  Close();
}

std::optional<std::uint8_t> StreamPort::ReadByte(std::uint32_t timeoutMs) {
  platform::PortUsers::Use use(users_);
  if (!use) return std::nullopt;
  std::lock_guard lock(receiveMutex_);
  // With a timeout of 0, PumpUntil still receives once, so a byte that has already arrived is
  // found.
  if (!PumpUntil(platform::Clock().NowMs() + timeoutMs, [this] { return !held_.empty(); })) return std::nullopt;
  const std::uint8_t byte = held_.front();
  held_.pop_front();
  return byte;
}

void StreamPort::Close() {
  users_.Close([this] { stream_->Interrupt(); }, [this] { stream_.reset(); });
}

void StreamPort::Hold(const std::uint8_t* data, std::size_t size) {
  // The inner min keeps the subtraction from wrapping. With 4090 bytes held and 10 arriving, 6 are
  // kept and the last 4 are counted as dropped.
  const std::size_t kept = std::min(size, kMaxHeldBytes - std::min(held_.size(), kMaxHeldBytes));
  held_.insert(held_.end(), data, data + kept);
  dropped_ += size - kept;
}

void StreamPort::Lose(std::string reason) {
  if (!gone_.exchange(true)) lostReason_ = std::move(reason);
}

void StreamPort::DropArrived() {
  // What is purged still passes through Decode, so the subclass's framing stays in step with the
  // stream.
  for (int round = 0; round < kMaxDrainRounds && Pump(0) == platform::IByteStream::Received::kData; ++round) {
  }
  held_.clear();
}

platform::IByteStream::Received StreamPort::Pump(std::uint32_t timeoutMs) {
  received_.clear();
  const platform::IByteStream::Received result = stream_->Receive(received_, timeoutMs);
  if (result == platform::IByteStream::Received::kClosed) {
    Lose("the server closed the connection");
    return result;
  }
  Decode(received_.data(), received_.size());
  return result;
}

std::size_t StreamPort::SendLocked(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  return stream_->Send(data, size, timeoutMs);
}

std::size_t StreamPort::Send(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  const std::lock_guard lock(sendMutex_);
  return SendLocked(data, size, timeoutMs);
}

}  // namespace remote
