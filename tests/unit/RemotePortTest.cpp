// A remote port against a scripted port server in virtual time: the negotiation of
// port control, the line settings and which of their acknowledgements count, 0xFF in
// the data both ways, purges, and servers that refuse, stay silent or close.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VirtualClock.h"
#include "remote/RawTcpPort.h"
#include "remote/RemotePortName.h"
#include "remote/Rfc2217.h"
#include "remote/Rfc2217Port.h"
#include "remote/Telnet.h"

namespace {

using platform::IByteStream;
using remote::RemoteProtocol;
using namespace remote::rfc2217;
using Bytes = std::vector<std::uint8_t>;

namespace telnet = remote::telnet;
constexpr std::uint8_t IAC = telnet::kIac, SB = telnet::kSb, SE = telnet::kSe, WILL = telnet::kWill,
                       WONT = telnet::kWont, DO = telnet::kDo, DONT = telnet::kDont;
constexpr std::uint8_t kComPort = kComPortOption, kEcho = telnet::kOptionEcho, kSga = telnet::kOptionSuppressGoAhead,
                       kBinary = telnet::kOptionBinary, kTerminalType = 24;
constexpr std::uint32_t kAnswerTimeoutMs = remote::kServerAnswerTimeoutMs;

// What a server says to take up port control and binary mode both ways.
const Bytes kTakesPortControl{IAC, DO, kComPort, IAC, DO, kBinary, IAC, WILL, kBinary};

Bytes Text(const std::string& text) {
  return {text.begin(), text.end()};
}

testing::AssertionResult Applied(const platform::Configured& configured) {
  if (configured) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the line settings were refused: " << configured.reason;
}

std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A COM-PORT-OPTION subnegotiation as a server or client writes it, 0xFF doubled.
Bytes Sub(std::uint8_t code, const Bytes& value) {
  Bytes out{IAC, SB, kComPort, code};
  for (const std::uint8_t b : value) {
    out.push_back(b);
    if (b == IAC) out.push_back(IAC);
  }
  out.insert(out.end(), {IAC, SE});
  return out;
}

// What a client sent, taken apart the way a server reads it (written here apart from
// the program's own decoder, so that one mistake cannot hide in both).
struct ClientTraffic {
  Bytes data;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> negotiations;  // verb, option
  std::vector<Bytes> commands;                                      // COM-PORT-OPTION: code, value...

  static ClientTraffic Parse(const Bytes& raw) {
    ClientTraffic t;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != IAC) {
        t.data.push_back(raw[i]);
        continue;
      }
      const std::uint8_t command = raw.at(++i);
      if (command == IAC) {
        t.data.push_back(IAC);
      } else if (command >= WILL && command <= DONT) {
        t.negotiations.emplace_back(command, raw.at(++i));
      } else if (command == SB) {
        Bytes body;
        for (++i; !(raw.at(i) == IAC && raw.at(i + 1) == SE); ++i) {
          body.push_back(raw[i]);
          if (raw[i] == IAC) ++i;  // a doubled 0xFF
        }
        ++i;
        if (body.at(0) == kComPort) t.commands.emplace_back(body.begin() + 1, body.end());
      }
    }
    return t;
  }
};

// The server's end of the connection. What the client sends goes to the script, which
// answers by scheduling bytes; a receive that finds nothing due waits out its time-out
// on the virtual clock.
class ScriptedServer final : public IByteStream {
 public:
  using Script = std::function<void(ScriptedServer& server, const Bytes& sent)>;

  ScriptedServer(fakes::VirtualClock& clock, Script script) : clock_(clock), script_(std::move(script)) {}

