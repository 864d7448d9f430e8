#include "remote/RemoteSerialPort.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "platform/Clock.h"

namespace remote {
namespace {

using namespace telnet;

// COM-PORT-OPTION commands of the client; the server answers with the code plus 100.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kPurgeData = 12;
constexpr std::uint8_t kServerCode = 100;
// The server's own reports of line and modem state changes, answers to nothing.
constexpr std::uint8_t kNotifyLineState = kServerCode + 6;
constexpr std::uint8_t kNotifyModemState = kServerCode + 7;

constexpr std::uint8_t kParityNone = 1;
constexpr std::uint8_t kParityOdd = 2;
constexpr std::uint8_t kParityEven = 3;
// SET-CONTROL values, in ranges: 0 to 3 flow control, 7 to 9 DTR, 10 to 12 RTS.
constexpr std::uint8_t kFlowNone = 1;
constexpr std::uint8_t kFlowHardware = 3;
constexpr std::uint8_t kFlowLast = 3;
constexpr std::uint8_t kDtrOn = 8;
constexpr std::uint8_t kDtrOff = 9;
constexpr std::uint8_t kRtsOn = 11;
constexpr std::uint8_t kRtsOff = 12;
// PURGE-DATA: 1 the server's buffer of what the device sent, 3 that and what we sent.
constexpr std::uint8_t kPurgeReceived = 1;
constexpr std::uint8_t kPurgeBoth = 3;

// Answers kept at most: only the last Configure's matter, and a chatty server must not
// fill the memory.
constexpr std::size_t kMaxAnswers = 32;
// A purge takes what has arrived by now; a device that keeps sending must not keep it busy.
constexpr int kMaxDrainRounds = 64;

// The options we take on either side; every other one is refused.
bool WeDo(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead || option == kOptionComPort;
}
bool TheyMayDo(std::uint8_t option) {
  return option == kOptionBinary || option == kOptionSuppressGoAhead;
}

std::uint64_t ValueOf(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::vector<std::uint8_t> BigEndian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

std::vector<std::uint8_t> ComPortCommand(std::uint8_t command, std::vector<std::uint8_t> value) {
  value.insert(value.begin(), {kOptionComPort, command});
  return value;
}

std::uint32_t MsUntil(std::uint64_t deadline) {
  const std::uint64_t now = platform::Clock().NowMs();
  return now >= deadline ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(deadline - now, UINT32_MAX));
}

std::string Seconds(std::uint32_t ms) {
  return std::to_string(ms / 1000) + " s";
}

}  // namespace

RemoteSerialPort::RemoteSerialPort(std::unique_ptr<platform::IByteStream> stream, RemoteProtocol protocol)
    : protocol_(protocol), stream_(std::move(stream)) {}

RemoteSerialPort::~RemoteSerialPort() {
  Close();
}

bool RemoteSerialPort::Start(std::string& reason) {
  if (protocol_ == RemoteProtocol::kRawTcp) return true;
  platform::PortUsers::Use use(users_);
  if (!use) {
    reason = "the port is closed";
    return false;
  }
  std::lock_guard lock(receiveMutex_);

  // The server is to take the COM-PORT-OPTION from us; binary mode both ways keeps a
  // CR in the data from being taken for the end of a text line.
  std::vector<std::uint8_t> offer;
  for (const auto& [verb, option] :
       {std::pair{kWill, kOptionComPort}, std::pair{kWill, kOptionBinary}, std::pair{kDo, kOptionBinary}}) {
    OptionSide& side = verb == kWill ? options_[option].ours : options_[option].theirs;
    side.asked = true;
    AppendNegotiation(verb, option, offer);
  }
  if (SendRaw(offer, kServerAnswerTimeoutMs) != offer.size()) {
    reason = "the server did not take the negotiation";
    return false;
  }

  const OptionSide& comPort = options_[kOptionComPort].ours;
  const bool answered =
      PumpUntil(platform::Clock().NowMs() + kServerAnswerTimeoutMs, [&comPort] { return !comPort.asked; });
  if (comPort.enabled) return true;
  if (answered) {
    reason = "the server refuses RFC 2217 port control (COM-PORT-OPTION)";
  } else if (gone_) {
    reason = "the server closed the connection during the negotiation";
  } else {
    reason = "the server did not take up RFC 2217 port control (COM-PORT-OPTION) within " +
             Seconds(kServerAnswerTimeoutMs) + "; a raw TCP port is named socket://";
  }
  return false;
}

bool RemoteSerialPort::Configure(const platform::LineSettings& settings) {
  platform::PortUsers::Use use(users_);
  std::lock_guard lock(receiveMutex_);
  configureFailure_.clear();
  if (!use) {
    configureFailure_ = "the port is closed";
    return false;
  }
  if (protocol_ == RemoteProtocol::kRawTcp) return true;
  if (settings.dataBits < 5 || settings.dataBits > 8) {
    configureFailure_ = "no data size of " + std::to_string(settings.dataBits) + " bits";
    return false;
  }

  struct Setting {
    const char* name;
    std::uint8_t command;
    std::vector<std::uint8_t> value;
    // The answer belongs to this setting when its first byte lies in this range.
    std::uint8_t low = 0;
    std::uint8_t high = 255;
  };
  const std::uint8_t parity = settings.parity == platform::Parity::kOdd    ? kParityOdd
                              : settings.parity == platform::Parity::kEven ? kParityEven
                                                                           : kParityNone;
  const std::vector<Setting> line{
      {"baud rate", kSetBaudRate, BigEndian(settings.baudRate)},
      {"data size", kSetDataSize, {static_cast<std::uint8_t>(settings.dataBits)}},
      {"parity", kSetParity, {parity}},
      {"stop size", kSetStopSize, {static_cast<std::uint8_t>(settings.stopBits == 2 ? 2 : 1)}},
      {"flow control", kSetControl, {settings.flowControl ? kFlowHardware : kFlowNone}, 0, kFlowLast},
  };

  // All in one piece: the server gets them at once and answers them in one round trip.
  std::vector<std::uint8_t> commands;
  for (const Setting& setting : line) AppendSubnegotiation(ComPortCommand(setting.command, setting.value), commands);
  AppendSubnegotiation(ComPortCommand(kSetControl, {settings.dtr ? kDtrOn : kDtrOff}), commands);
  AppendSubnegotiation(ComPortCommand(kSetControl, {settings.rts ? kRtsOn : kRtsOff}), commands);
  answers_.clear();
  if (SendRaw(commands, kServerAnswerTimeoutMs) != commands.size()) {
    configureFailure_ = "the server did not take the line settings";
    return false;
  }

  PumpUntil(platform::Clock().NowMs() + kServerAnswerTimeoutMs, [&] {
    return std::all_of(line.begin(), line.end(),
                       [&](const Setting& s) { return AnswerTo(s.command, s.low, s.high).has_value(); });
  });
  for (const Setting& setting : line) {
    const auto answer = AnswerTo(setting.command, setting.low, setting.high);
    if (!answer) {
      configureFailure_ = std::string("the server did not acknowledge the ") + setting.name + " within " +
                          Seconds(kServerAnswerTimeoutMs);
      return false;
    }
    if (*answer != setting.value) {
      configureFailure_ = std::string("the server set the ") + setting.name + " to " +
                          std::to_string(ValueOf(*answer)) + ", not " + std::to_string(ValueOf(setting.value));
      return false;
    }
  }
  return true;
}

std::string RemoteSerialPort::ConfigureFailure() const {
  std::lock_guard lock(receiveMutex_);
  return configureFailure_;
}

std::optional<std::uint8_t> RemoteSerialPort::ReadByte(std::uint32_t timeoutMs) {
  platform::PortUsers::Use use(users_);
  if (!use) return std::nullopt;
  std::lock_guard lock(receiveMutex_);
  if (!PumpUntil(platform::Clock().NowMs() + timeoutMs, [this] { return !data_.empty(); })) return std::nullopt;
  const std::uint8_t byte = data_.front();
  data_.pop_front();
  return byte;
}

std::size_t RemoteSerialPort::Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) {
  platform::PortUsers::Use use(users_);
  if (!use || gone_ || size == 0) return 0;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(size + size / 64);
  if (protocol_ == RemoteProtocol::kRfc2217) {
    AppendEscaped(data, size, bytes);
  } else {
    bytes.assign(data, data + size);
  }
  const std::size_t sent = SendRaw(bytes, timeoutMs);
  if (sent == bytes.size()) return size;

  // The data bytes that went out whole (an escaped 0xFF takes two).
  std::size_t count = 0;
  for (std::size_t used = 0; count < size; ++count) {
    used += protocol_ == RemoteProtocol::kRfc2217 && data[count] == kIac ? 2 : 1;
    if (used > sent) break;
  }
  return count;
}

