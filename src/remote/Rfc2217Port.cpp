#include "remote/Rfc2217Port.h"

#include <algorithm>
#include <utility>

#include "remote/Rfc2217.h"

namespace remote {
namespace {

using namespace telnet;
using Side = Negotiation::Side;

// Answers kept at most: only the last Configure's matter, and a chatty server must not
// fill the memory.
constexpr std::size_t kMaxAnswers = 32;
// Answers to the server's negotiations that may wait for room on the connection. A
// server that keeps negotiating and never reads the answers has stopped serving.
constexpr std::size_t kMaxUnsentReplies = 1024;

std::uint64_t ValueOf(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::vector<std::uint8_t> BigEndian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::string Seconds(std::uint32_t ms) {
  return std::to_string(ms / 1000) + " s";
}

std::uint64_t Now() {
  return platform::Clock().NowMs();
}

}  // namespace

void PurgeAnswers::Sent(std::uint64_t dueMs) {
  if (server_ == Server::kIgnores) return;
  ++unanswered_;
  dueMs_ = dueMs;
}

void PurgeAnswers::Answered() {
  if (unanswered_ > 0) --unanswered_;
  if (server_ != Server::kIgnores) server_ = Server::kAnswers;
}

void PurgeAnswers::GiveUp() {
  unanswered_ = 0;
  server_ = Server::kIgnores;
}

bool PurgeAnswers::Stale(std::uint64_t nowMs) {
  if (unanswered_ == 0) return false;
  if (nowMs < dueMs_) return true;
  // The answer is overdue: the server has stopped answering, and holds nothing back.
  GiveUp();
  return false;
}

// We take binary mode and suppressed go-aheads on either side and port control on ours;
// every other option is refused.
Rfc2217Port::Rfc2217Port(std::unique_ptr<platform::IByteStream> stream)
    : StreamPort(std::move(stream)),
      negotiation_({kOptionBinary, kOptionSuppressGoAhead, rfc2217::kComPortOption},
                   {kOptionBinary, kOptionSuppressGoAhead}) {}

bool Rfc2217Port::Start(std::string& reason) {
  const platform::PortUsers::Use use(Users());
  if (!use) {
    reason = "the port is closed";
    return false;
  }
  const std::lock_guard lock(ReceiveLock());

  // The server is to take the COM-PORT-OPTION from us, and binary mode both ways: a
  // server that is not in binary mode applies Telnet's rules for text lines to a CR in
  // the data (a NUL after it one way, dropped the other way) and damages every block
  // that holds one.
  const std::uint64_t deadline = Now() + kServerAnswerTimeoutMs;
  std::vector<std::uint8_t> offer;
  negotiation_.Ask(Side::kOurs, rfc2217::kComPortOption, offer);
  negotiation_.Ask(Side::kOurs, kOptionBinary, offer);
  negotiation_.Ask(Side::kTheirs, kOptionBinary, offer);
  if (SendTelnet(offer, MsUntil(deadline)) != offer.size()) {
    reason = "the server did not take the negotiation";
    return false;
  }

  // Data that comes before port control is the device's, read before the port was
  // open, and only held up to kMaxHeldBytes: a server that sends more is no RFC 2217
  // server, or serves a device that will not listen to the program anyway.
  const auto pending = [this] {
    return negotiation_.Pending(Side::kOurs, rfc2217::kComPortOption) ||
           negotiation_.Pending(Side::kOurs, kOptionBinary) || negotiation_.Pending(Side::kTheirs, kOptionBinary);
  };
  PumpUntil(deadline, [&] { return !pending() || Dropped() > 0; });
  reason = StartFailure();
  started_ = reason.empty();
  return started_;
}

std::string Rfc2217Port::StartFailure() const {
  const bool comPort = negotiation_.Enabled(Side::kOurs, rfc2217::kComPortOption);
  if (Dropped() > 0) {
    return "the server sent more than " + std::to_string(kMaxHeldBytes) +
           " bytes of data before it took up RFC 2217 port control (COM-PORT-OPTION); a raw TCP port is named "
           "socket://";
  }
  if (!comPort && !negotiation_.Pending(Side::kOurs, rfc2217::kComPortOption)) {
    return "the server refuses RFC 2217 port control (COM-PORT-OPTION)";
  }
  for (const Side side : {Side::kOurs, Side::kTheirs}) {
    if (!negotiation_.Enabled(side, kOptionBinary) && !negotiation_.Pending(side, kOptionBinary)) {
      return std::string("the server refuses binary mode (TRANSMIT-BINARY) ") +
             (side == Side::kOurs ? "for what it receives" : "for what it sends") +
             ", and would change the bytes around every CR in the data";
    }
  }
  if (comPort && BinaryBothWays()) return {};
  if (IsGone()) return LostReason() + " during the negotiation";
  if (!comPort) {
    return "the server did not take up RFC 2217 port control (COM-PORT-OPTION) within " +
           Seconds(kServerAnswerTimeoutMs) + "; a raw TCP port is named socket://";
  }
  return "the server took up RFC 2217 port control but did not agree to binary mode (TRANSMIT-BINARY) within " +
         Seconds(kServerAnswerTimeoutMs);
}

bool Rfc2217Port::BinaryBothWays() const {
  return negotiation_.Enabled(Side::kOurs, kOptionBinary) && negotiation_.Enabled(Side::kTheirs, kOptionBinary);
}

platform::Configured Rfc2217Port::Configure(const platform::LineSettings& settings) {
  const platform::PortUsers::Use use(Users());
  if (!use) return platform::Configured::Refused("the port is closed");
  if (settings.dataBits < 5 || settings.dataBits > 8) {
    return platform::Configured::Refused("no data size of " + std::to_string(settings.dataBits) + " bits");
  }
  const std::lock_guard lock(ReceiveLock());
  const std::uint64_t deadline = Now() + kServerAnswerTimeoutMs;

  struct Setting {
    const char* name;
    std::uint8_t command;
    std::vector<std::uint8_t> value;
    // The answer belongs to this setting when its first byte lies in this range.
    std::uint8_t low = 0;
    std::uint8_t high = 255;
  };
  using namespace rfc2217;
  const std::uint8_t parity = settings.parity == platform::Parity::kOdd    ? kParityOdd
                              : settings.parity == platform::Parity::kEven ? kParityEven
                                                                           : kParityNone;
  const std::vector<Setting> line{
      {"baud rate", kSetBaudrate, BigEndian(settings.baudRate)},
      {"data size", kSetDatasize, {static_cast<std::uint8_t>(settings.dataBits)}},
      {"parity", kSetParity, {parity}},
      {"stop size", kSetStopsize, {settings.stopBits == 2 ? kStopsizeTwo : kStopsizeOne}},
      {"flow control",
       kSetControl,
       {settings.flowControl ? kControlHardwareFlowControl : kControlNoFlowControl},
       0,
       kControlOutboundFlowLast},
  };

  // All in one piece: the server gets them at once and answers them in one round trip.
  std::vector<std::uint8_t> commands;
  for (const Setting& setting : line) AppendCommand(setting.command, setting.value, commands);
  AppendCommand(kSetControl, {settings.dtr ? kControlDtrOn : kControlDtrOff}, commands);
  AppendCommand(kSetControl, {settings.rts ? kControlRtsOn : kControlRtsOff}, commands);
  answers_.clear();
  if (SendTelnet(commands, MsUntil(deadline)) != commands.size()) {
    return platform::Configured::Refused("the server did not take the line settings");
  }

  PumpUntil(deadline, [&] {
    return std::all_of(line.begin(), line.end(),
                       [&](const Setting& s) { return AnswerTo(s.command, s.low, s.high).has_value(); });
  });
  for (const Setting& setting : line) {
    const auto answer = AnswerTo(setting.command, setting.low, setting.high);
    if (!answer) {
      return platform::Configured::Refused(std::string("the server did not acknowledge the ") + setting.name +
                                           " within " + Seconds(kServerAnswerTimeoutMs));
    }
    if (*answer != setting.value) {
      return platform::Configured::Refused(std::string("the server set the ") + setting.name + " to " +
                                           std::to_string(ValueOf(*answer)) + ", not " +
                                           std::to_string(ValueOf(setting.value)));
    }
  }
  return platform::Configured::Applied();
}

std::size_t Rfc2217Port::Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  const platform::PortUsers::Use use(Users());
  if (!use || IsGone() || size == 0) return 0;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size + size / 64);
  AppendEscaped(data, size, bytes);
  const std::size_t taken = SendTelnet(bytes, timeoutMs);
  if (taken == bytes.size()) return size;

