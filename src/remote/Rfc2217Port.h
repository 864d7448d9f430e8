#pragma once
// A serial port behind an RFC 2217 server (rfc2217://HOST:PORT): the line settings and
// purges go to the server through the Telnet COM-PORT-OPTION, and the data is escaped
// both ways.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "remote/StreamPort.h"
#include "remote/Telnet.h"

namespace remote {

// How long the server has to answer a negotiation, a line setting or a purge. A
// server answers within a round trip; this leaves room for a slow link and a busy
// server without letting a silent one hold the port for long.
inline constexpr std::uint32_t kServerAnswerTimeoutMs = 3000;

// What the server has shown of its answers to PURGE-DATA. Until it has answered one, a
// purge waits for the answer; one that answers is not waited for again (each wait would
// cost a round trip per YMODEM block), and the device's bytes that come before the
// answer, read before the server purged, are dropped as they come. A server that lets
// an answer go unanswered past its time is not waited for again, and its bytes are
// never held back.
class PurgeAnswers {
 public:
  // A purge has gone out; its answer is due by dueMs.
  void Sent(std::uint64_t dueMs);
  // The server has answered the oldest purge not yet answered.
  void Answered();
  // The server let one go unanswered.
  void GiveUp();

  // Whether a purge sent now is to wait for its answer.
  bool WaitForAnswer() const { return server_ == Server::kUnknown && unanswered_ > 0; }
  bool Outstanding() const { return unanswered_ > 0; }
  std::uint64_t DueMs() const { return dueMs_; }
  // Whether the device's bytes that arrive at nowMs were read before the server purged.
  bool Stale(std::uint64_t nowMs);

 private:
  enum class Server { kUnknown, kAnswers, kIgnores };
  Server server_ = Server::kUnknown;
  int unanswered_ = 0;
  std::uint64_t dueMs_ = 0;  // when the last purge's answer is due
};

class Rfc2217Port final : public StreamPort, private telnet::ISink {
 public:
  explicit Rfc2217Port(std::unique_ptr<platform::IByteStream> stream);

  // Offers the COM-PORT-OPTION and binary mode both ways, and waits for the server to
  // take all three; false, with the reason, when it refuses one, stays silent, closes
  // the connection or sends more data than the port holds before it has taken them. A
  // server that leaves binary mode later ends the connection.
  bool Start(std::string& reason);

  // The server must acknowledge the baud rate, data size, parity, stop size and flow
  // control with the values asked for; the modem lines are asked for too, but a server
  // without them (ser2net on a pseudo-terminal) never answers, and that is no reason to
  // refuse the port. The reason of a refusal is the server's answer: which setting it
  // left unacknowledged, or set to what.
  platform::Configured Configure(const platform::LineSettings& settings) override;
  std::size_t Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override;
  // Drops what has arrived and has the server purge its buffers too (PURGE-DATA).
  void Purge(platform::Purge what) override;

 private:
  // What the server answered to a COM-PORT-OPTION command: its code (the command's
  // plus 100) and the value bytes.
  struct Answer {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> value;
  };

  void Decode(const std::uint8_t* bytes, std::size_t size) override;
  // Why the negotiation did not give the port what it needs; empty when it did.
  std::string StartFailure() const;
  bool BinaryBothWays() const;
  // Sends Telnet bytes, what an earlier send left owing first; the count of the bytes
  // taken. A unit (Telnet.h) that the connection took only a part of counts as taken:
  // its rest is owed, and goes out before anything else, so that the server never reads
  // the next bytes as the end of a cut escape or command. With the send lock held.
  std::size_t SendTelnetLocked(const std::uint8_t* bytes, std::size_t size, std::uint32_t timeoutMs);
  std::size_t SendTelnet(const std::vector<std::uint8_t>& bytes, std::uint32_t timeoutMs);
  // Sends what is owed and the answers to the server's negotiations, if that can be
  // done without waiting; the rest go with the next receive.
  void SendReplies();
  std::optional<std::vector<std::uint8_t>> AnswerTo(std::uint8_t command, std::uint8_t low = 0,
                                                    std::uint8_t high = 255) const;

  void OnData(const std::uint8_t* data, std::size_t size) override;
  void OnNegotiation(std::uint8_t verb, std::uint8_t option) override;
  void OnSubnegotiation(const std::vector<std::uint8_t>& body) override;

  // All with the receive lock held.
  telnet::Decoder decoder_;
  telnet::Negotiation negotiation_;
  bool started_ = false;
  std::vector<Answer> answers_;
  PurgeAnswers purges_;
  // Answers to the server's negotiations, not sent yet. They never wait for room on the
  // connection while a read or a purge is under way.
  std::vector<std::uint8_t> replies_;
  // The rest of a unit that a send was cut inside of; with the send lock held.
  std::vector<std::uint8_t> owed_;
};

}  // namespace remote
