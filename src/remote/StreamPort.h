#pragma once
// What every serial port on another machine does, whatever runs on its byte stream
// (RFC 2217 or the bytes as they are): the device's bytes are held until they are read,
// a read ends as soon as a byte is there, and Close() from another thread ends a
// waiting read or write at once.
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
#include <vector>

#include "platform/Clock.h"
#include "platform/PortUsers.h"
#include "platform/Serial.h"
#include "platform/TcpStream.h"

namespace remote {

class StreamPort : public platform::ISerialPort {
 public:
  ~StreamPort() override;
  StreamPort(const StreamPort&) = delete;
  StreamPort& operator=(const StreamPort&) = delete;

  std::optional<std::uint8_t> ReadByte(std::uint32_t timeoutMs) override;
  void Close() override;

 protected:
  explicit StreamPort(std::unique_ptr<platform::IByteStream> stream);

  // Takes apart what the stream brought, handing the device's bytes to Hold(). Called
  // with the receive lock held.
  virtual void Decode(const std::uint8_t* bytes, std::size_t size) = 0;

  // Reads, purges and configuration decode the stream, one at a time, under this lock.
  std::mutex& ReceiveLock() const { return receiveMutex_; }
  platform::PortUsers& Users() { return users_; }
  // The connection has ended: reads and writes end at once.
  bool Gone() const { return gone_; }

  // With the receive lock held:
  // Keeps the device's bytes for ReadByte.
  void Hold(const std::uint8_t* data, std::size_t size);
  // Drops what the device sent that has arrived by now, and what is held.
  void DropArrived();
  // Receives once, waiting up to timeoutMs, and decodes what came.
  platform::IByteStream::Received Pump(std::uint32_t timeoutMs);
  // Pumps until done() or the deadline (clock milliseconds); true when done() held.
  template <typename Done>
  bool PumpUntil(std::uint64_t deadline, Done done);

  // Hands bytes to the stream in one piece; the count taken. Sends are made one at a
  // time, so that one never lands inside another.
  std::size_t Send(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs);

 private:
  std::unique_ptr<platform::IByteStream> stream_;
  platform::PortUsers users_;
  mutable std::mutex receiveMutex_;
  std::vector<std::uint8_t> received_;  // scratch for the stream's bytes
  std::deque<std::uint8_t> held_;       // the device's bytes, not yet read
  std::atomic<bool> gone_{false};
  std::mutex sendMutex_;
};

// The milliseconds from now to a deadline of the process's clock; 0 once it has passed.
std::uint32_t MsUntil(std::uint64_t deadline);

template <typename Done>
bool StreamPort::PumpUntil(std::uint64_t deadline, Done done) {
  for (;;) {
    if (done()) return true;
    if (gone_) return false;
    const std::uint32_t left = MsUntil(deadline);
    if (Pump(left) == platform::IByteStream::Received::kTimedOut && (left == 0 || MsUntil(deadline) == 0)) {
      return done();
    }
  }
}

}  // namespace remote
