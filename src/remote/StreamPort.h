#pragma once
// What every serial port on another machine does, whatever runs on its byte stream
// (RFC 2217 or the bytes as they are): the device's bytes are held until they are read,
// a read ends as soon as a byte is there, every wait ends at its deadline however the
// server keeps sending, and Close() from another thread ends a waiting read or write
// at once.
//
// The port does no I/O of its own: it talks to the injected stream and times its waits
// by the process's clock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/PortUsers.h"
#include "platform/Serial.h"
#include "platform/TcpStream.h"

namespace remote {

// The device's bytes not yet read are held up to this many; what comes beyond is
// dropped, as a UART's input queue drops what overruns it. A serial driver's queue is a
// few KiB; the program reads at most a reply of a few dozen bytes at a time, and what a
// device sends while nothing reads is stale before it is read.
inline constexpr std::size_t kMaxHeldBytes = 4096;

class StreamPort : public platform::ISerialPort {
 public:
  ~StreamPort() override;
  StreamPort(const StreamPort&) = delete;
  StreamPort& operator=(const StreamPort&) = delete;

  std::optional<std::uint8_t> ReadByte(std::uint32_t timeoutMs) override;
  void Close() override;
  // The connection has ended: reads and writes end at once.
  bool IsGone() const override { return gone_; }

 protected:
  explicit StreamPort(std::unique_ptr<platform::IByteStream> stream);

  // Takes apart what the stream brought, handing the device's bytes to Hold(). Called
  // with the receive lock held.
  virtual void Decode(const std::uint8_t* bytes, std::size_t size) = 0;

  // Reads, purges and configuration decode the stream, one at a time, under this lock.
  std::mutex& ReceiveLock() const { return receiveMutex_; }
  platform::PortUsers& Users() { return users_; }

  // With the receive lock held:
  // Keeps the device's bytes for ReadByte, up to kMaxHeldBytes.
  void Hold(const std::uint8_t* data, std::size_t size);
  // The device's bytes dropped so far because kMaxHeldBytes were held.
  std::size_t Dropped() const { return dropped_; }
  // Takes the connection as ended, for this reason; the first reason is kept.
  void Lose(std::string reason);
  // Why the connection ended.
  const std::string& LostReason() const { return lostReason_; }
  // Drops what the device sent that has arrived by now, and what is held.
  void DropArrived();
  // Receives once, waiting up to timeoutMs, and decodes what came.
  platform::IByteStream::Received Pump(std::uint32_t timeoutMs);
  // Pumps until done() or the deadline (clock milliseconds); true when done() held. A
  // server that keeps sending (data, Telnet commands, a subnegotiation without end)
  // cannot stretch the wait: the deadline is looked at after every receive.
  template <typename Done>
  bool PumpUntil(std::uint64_t deadline, Done done);

  // Sends are made one at a time under this lock, so that one never lands inside another.
  std::mutex& SendLock() { return sendMutex_; }
  // Hands bytes to the stream in one piece, waiting up to timeoutMs for room; the count
  // taken. With the send lock held.
  std::size_t SendLocked(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs);
  // The same, taking the send lock.
  std::size_t Send(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs);

 private:
  std::unique_ptr<platform::IByteStream> stream_;
  platform::PortUsers users_;
  mutable std::mutex receiveMutex_;
  std::vector<std::uint8_t> received_;  // scratch for the stream's bytes
  std::deque<std::uint8_t> held_;       // the device's bytes, not yet read
  std::size_t dropped_ = 0;
  std::atomic<bool> gone_{false};
  std::string lostReason_;
  std::mutex sendMutex_;
};

// The milliseconds from now to a deadline of the process's clock; 0 once it has passed.
std::uint32_t MsUntil(std::uint64_t deadline);

template <typename Done>
bool StreamPort::PumpUntil(std::uint64_t deadline, Done done) {
  for (;;) {
    if (done()) return true;
    if (gone_) return false;
    // Once past the deadline, what has arrived by then is still taken.
    Pump(MsUntil(deadline));
    if (MsUntil(deadline) == 0) return done();
  }
}

}  // namespace remote