  // The data bytes taken (an escaped 0xFF takes two).
  std::size_t count = 0;
  for (std::size_t used = 0; count < size; ++count) {
    used += data[count] == kIac ? 2 : 1;
    if (used > taken) break;
  }
  return count;
}

void Rfc2217Port::Purge(platform::Purge what) {
  const platform::PortUsers::Use use(Users());
  if (!use) return;
  const std::lock_guard lock(ReceiveLock());
  const std::uint64_t deadline = Now() + kServerAnswerTimeoutMs;
  DropArrived();
  if (IsGone()) return;

  std::vector<std::uint8_t> command;
  rfc2217::AppendCommand(rfc2217::kPurgeData,
                         {what == platform::Purge::kAll ? rfc2217::kPurgeBothBuffers : rfc2217::kPurgeReceiveBuffer},
                         command);
  if (SendTelnet(command, MsUntil(deadline)) != command.size()) return;
  purges_.Sent(deadline);
  if (!purges_.WaitForAnswer()) return;
  if (!PumpUntil(purges_.DueMs(), [this] { return !purges_.Outstanding(); }) && !IsGone()) purges_.GiveUp();
}

void Rfc2217Port::Decode(const std::uint8_t* bytes, std::size_t size) {
  decoder_.Feed(bytes, size, *this);
  SendReplies();
}