void RemoteSerialPort::Purge(platform::Purge what) {
  platform::PortUsers::Use use(users_);
  if (!use) return;
  std::lock_guard lock(receiveMutex_);
  for (int round = 0; round < kMaxDrainRounds && Pump(0) == platform::IByteStream::Received::kData; ++round) {
  }
  data_.clear();
  if (protocol_ == RemoteProtocol::kRawTcp || gone_) return;

  std::vector<std::uint8_t> command;
  AppendSubnegotiation(ComPortCommand(kPurgeData, {what == platform::Purge::kAll ? kPurgeBoth : kPurgeReceived}),
                       command);
  if (SendRaw(command, kServerAnswerTimeoutMs) != command.size() || serverIgnoresPurges_) return;
  ++purgesUnanswered_;
  purgeAnswerDueMs_ = platform::Clock().NowMs() + kServerAnswerTimeoutMs;
  // A server known to answer is not waited for: the frame that follows goes out at once
  // and the stale bytes are dropped when they come (OnData). Each wait would cost a
  // round trip per YMODEM block.
  if (serverAnswersPurges_) return;
  if (!PumpUntil(purgeAnswerDueMs_, [this] { return purgesUnanswered_ == 0; }) && !gone_) GiveUpOnPurgeAnswers();
}

void RemoteSerialPort::GiveUpOnPurgeAnswers() {
  purgesUnanswered_ = 0;
  serverAnswersPurges_ = false;
  serverIgnoresPurges_ = true;
}