  std::size_t Send(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override {
    if (closedAt_ && *closedAt_ <= clock_.NowMs()) return 0;
    std::size_t taken = size;
    if (room_) {
      taken = std::min(size, *room_);
      *room_ -= taken;
    }
    // The rest waited out the time-out for room that never came.
    if (taken < size) clock_.Advance(timeoutMs);
    if (taken == 0) return 0;
    Bytes sent(data, data + taken);
    sends_.push_back(sent);
    if (script_) script_(*this, sent);
    return taken;
  }

  Received Receive(Bytes& into, std::uint32_t timeoutMs) override {
    const std::uint64_t until = clock_.NowMs() + timeoutMs;
    if (interrupted_) return Received::kClosed;
    const bool pendingNow = !pending_.empty() && pending_.front().first <= clock_.NowMs();
    if (clock_.NowMs() < floodUntil_ && !pendingNow) {
      clock_.Advance(1);
      into.insert(into.end(), flood_.begin(), flood_.end());
      return Received::kData;
    }
    if (!pending_.empty() && pending_.front().first <= until) {
      const std::uint64_t at = pending_.front().first;
      clock_.AdvanceTo(at);
      // Everything due by then arrives together, as TCP delivers it.
      while (!pending_.empty() && pending_.front().first <= at) {
        into.insert(into.end(), pending_.front().second.begin(), pending_.front().second.end());
        pending_.pop_front();
      }
      return Received::kData;
    }
    if (closedAt_ && *closedAt_ <= until) {
      clock_.AdvanceTo(*closedAt_);
      return Received::kClosed;
    }
    clock_.AdvanceTo(until);
    return Received::kTimedOut;
  }

  void Interrupt() override { interrupted_ = true; }

  // The server sends bytes that arrive delayMs from now, after those sent before.
  void Reply(const Bytes& bytes, std::uint64_t delayMs = 1) {
    std::uint64_t at = clock_.NowMs() + delayMs;
    if (!pending_.empty()) at = std::max(at, pending_.back().first);
    pending_.emplace_back(at, bytes);
  }
  void CloseIn(std::uint64_t delayMs) { closedAt_ = clock_.NowMs() + delayMs; }
  // The same bytes again and again for forMs, without a pause: every receive finds
  // them, a millisecond after the last (the time they took to arrive), as a real
  // connection does when the server sends faster than the client reads.
  void Flood(const Bytes& bytes, std::uint64_t forMs) {
    flood_ = bytes;
    floodUntil_ = clock_.NowMs() + forMs;
  }
  // The same bytes every everyMs for forMs.
  void Repeat(const Bytes& bytes, std::uint64_t everyMs, std::uint64_t forMs) {
    for (std::uint64_t t = everyMs; t <= forMs; t += everyMs) Reply(bytes, t);
  }
  // The connection takes only this many more of the client's bytes (the server has
  // stopped reading, its buffers fill); nothing: as many as come.
  void LimitRoom(std::optional<std::size_t> bytes) { room_ = bytes; }

  // Every send of the client, as it was made.
  const std::vector<Bytes>& Sends() const { return sends_; }
  ClientTraffic Traffic() const {
    Bytes all;
    for (const Bytes& s : sends_) all.insert(all.end(), s.begin(), s.end());
    return ClientTraffic::Parse(all);
  }

 private:
  fakes::VirtualClock& clock_;
  Script script_;
  std::deque<std::pair<std::uint64_t, Bytes>> pending_;
  std::vector<Bytes> sends_;
  std::optional<std::uint64_t> closedAt_;
  std::optional<std::size_t> room_;
  Bytes flood_;
  std::uint64_t floodUntil_ = 0;
  bool interrupted_ = false;
};

// How the scripted server answers; the defaults are those of ser2net on a
// pseudo-terminal, which answers everything but the modem lines.
struct ServerBehaviour {
  std::optional<std::uint8_t> comPortAnswer = DO;  // nothing: silent
  bool answersModemLines = false;
  bool answersPurges = true;
  // Replaces the value of the answer to one command (by its code); an empty value leaves
  // the command unanswered.
  std::optional<std::pair<std::uint8_t, Bytes>> changedAnswer;
  std::uint64_t answerDelayMs = 5;
};

ScriptedServer::Script Rfc2217Server(ServerBehaviour b) {
  return [b](ScriptedServer& server, const Bytes& sent) {
    const ClientTraffic t = ClientTraffic::Parse(sent);
    for (const auto& [verb, option] : t.negotiations) {
      if (verb == WILL && option == kComPort && b.comPortAnswer) server.Reply({IAC, *b.comPortAnswer, kComPort});
      if (option == kBinary) server.Reply({IAC, verb == WILL ? DO : WILL, kBinary});
    }
    for (const Bytes& command : t.commands) {
      const std::uint8_t code = command.at(0);
      Bytes value(command.begin() + 1, command.end());
      const bool modemLine = code == kSetControl && value.at(0) >= kControlDtrOn && value.at(0) <= kControlRtsOff;
      if (modemLine && !b.answersModemLines) continue;
      if (code == kPurgeData && !b.answersPurges) continue;
      if (b.changedAnswer && b.changedAnswer->first == code) value = b.changedAnswer->second;
      if (!value.empty()) server.Reply(Sub(static_cast<std::uint8_t>(code + kServerOffset), value), b.answerDelayMs);
    }
  };
}

class RemotePort : public testing::Test {
 protected:
  // A port over a scripted server; started (negotiated) unless told otherwise.
  void Connect(ScriptedServer::Script script, RemoteProtocol protocol = RemoteProtocol::kRfc2217) {
    auto stream = std::make_unique<ScriptedServer>(clock, std::move(script));
    server = stream.get();
    if (protocol == RemoteProtocol::kRfc2217) {
      port = std::make_unique<remote::Rfc2217Port>(std::move(stream));
    } else {
      rawPort = std::make_unique<remote::RawTcpPort>(std::move(stream));
    }
  }
  platform::ISerialPort& Line() { return port ? static_cast<platform::ISerialPort&>(*port) : *rawPort; }
  void ConnectAndStart(ServerBehaviour behaviour = {}) {
    Connect(Rfc2217Server(behaviour));
    std::string reason;
    ASSERT_TRUE(port->Start(reason)) << reason;
  }
  // The bytes that come with no more than timeoutMs between them.
  std::string ReadAll(std::uint32_t timeoutMs = 100) {
    std::string got;
    for (;;) {
      const auto byte = Line().ReadByte(timeoutMs);
      if (!byte) break;
      got += static_cast<char>(*byte);
    }
    return got;
  }