void Rfc2217Port::SendReplies() {
  // A write under way holds the connection; the replies wait for the next receive.
  const std::unique_lock lock(SendLock(), std::try_to_lock);
  if (!lock || (replies_.empty() && owed_.empty())) return;
  const std::size_t taken = SendTelnetLocked(replies_.data(), replies_.size(), 0);
  replies_.erase(replies_.begin(), replies_.begin() + static_cast<std::ptrdiff_t>(taken));
}

std::size_t Rfc2217Port::SendTelnetLocked(const std::uint8_t* bytes, std::size_t size, std::uint32_t timeoutMs) {
  std::vector<std::uint8_t> wire = std::exchange(owed_, {});
  const std::size_t ownStart = wire.size();
  wire.insert(wire.end(), bytes, bytes + size);
  const std::size_t sent = SendLocked(wire.data(), wire.size(), timeoutMs);
  if (sent < ownStart) {
    owed_.assign(wire.begin() + static_cast<std::ptrdiff_t>(sent),
                 wire.begin() + static_cast<std::ptrdiff_t>(ownStart));
    return 0;
  }
  const std::size_t ownSent = sent - ownStart;
  if (ownSent == 0 || ownSent == size) return ownSent;
  const std::size_t end = UnitEnd({bytes, size}, ownSent - 1);
  owed_.assign(bytes + ownSent, bytes + end);
  return end;
}

std::size_t Rfc2217Port::SendTelnet(const std::vector<std::uint8_t>& bytes, std::uint32_t timeoutMs) {
  const std::lock_guard lock(SendLock());
  return SendTelnetLocked(bytes.data(), bytes.size(), timeoutMs);
}

std::optional<std::vector<std::uint8_t>> Rfc2217Port::AnswerTo(std::uint8_t command, std::uint8_t low,
                                                               std::uint8_t high) const {
  const auto found = std::find_if(answers_.begin(), answers_.end(), [&](const Answer& a) {
    return a.code == rfc2217::kServerOffset + command && !a.value.empty() && a.value.front() >= low &&
           a.value.front() <= high;
  });
  if (found == answers_.end()) return std::nullopt;
  return found->value;
}

void Rfc2217Port::OnData(const std::uint8_t* data, std::size_t size) {
  // Sent before the server purged: stale. Sent after the connection was given up (the
  // server left binary mode, say): not to be trusted.
  if (!IsGone() && !purges_.Stale(Now())) Hold(data, size);
}

void Rfc2217Port::OnNegotiation(std::uint8_t verb, std::uint8_t option) {
  negotiation_.Take(verb, option, replies_);
  if (replies_.size() > kMaxUnsentReplies) Lose("the server keeps negotiating and does not read the answers");
  // From now on every CR in the data would be changed on its way.
  if (started_ && !BinaryBothWays()) Lose("the server left binary mode (TRANSMIT-BINARY)");
}

void Rfc2217Port::OnSubnegotiation(const std::vector<std::uint8_t>& body) {
  if (body.size() < 2 || body[0] != rfc2217::kComPortOption) return;
  const std::uint8_t code = body[1];
  if (code == rfc2217::kServerOffset + rfc2217::kPurgeData) {
    // What comes after the answer was read from the device after the purge.
    purges_.Answered();
    return;
  }
  if (code <= rfc2217::kServerOffset || code == rfc2217::kServerOffset + rfc2217::kNotifyLinestate ||
      code == rfc2217::kServerOffset + rfc2217::kNotifyModemstate) {
    return;
  }
  if (answers_.size() >= kMaxAnswers) answers_.erase(answers_.begin());
  answers_.push_back({code, std::vector<std::uint8_t>(body.begin() + 2, body.end())});
}

}  // namespace remote