void RemoteSerialPort::Close() {
  users_.Close([this] { stream_->Interrupt(); }, [this] { stream_.reset(); });
}

platform::IByteStream::Received RemoteSerialPort::Pump(std::uint32_t timeoutMs) {
  received_.clear();
  const platform::IByteStream::Received result = stream_->Receive(received_, timeoutMs);
  if (result == platform::IByteStream::Received::kClosed) {
    gone_ = true;
    return result;
  }
  if (protocol_ == RemoteProtocol::kRfc2217) {
    decoder_.Feed(received_.data(), received_.size(), *this);
  } else {
    data_.insert(data_.end(), received_.begin(), received_.end());
  }
  return result;
}

template <typename Done>
bool RemoteSerialPort::PumpUntil(std::uint64_t deadline, Done done) {
  for (;;) {
    if (done()) return true;
    if (gone_) return false;
    const std::uint32_t left = MsUntil(deadline);
    if (Pump(left) == platform::IByteStream::Received::kTimedOut && (left == 0 || MsUntil(deadline) == 0))
      return done();
  }
}

std::size_t RemoteSerialPort::SendRaw(const std::vector<std::uint8_t>& bytes, std::uint32_t timeoutMs) {
  std::lock_guard lock(sendMutex_);
  return stream_->Send(bytes.data(), bytes.size(), timeoutMs);
}

std::optional<std::vector<std::uint8_t>> RemoteSerialPort::AnswerTo(std::uint8_t command, std::uint8_t low,
                                                                    std::uint8_t high) const {
  const auto found = std::find_if(answers_.begin(), answers_.end(), [&](const Answer& a) {
    return a.code == kServerCode + command && !a.value.empty() && a.value.front() >= low && a.value.front() <= high;
  });
  if (found == answers_.end()) return std::nullopt;
  return found->value;
}

void RemoteSerialPort::OnData(const std::uint8_t* data, std::size_t size) {
  if (purgesUnanswered_ > 0) {
    // Sent before the server purged: stale.
    if (platform::Clock().NowMs() < purgeAnswerDueMs_) return;
    // The answer is overdue: the server has stopped answering, and holds nothing back.
    GiveUpOnPurgeAnswers();
  }
  data_.insert(data_.end(), data, data + size);
}

// Each side of an option changes only on a real change of state, and a request is
// answered at most once, so that two ends never bounce the same option back and forth.
void RemoteSerialPort::OnNegotiation(std::uint8_t verb, std::uint8_t option) {
  const bool aboutUs = verb == kDo || verb == kDont;
  const bool wanted = verb == kWill || verb == kDo;
  OptionSide& side = aboutUs ? options_[option].ours : options_[option].theirs;
  const std::uint8_t yes = aboutUs ? kWill : kDo;
  const std::uint8_t no = aboutUs ? kWont : kDont;

  std::vector<std::uint8_t> reply;
  if (side.asked) {
    // The answer to our own request: nothing more to say.
    side.asked = false;
    side.enabled = wanted;
  } else if (wanted && !side.enabled) {
    side.enabled = aboutUs ? WeDo(option) : TheyMayDo(option);
    AppendNegotiation(side.enabled ? yes : no, option, reply);
  } else if (!wanted && side.enabled) {
    side.enabled = false;
    AppendNegotiation(no, option, reply);
  }
  if (!reply.empty()) SendRaw(reply, kServerAnswerTimeoutMs);
}

void RemoteSerialPort::OnSubnegotiation(const std::vector<std::uint8_t>& body) {
  if (body.size() < 2 || body[0] != kOptionComPort) return;
  const std::uint8_t code = body[1];
  if (code == kServerCode + kPurgeData) {
    // What comes after the answer was read from the device after the purge.
    if (purgesUnanswered_ > 0) --purgesUnanswered_;
    if (!serverIgnoresPurges_) serverAnswersPurges_ = true;
    return;
  }
  if (code <= kServerCode || code == kNotifyLineState || code == kNotifyModemState) return;
  if (answers_.size() >= kMaxAnswers) answers_.erase(answers_.begin());
  answers_.push_back({code, std::vector<std::uint8_t>(body.begin() + 2, body.end())});
}

}  // namespace remote