  fakes::VirtualClock clock;
  ScriptedServer* server = nullptr;
  std::unique_ptr<remote::Rfc2217Port> port;
  std::unique_ptr<remote::RawTcpPort> rawPort;
  const platform::LineSettings device{230400, 8, platform::Parity::kNone, 2, false, false, false};
};

// --- Negotiation ---

struct Offer {
  const char* name;
  std::function<void(ScriptedServer&)> server;  // what the server does once the offer is in
  bool taken;
  const char* reason;       // part of the reason when not taken
  std::uint64_t elapsedMs;  // virtual time the start took
};
void PrintTo(const Offer& c, std::ostream* os) {
  *os << c.name;
}

class PortControlOffer : public RemotePort, public testing::WithParamInterface<Offer> {};

TEST_P(PortControlOffer, IsTakenOrTheOpenFailsWithAReason) {
  const Offer& c = GetParam();
  Connect([&c, done = false](ScriptedServer& s, const Bytes&) mutable {
    if (!std::exchange(done, true)) c.server(s);
  });
  std::string reason;
  EXPECT_EQ(port->Start(reason), c.taken) << reason;
  if (!c.taken) {
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
  EXPECT_EQ(clock.NowMs(), c.elapsedMs);

  const ClientTraffic t = server->Traffic();
  EXPECT_EQ(t.negotiations.front(), std::make_pair(WILL, kComPort)) << "the client did not offer COM-PORT-OPTION first";
  EXPECT_TRUE(t.data.empty()) << "negotiation bytes went out as data: " << Hex(t.data);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, PortControlOffer,
    testing::Values(Offer{"TakesIt", [](ScriptedServer& s) { s.Reply(kTakesPortControl, 4); }, true, "", 4},
                    // ser2net asks for it on its own, before it has read the offer.
                    Offer{"AsksForItItself",
                          [](ScriptedServer& s) {
                            s.Reply({IAC,   WILL, kSga, IAC,     DO,  kSga, IAC,     WILL, kEcho, IAC,     DONT,
                                     kEcho, IAC,  DO,   kBinary, IAC, WILL, kBinary, IAC,  DO,    kComPort});
                          },
                          true, "", 1},
                    Offer{"RefusesIt",
                          [](ScriptedServer& s) {
                            s.Reply({IAC, DONT, kComPort, IAC, DO, kBinary, IAC, WILL, kBinary}, 4);
                          },
                          false, "refuses RFC 2217 port control", 4},
                    // Telnet's rules for text would change the bytes around every CR.
                    Offer{"RefusesBinaryModeForWhatItReceives",
                          [](ScriptedServer& s) {
                            s.Reply({IAC, DO, kComPort, IAC, DONT, kBinary, IAC, WILL, kBinary}, 4);
                          },
                          false, "refuses binary mode (TRANSMIT-BINARY) for what it receives", 4},
                    Offer{"RefusesBinaryModeForWhatItSends",
                          [](ScriptedServer& s) {
                            s.Reply({IAC, DO, kComPort, IAC, DO, kBinary, IAC, WONT, kBinary}, 4);
                          },
                          false, "refuses binary mode (TRANSMIT-BINARY) for what it sends", 4},
                    Offer{"SaysNothingOfBinaryMode",
                          [](ScriptedServer& s) {
                            s.Reply({IAC, DO, kComPort}, 4);
                          },
                          false, "did not agree to binary mode", kAnswerTimeoutMs},
                    Offer{"StaysSilentAsARawPortDoes", [](ScriptedServer& s) { s.Reply(Text("login: "), 4); }, false,
                          "socket://", kAnswerTimeoutMs},
                    Offer{"ClosesTheConnection", [](ScriptedServer& s) { s.CloseIn(20); }, false, "closed", 20}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RemotePort, AServerThatLeavesBinaryModeEndsTheConnection) {
  ConnectAndStart();
  server->Reply({IAC, WONT, kBinary});
  server->Reply(Text("a\r"));
  EXPECT_EQ(ReadAll(), "");
  const std::uint8_t cr = '\r';
  EXPECT_EQ(port->Write(&cr, 1, 1000), 0u) << "a CR went to a server that would change it";
}

TEST_F(RemotePort, UnwantedOptionsAreRefusedOnceAndTheNegotiationComesToRest) {
  // A server that offers and asks for options the port does not use, and answers every
  // refusal of the client with a refusal of its own and every consent with consent.
  Connect([](ScriptedServer& s, const Bytes& sent) {
    for (const auto& [verb, option] : ClientTraffic::Parse(sent).negotiations) {
      const std::uint8_t mirrored = verb == WILL ? DO : verb == DO ? WILL : verb == WONT ? DONT : WONT;
      s.Reply({IAC, mirrored, option});
    }
  });
  server->Reply({IAC, WILL, kEcho, IAC, DO, kTerminalType, IAC, WILL, kSga, IAC, DO, kSga});
  std::string reason;
  ASSERT_TRUE(port->Start(reason)) << reason;
  EXPECT_EQ(ReadAll(), "");

  const ClientTraffic t = server->Traffic();
  const std::vector<std::pair<std::uint8_t, std::uint8_t>> expected{
      {WILL, kComPort}, {WILL, kBinary},       {DO, kBinary},                 // the offer
      {DONT, kEcho},    {WONT, kTerminalType}, {DO, kSga},    {WILL, kSga}};  // one answer each
  EXPECT_EQ(t.negotiations, expected);
}

// --- Line settings ---

TEST_F(RemotePort, LineSettingsGoOutInOneSendAsTheDeviceNeedsThem) {
  ConnectAndStart();
  const std::size_t sendsBefore = server->Sends().size();
  ASSERT_TRUE(Applied(port->Configure(device)));

  ASSERT_EQ(server->Sends().size(), sendsBefore + 1) << "the settings were split over several sends";
  const ClientTraffic t = ClientTraffic::Parse(server->Sends().back());
  const std::vector<Bytes> expected{
      {kSetBaudrate, 0x00, 0x03, 0x84, 0x00},  // 230400
      {kSetDatasize, 8},
      {kSetParity, kParityNone},
      {kSetStopsize, kStopsizeTwo},
      {kSetControl, kControlNoFlowControl},
      {kSetControl, kControlDtrOff},
      {kSetControl, kControlRtsOff},
  };
  EXPECT_EQ(t.commands, expected);
}

TEST_F(RemotePort, ModemLinesThatAreNeverAcknowledgedCostNoWait) {
  ServerBehaviour ser2netOnAPty;
  ser2netOnAPty.answerDelayMs = 7;
  ConnectAndStart(ser2netOnAPty);
  const std::uint64_t before = clock.NowMs();
  ASSERT_TRUE(Applied(port->Configure(device)));
  EXPECT_EQ(clock.NowMs() - before, 7u) << "Configure waited for answers about DTR and RTS";
}

TEST_F(RemotePort, A0xFFInASettingIsEscapedInTheSubnegotiation) {
  ServerBehaviour answersAll;
  answersAll.answersModemLines = true;
  ConnectAndStart(answersAll);
  platform::LineSettings odd = device;
  odd.baudRate = 0x0001FFFF;  // 131071: two bytes of 0xFF
  ASSERT_TRUE(Applied(port->Configure(odd)));
  EXPECT_EQ(ClientTraffic::Parse(server->Sends().back()).commands.front(),
            (Bytes{kSetBaudrate, 0x00, 0x01, 0xFF, 0xFF}))
      << Hex(server->Sends().back());
}

struct Acknowledgement {
  const char* name;
  std::uint8_t command;
  Bytes answer;  // empty: none
  const char* failure;
};
void PrintTo(const Acknowledgement& c, std::ostream* os) {
  *os << c.name;
}

class LineAcknowledgement : public RemotePort, public testing::WithParamInterface<Acknowledgement> {};

TEST_P(LineAcknowledgement, ThatIsMissingOrDiffersFailsConfigure) {
  const Acknowledgement& c = GetParam();
  ServerBehaviour changed;
  changed.answersModemLines = true;
  changed.changedAnswer = std::make_pair(c.command, c.answer);
  ConnectAndStart(changed);
  const std::uint64_t before = clock.NowMs();
  const platform::Configured configured = port->Configure(device);
  EXPECT_FALSE(configured);
  EXPECT_EQ(configured.reason, c.failure);
  EXPECT_EQ(clock.NowMs() - before, c.answer.empty() ? kAnswerTimeoutMs : 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, LineAcknowledgement,
    testing::Values(
        Acknowledgement{"BaudRateRefused",
                        kSetBaudrate,
                        {0x00, 0x00, 0x25, 0x80},
                        "the server set the baud rate to 9600, not 230400"},
        Acknowledgement{"BaudRateMissing", kSetBaudrate, {}, "the server did not acknowledge the baud rate within 3 s"},
        Acknowledgement{"DataSizeRefused", kSetDatasize, {7}, "the server set the data size to 7, not 8"},
        Acknowledgement{"EvenParity", kSetParity, {kParityEven}, "the server set the parity to 3, not 1"},
        Acknowledgement{"OneStopBit", kSetStopsize, {kStopsizeOne}, "the server set the stop size to 1, not 2"},
        Acknowledgement{"StopSizeMissing", kSetStopsize, {}, "the server did not acknowledge the stop size within 3 s"},
        Acknowledgement{"HardwareFlowControl",
                        kSetControl,
                        {kControlHardwareFlowControl},
                        "the server set the flow control to 3, not 1"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RemotePort, AnswersInAnyOrderAmongDataAndNotificationsAreTaken) {
  Connect([](ScriptedServer& s, const Bytes& sent) {
    const ClientTraffic t = ClientTraffic::Parse(sent);
    if (!t.negotiations.empty()) s.Reply(kTakesPortControl);
    if (t.commands.empty()) return;
    Bytes answers;
    for (auto it = t.commands.rbegin(); it != t.commands.rend(); ++it) {
      Bytes value(it->begin() + 1, it->end());
      const Bytes one = Sub(static_cast<std::uint8_t>(it->at(0) + kServerOffset), value);
      answers.insert(answers.end(), one.begin(), one.end());
      answers.insert(answers.end(), {'x', IAC, IAC});
      const Bytes notice = Sub(kServerOffset + kNotifyModemstate, {0x30});
      answers.insert(answers.end(), notice.begin(), notice.end());
    }
    s.Reply(answers);
  });
  std::string reason;
  ASSERT_TRUE(port->Start(reason)) << reason;
  ASSERT_TRUE(Applied(port->Configure(device)));
  std::string expected;
  for (int i = 0; i < 7; ++i) expected += "x\xff";
  EXPECT_EQ(ReadAll(), expected) << "the device's bytes between the answers were lost";
}

TEST_F(RemotePort, ARawTcpPortTakesTheServersLineAndNegotiatesNothing) {
  Connect(nullptr, RemoteProtocol::kRawTcp);
  ASSERT_TRUE(rawPort->Configure(device));
  rawPort->Purge(platform::Purge::kAll);
  EXPECT_TRUE(server->Sends().empty()) << "sent " << Hex(server->Sends().front());
  EXPECT_EQ(clock.NowMs(), 0u);
}

// --- Data ---

Bytes AllByteValues() {
  Bytes bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

struct DataPath {
  const char* name;
  RemoteProtocol protocol;
  bool doubled;  // 0xFF travels as 0xFF 0xFF
};
void PrintTo(const DataPath& c, std::ostream* os) {
  *os << c.name;
}

class DataBothWays : public RemotePort, public testing::WithParamInterface<DataPath> {};

TEST_P(DataBothWays, EveryByteValueCrossesUnchangedInOneSend) {
  Connect(nullptr, GetParam().protocol);
  const Bytes all = AllByteValues();
  Bytes onTheWire = all;
  if (GetParam().doubled) onTheWire.insert(onTheWire.end(), IAC);  // 0xFF is the last value

  EXPECT_EQ(Line().Write(all.data(), all.size(), 1000), all.size());
  ASSERT_EQ(server->Sends().size(), 1u) << "one frame became several sends";
  EXPECT_EQ(server->Sends()[0], onTheWire);

  // Cut into single bytes on the way back: an IAC at the end of one receive and its
  // partner at the start of the next are still one data byte.
  for (const std::uint8_t b : onTheWire) server->Reply({b});
  const std::string got = ReadAll();
  EXPECT_EQ(Bytes(got.begin(), got.end()), all);
}

INSTANTIATE_TEST_SUITE_P(Protocols, DataBothWays,
                         testing::Values(DataPath{"Rfc2217", RemoteProtocol::kRfc2217, true},
                                         DataPath{"RawTcp", RemoteProtocol::kRawTcp, false}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RemotePort, CommandsCutAnywhereInTheDataAreTakenOutOfIt) {
  ConnectAndStart();
  const Bytes nop{IAC, telnet::kNop};
  const Bytes notice = Sub(kServerOffset + kNotifyModemstate, {IAC});  // all lines, 0xFF doubled
  Bytes stream = Text("ab");
  for (const Bytes& part : {nop, notice, Bytes{IAC, WILL, kSga}, Text("cd"), Bytes{IAC, IAC}, Text("e")}) {
    stream.insert(stream.end(), part.begin(), part.end());
  }
  for (const std::uint8_t b : stream) server->Reply({b});
  EXPECT_EQ(ReadAll(),
            "abcd\xff"
            "e");
}

TEST_F(RemotePort, AReadReturnsAsSoonAsAByteArrivesAndOtherwiseWaitsItsTimeOut) {
  ConnectAndStart();
  std::uint64_t before = clock.NowMs();
  server->Reply(Text("A"), 40);
  EXPECT_EQ(port->ReadByte(2500), 'A');
  EXPECT_EQ(clock.NowMs() - before, 40u);
  before = clock.NowMs();
  EXPECT_FALSE(port->ReadByte(2500));
  EXPECT_EQ(clock.NowMs() - before, 2500u);
}

TEST_F(RemotePort, AServerThatClosesEndsReadsAtOnceAfterWhatItSent) {
  ConnectAndStart();
  server->Reply(Text("ok"));
  server->CloseIn(10);
  EXPECT_EQ(ReadAll(), "ok");
  const std::uint64_t before = clock.NowMs();
  EXPECT_FALSE(port->ReadByte(2500));
  EXPECT_EQ(clock.NowMs(), before) << "a read on a closed connection waited";
  const std::uint8_t three = '3';
  EXPECT_EQ(port->Write(&three, 1, 1000), 0u);
}

// --- Cut sends ---

// A send that the connection takes only a part of (its buffers are full) may end inside
// a doubled 0xFF, a negotiation or a command; what follows must not complete it wrongly.
enum class CutSend { kWrite, kPurge, kNegotiationAnswer };

struct Cut {
  const char* name;
  CutSend what;
  std::size_t room;     // the bytes of that send the connection takes
  std::size_t written;  // what a cut write reports as written
  std::string data;     // what the server reads as the device's data in the end
  std::vector<Bytes> commands;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> answers;  // negotiations after the offer
};
void PrintTo(const Cut& c, std::ostream* os) {
  *os << c.name;
}

class CutSends : public RemotePort, public testing::WithParamInterface<Cut> {};

// Takes port control and answers nothing else; cut sends never reach a script that
// would need whole units.
ScriptedServer::Script TakesPortControl() {
  return [](ScriptedServer& s, const Bytes& sent) {
    if (sent.size() >= 3 && sent[0] == IAC && sent[1] == WILL && sent[2] == kComPort) s.Reply(kTakesPortControl);
  };
}

TEST_P(CutSends, LeaveNothingHalfSaidForTheNextSend) {
  const Cut& c = GetParam();
  Connect(TakesPortControl());
  std::string reason;
  ASSERT_TRUE(port->Start(reason)) << reason;

  server->LimitRoom(c.room);
  const Bytes frame = Text(
      "a\xff"
      "b");
  switch (c.what) {
    case CutSend::kWrite: EXPECT_EQ(port->Write(frame.data(), frame.size(), 1000), c.written); break;
    case CutSend::kPurge: port->Purge(platform::Purge::kInput); break;
    case CutSend::kNegotiationAnswer:
      server->Reply({IAC, DO, kEcho});
      EXPECT_EQ(port->ReadByte(100), std::nullopt);
      break;
  }
  server->LimitRoom(std::nullopt);
  const Bytes next = Text("xyz");
  EXPECT_EQ(port->Write(next.data(), next.size(), 1000), next.size());

  const ClientTraffic t = server->Traffic();
  EXPECT_EQ(std::string(t.data.begin(), t.data.end()), c.data) << Hex(t.data);
  EXPECT_EQ(t.commands, c.commands);
  ASSERT_GE(t.negotiations.size(), 3u);
  EXPECT_EQ(decltype(t.negotiations)(t.negotiations.begin() + 3, t.negotiations.end()), c.answers);
}

const std::vector<Bytes> kPurgeOfInput{{kPurgeData, kPurgeReceiveBuffer}};

INSTANTIATE_TEST_SUITE_P(
    CutPoints, CutSends,
    testing::Values(
        Cut{"WriteBeforeADoubled0xFF", CutSend::kWrite, 1, 1, "axyz", {}, {}},
        Cut{"WriteRightAfterTheIacOfADoubled0xFF", CutSend::kWrite, 2, 2, "a\xffxyz", {}, {}},
        Cut{"WriteAfterADoubled0xFF", CutSend::kWrite, 3, 2, "a\xffxyz", {}, {}},
        Cut{"PurgeRightAfterItsIac", CutSend::kPurge, 1, 0, "xyz", kPurgeOfInput, {}},
        Cut{"PurgeInsideItsBody", CutSend::kPurge, 4, 0, "xyz", kPurgeOfInput, {}},
        Cut{"PurgeBeforeItsSe", CutSend::kPurge, 6, 0, "xyz", kPurgeOfInput, {}},
        Cut{"NegotiationAnswerRightAfterItsIac", CutSend::kNegotiationAnswer, 1, 0, "xyz", {}, {{WONT, kEcho}}},
        Cut{"NegotiationAnswerBeforeItsOption", CutSend::kNegotiationAnswer, 2, 0, "xyz", {}, {{WONT, kEcho}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RemotePort, LineSettingsCutInsideACommandAreCompletedAndNoMore) {
  Connect(TakesPortControl());
  std::string reason;
  ASSERT_TRUE(port->Start(reason)) << reason;
  server->LimitRoom(12);  // SET-BAUDRATE (10 bytes) and two of SET-DATASIZE
  const platform::Configured configured = port->Configure(device);
  EXPECT_FALSE(configured);
  EXPECT_EQ(configured.reason, "the server did not take the line settings");
  server->LimitRoom(std::nullopt);
  const Bytes next = Text("xyz");
  EXPECT_EQ(port->Write(next.data(), next.size(), 1000), next.size());

  const ClientTraffic t = server->Traffic();
  EXPECT_EQ(t.commands, (std::vector<Bytes>{{kSetBaudrate, 0x00, 0x03, 0x84, 0x00}, {kSetDatasize, 8}}));
  EXPECT_EQ(std::string(t.data.begin(), t.data.end()), "xyz");
}

// --- Purges ---

TEST_F(RemotePort, APurgeDropsWhatTheDeviceSentBeforeTheServerPurgedAndKeepsWhatCameAfter) {
  // The server's answer comes between the device's stale bytes and its fresh ones.
  ServerBehaviour noPurgeAnswers;
  noPurgeAnswers.answersPurges = false;
  const auto base = Rfc2217Server(noPurgeAnswers);
  Connect([base](ScriptedServer& s, const Bytes& sent) {
    base(s, sent);
    for (const Bytes& c : ClientTraffic::Parse(sent).commands) {
      if (c.at(0) != kPurgeData) continue;
      Bytes reply = Text("old2");
      const Bytes answer = Sub(kServerOffset + kPurgeData, {c.at(1)});
      reply.insert(reply.end(), answer.begin(), answer.end());
      reply.insert(reply.end(), {'n', 'e', 'w'});
      s.Reply(reply, 3);
    }
  });
  std::string reason;
  ASSERT_TRUE(port->Start(reason)) << reason;
  server->Reply(Text("old1"));
  EXPECT_EQ(port->ReadByte(100), 'o');

  port->Purge(platform::Purge::kInput);
  EXPECT_EQ(ClientTraffic::Parse(server->Sends().back()).commands,
            (std::vector<Bytes>{{kPurgeData, kPurgeReceiveBuffer}}))
      << "not PURGE-DATA of the server's buffer of the device's bytes";
  EXPECT_EQ(ReadAll(), "new");
  // The server has shown that it answers: the next purge does not wait for the answer,
  // and the stale bytes before it are dropped all the same.
  const std::uint64_t before = clock.NowMs();
  port->Purge(platform::Purge::kAll);
  EXPECT_EQ(clock.NowMs(), before) << "the purge waited a round trip";
  EXPECT_EQ(ClientTraffic::Parse(server->Sends().back()).commands,
            (std::vector<Bytes>{{kPurgeData, kPurgeBothBuffers}}))
      << "not PURGE-DATA of both buffers";
  EXPECT_EQ(ReadAll(), "new");
}

TEST_F(RemotePort, AServerThatStopsAnsweringPurgesHoldsNoBytesBackPastTheAnswerTimeOut) {
  ServerBehaviour answersOnce;
  answersOnce.answersPurges = false;
  const auto base = Rfc2217Server(answersOnce);
  Connect([base, answered = false](ScriptedServer& s, const Bytes& sent) mutable {
    base(s, sent);
    for (const Bytes& c : ClientTraffic::Parse(sent).commands) {
      if (c.at(0) == kPurgeData && !std::exchange(answered, true)) s.Reply(Sub(kServerOffset + kPurgeData, {c.at(1)}));
    }
  });
  std::string reason;
  ASSERT_TRUE(port->Start(reason)) << reason;
  port->Purge(platform::Purge::kInput);  // answered
  port->Purge(platform::Purge::kInput);  // never answered
  server->Reply(Text("lost"), 100);
  server->Reply(Text("kept"), kAnswerTimeoutMs);
  EXPECT_EQ(ReadAll(kAnswerTimeoutMs), "kept");

  server->Reply(Text("next"), 10);
  const std::uint64_t before = clock.NowMs();
  port->Purge(platform::Purge::kInput);
  EXPECT_EQ(clock.NowMs(), before);
  EXPECT_EQ(ReadAll(), "next") << "bytes after a purge to a server that no longer answers were held back";
}

TEST_F(RemotePort, AServerThatDoesNotAnswerPurgesIsWaitedForOnlyOnce) {
  ServerBehaviour noPurgeAnswers;
  noPurgeAnswers.answersPurges = false;
  ConnectAndStart(noPurgeAnswers);
  std::uint64_t before = clock.NowMs();
  port->Purge(platform::Purge::kInput);
  EXPECT_EQ(clock.NowMs() - before, kAnswerTimeoutMs);
  server->Reply(Text("new"), 10);
  before = clock.NowMs();
  port->Purge(platform::Purge::kInput);
  EXPECT_EQ(clock.NowMs(), before);
  EXPECT_EQ(ReadAll(), "new");
}

// --- A server cannot stretch a time-out ---

// Whatever the server keeps sending, every wait ends at its deadline. The floods last
// ten times longer than any wait.
constexpr std::uint64_t kFloodForMs = 10 * kAnswerTimeoutMs;

enum class Operation { kStart, kConfigure, kPurge, kRead };

struct Stretch {
  const char* name;
  Operation operation;                          // after port control has been taken, unless it is kStart
  std::function<void(ScriptedServer&)> server;  // what the server does once the operation begins
  std::uint64_t elapsedMs;                      // virtual time the operation took
  const char* reason;                           // part of the reason a start or a configuration failed
};
void PrintTo(const Stretch& c, std::ostream* os) {
  *os << c.name;
}

class StretchedWait : public RemotePort, public testing::WithParamInterface<Stretch> {};

TEST_P(StretchedWait, EndsAtItsDeadline) {
  const Stretch& c = GetParam();
  // Port control is taken up, unless the start is under test; nothing else is answered.
  Connect([&c](ScriptedServer& s, const Bytes& sent) {
    for (const auto& [verb, option] : ClientTraffic::Parse(sent).negotiations) {
      if (option == kComPort && c.operation != Operation::kStart) s.Reply(kTakesPortControl);
    }
  });
  std::string reason;
  if (c.operation != Operation::kStart) {
    ASSERT_TRUE(port->Start(reason)) << reason;
  }
  c.server(*server);

  const std::uint64_t before = clock.NowMs();
  switch (c.operation) {
    case Operation::kStart:
      EXPECT_FALSE(port->Start(reason));
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      break;
    case Operation::kConfigure: {
      const platform::Configured configured = port->Configure(device);
      EXPECT_FALSE(configured);
      EXPECT_NE(configured.reason.find(c.reason), std::string::npos) << configured.reason;
      break;
    }
    case Operation::kPurge: port->Purge(platform::Purge::kInput); break;
    case Operation::kRead: EXPECT_EQ(port->ReadByte(2500), std::nullopt); break;
  }
  EXPECT_EQ(clock.NowMs() - before, c.elapsedMs);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, StretchedWait,
    testing::Values(Stretch{"NopsBeforePortControl", Operation::kStart,
                            [](ScriptedServer& s) {
                              s.Flood({IAC, telnet::kNop}, kFloodForMs);
                            },
                            kAnswerTimeoutMs, "did not take up"},
                    Stretch{"ASubnegotiationWithoutEnd", Operation::kStart,
                            [](ScriptedServer& s) {
                              s.Reply({IAC, SB, kComPort}, 0);
                              s.Flood(Text("x"), kFloodForMs);
                            },
                            kAnswerTimeoutMs, "did not take up"},
                    Stretch{"DataBeforePortControl", Operation::kStart,
                            [](ScriptedServer& s) { s.Repeat(Text("x"), 10, kFloodForMs); }, kAnswerTimeoutMs,
                            "did not take up"},
                    // The fifth kilobyte overruns what the port holds before it is open.
                    Stretch{"MoreDataBeforePortControlThanThePortHolds", Operation::kStart,
                            [](ScriptedServer& s) { s.Flood(Bytes(1024, 'x'), kFloodForMs); }, 5,
                            "more than 4096 bytes of data"},
                    Stretch{"NopsWhileTheLineIsSet", Operation::kConfigure,
                            [](ScriptedServer& s) {
                              s.Flood({IAC, telnet::kNop}, kFloodForMs);
                            },
                            kAnswerTimeoutMs, "did not acknowledge the baud rate"},
                    Stretch{"NopsWhileAPurgeWaitsForItsAnswer", Operation::kPurge,
                            [](ScriptedServer& s) {
                              s.Flood({IAC, telnet::kNop}, kFloodForMs);
                            },
                            kAnswerTimeoutMs, ""},
                    Stretch{"NopsDuringARead", Operation::kRead,
                            [](ScriptedServer& s) {
                              s.Flood({IAC, telnet::kNop}, kFloodForMs);
                            },
                            2500, ""},
                    // Each needs an answer, and none can go out: the answers wait, the read does not.
                    Stretch{"NegotiationsWhoseAnswersTheServerDoesNotRead", Operation::kRead,
                            [](ScriptedServer& s) {
                              s.LimitRoom(0);
                              s.Repeat({IAC, DO, kEcho}, 10, kFloodForMs);
                            },
                            2500, ""}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RemotePort, TheDevicesBytesThatNobodyReadsAreHeldUpToTheCap) {
  ConnectAndStart();
  server->Reply(Bytes(3 * remote::kMaxHeldBytes, 'x'));
  ASSERT_TRUE(Applied(port->Configure(device)));
  EXPECT_EQ(ReadAll().size(), remote::kMaxHeldBytes);
}

TEST_F(RemotePort, AServerThatKeepsNegotiatingAndNeverReadsTheAnswersIsLeft) {
  ConnectAndStart();
  server->LimitRoom(0);
  Bytes negotiations;
  for (int i = 0; i < 1000; ++i) negotiations.insert(negotiations.end(), {IAC, DO, kEcho});
  server->Reply(negotiations);
  const std::uint64_t before = clock.NowMs();
  EXPECT_EQ(port->ReadByte(2500), std::nullopt);
  EXPECT_LT(clock.NowMs() - before, 2500u) << "the read waited on a connection that had stopped serving";
  const std::uint8_t byte = 'x';
  EXPECT_EQ(port->Write(&byte, 1, 1000), 0u);
}

// --- Names ---

struct Name {
  const char* name;
  const char* text;
  std::optional<remote::RemotePortAddress> address;
};
void PrintTo(const Name& c, std::ostream* os) {
  *os << c.name;
}

class RemotePortName : public testing::TestWithParam<Name> {};

TEST_P(RemotePortName, IsReadStrictly) {
  const auto parsed = remote::ParseRemotePortName(GetParam().text);
  const auto& expected = GetParam().address;
  ASSERT_EQ(parsed.has_value(), expected.has_value());
  if (!expected) return;
  EXPECT_EQ(parsed->protocol, expected->protocol);
  EXPECT_EQ(parsed->host, expected->host);
  EXPECT_EQ(parsed->port, expected->port);
}

constexpr auto kRfc = RemoteProtocol::kRfc2217;
constexpr auto kRaw = RemoteProtocol::kRawTcp;
INSTANTIATE_TEST_SUITE_P(
    Names, RemotePortName,
    testing::Values(Name{"HostName", "rfc2217://localhost:4000", {{kRfc, "localhost", 4000}}},
                    Name{"RawTcpToAnIpv4Address", "socket://192.168.1.20:2001", {{kRaw, "192.168.1.20", 2001}}},
                    Name{"Ipv6AddressInBrackets", "rfc2217://[::1]:1", {{kRfc, "::1", 1}}},
                    Name{"DottedNameAndHighestPort",
                         "rfc2217://device-server.example.org:65535",
                         {{kRfc, "device-server.example.org", 65535}}},
                    Name{"PortZero", "rfc2217://host:0", std::nullopt},
                    Name{"PortAbove65535", "rfc2217://host:65536", std::nullopt},
                    Name{"PortWithLeadingZero", "rfc2217://host:04000", std::nullopt},
                    Name{"PortWithSign", "rfc2217://host:+1", std::nullopt},
                    Name{"NoPort", "rfc2217://host", std::nullopt}, Name{"NoHost", "rfc2217://:4000", std::nullopt},
                    Name{"TrailingPath", "rfc2217://host:4000/", std::nullopt},
                    Name{"UserInfo", "rfc2217://user@host:4000", std::nullopt},
                    Name{"Blank", "rfc2217://two words:4000", std::nullopt},
                    Name{"LabelStartingWithHyphen", "rfc2217://-host:4000", std::nullopt},
                    Name{"EmptyLabel", "rfc2217://host..org:4000", std::nullopt},
                    Name{"Semicolon", "rfc2217://host;reboot:4000", std::nullopt},
                    Name{"LineFeedAtTheEnd", "rfc2217://host:4000\n", std::nullopt},
                    Name{"UnclosedBracket", "rfc2217://[::1:4000", std::nullopt},
                    Name{"Ipv6Zone", "rfc2217://[fe80::1%eth0]:4000", std::nullopt},
                    Name{"UpperCaseScheme", "RFC2217://host:4000", std::nullopt},
                    Name{"OtherScheme", "telnet://host:23", std::nullopt},
                    Name{"DevicePath", "/dev/ttyUSB0", std::nullopt}),
    [](const auto& tc) { return std::string(tc.param.name); });

}  // namespace
