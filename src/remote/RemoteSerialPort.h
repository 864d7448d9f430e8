#pragma once
// A serial port on another machine, reached over a byte stream: with RFC 2217 the line
// settings and purges go to the server through the Telnet COM-PORT-OPTION and the data
// is escaped both ways; a raw TCP port carries the bytes as they are, its line set at
// the server. The port keeps the contract of the local ones: a read ends as soon as a
// byte is there, Close() from another thread ends a waiting read or write at once.
//
// The protocol does no I/O of its own: it talks to the injected stream and times its
// waits by the process's clock.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Serial.h"
#include "platform/TcpStream.h"
#include "platform/PortUsers.h"
#include "remote/RemotePortName.h"
#include "remote/Telnet.h"

namespace remote {

// How long the server has to answer a negotiation, a line setting or a purge. A
// server answers within a round trip; this leaves room for a slow link and a busy
// server without letting a silent one hold the port for long.
inline constexpr std::uint32_t kServerAnswerTimeoutMs = 3000;

class RemoteSerialPort final : public platform::ISerialPort, private telnet::ISink {
 public:
  RemoteSerialPort(std::unique_ptr<platform::IByteStream> stream, RemoteProtocol protocol);
  ~RemoteSerialPort() override;
  RemoteSerialPort(const RemoteSerialPort&) = delete;
  RemoteSerialPort& operator=(const RemoteSerialPort&) = delete;

  // With RFC 2217: offers the COM-PORT-OPTION and waits for the server to take it;
  // false, with the reason, when it refuses, stays silent or closes the connection.
  // A raw TCP port has nothing to negotiate.
  bool Start(std::string& reason);

  // With RFC 2217 the server must acknowledge the baud rate, data size, parity, stop
  // size and flow control with the values asked for; the modem lines are asked for
  // too, but a server without them (ser2net on a pseudo-terminal) never answers, and
  // that is no reason to refuse the port. A raw TCP port takes the server's settings.
  bool Configure(const platform::LineSettings& settings) override;
  std::optional<std::uint8_t> ReadByte(std::uint32_t timeoutMs) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override;
  // Drops what has arrived and, with RFC 2217, has the server purge its buffers too
  // (PURGE-DATA). What the server sends before its answer was read from the device
  // before the purge and is dropped as it comes. Until the server has answered a purge
  // once, a purge waits for the answer; a server that lets it go unanswered is not asked
  // to wait for again, and its bytes are never held back.
  void Purge(platform::Purge what) override;
  void Close() override;

  // Why the last Configure() returned false, for the developer.
  std::string ConfigureFailure() const;

 private:
  // What the server answered to a COM-PORT-OPTION command: its code (the command's
  // plus 100) and the value bytes.
  struct Answer {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> value;
  };
  // The state of one Telnet option on one side.
  struct OptionSide {
    bool enabled = false;
    bool asked = false;  // we asked for it and wait for the answer
  };
  struct Option {
    OptionSide ours;    // we do it (WILL/WONT from us)
    OptionSide theirs;  // the server does it (DO/DONT from us)
  };

  // Receives once, waiting up to timeoutMs, and decodes what came. Call with
  // receiveMutex_ held.
  platform::IByteStream::Received Pump(std::uint32_t timeoutMs);
  // Pumps until done() or the deadline (clock milliseconds); true when done() held.
  template <typename Done>
  bool PumpUntil(std::uint64_t deadline, Done done);
  // Sends raw protocol bytes. Every send goes through here, in one piece.
  std::size_t SendRaw(const std::vector<std::uint8_t>& bytes, std::uint32_t timeoutMs);
  void GiveUpOnPurgeAnswers();
  std::optional<std::vector<std::uint8_t>> AnswerTo(std::uint8_t command, std::uint8_t low = 0,
                                                    std::uint8_t high = 255) const;

  void OnData(const std::uint8_t* data, std::size_t size) override;
  void OnNegotiation(std::uint8_t verb, std::uint8_t option) override;
  void OnSubnegotiation(const std::vector<std::uint8_t>& body) override;

  const RemoteProtocol protocol_;
  std::unique_ptr<platform::IByteStream> stream_;
  platform::PortUsers users_;

  // Reads, purges and configuration decode the stream; one at a time.
  mutable std::mutex receiveMutex_;
  std::vector<std::uint8_t> received_;  // scratch for the stream's bytes
  telnet::Decoder decoder_;
  std::deque<std::uint8_t> data_;  // the device's bytes, not yet read
  std::vector<Answer> answers_;
  std::array<Option, 256> options_{};
  // The connection has ended: reads and writes end at once.
  std::atomic<bool> gone_{false};
  // Purges sent and not answered yet, and when the last one's answer is due.
  int purgesUnanswered_ = 0;
  std::uint64_t purgeAnswerDueMs_ = 0;
  // What the server has shown of its purges: it answers them, or it lets them go
  // unanswered (then nothing waits for an answer any more).
  bool serverAnswersPurges_ = false;
  bool serverIgnoresPurges_ = false;
  std::string configureFailure_;

  // Replies to the server's negotiations go out while a write may be under way.
  std::mutex sendMutex_;
};

}  // namespace remote
