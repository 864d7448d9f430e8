// libFuzzer target: a remote port (RFC 2217) against a port server whose every byte,
// and how the bytes are cut and spaced in time, comes from the fuzzer. The port opens,
// sets the device's line, reads, purges and writes. Whatever the server sends, the port
// must
// - answer the server's option negotiations at most once each: it sends no more
//   negotiations than its own offer and one per negotiation received (no loops),
// - send only well-formed Telnet: every 0xFF doubled or starting a command, every
//   subnegotiation closed,
// - deliver no more data bytes than the server sent,
// - end every operation within its own bound (the read's time-out, the server's answer
//   time-out), however the server keeps sending.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "remote/Rfc2217Port.h"
#include "remote/Telnet.h"

namespace {

using remote::telnet::kDont, remote::telnet::kIac, remote::telnet::kSb, remote::telnet::kSe, remote::telnet::kWill;
constexpr std::uint32_t kReadTimeoutMs = 2500;
constexpr std::size_t kOwnOffer = 3;

[[noreturn]] void Violated() {
  __builtin_trap();
}

class FuzzClock final : public platform::IClock {
 public:
  void SleepMs(std::uint32_t ms) override { now += ms; }
  std::uint64_t NowMs() override { return now; }
  std::uint64_t now = 0;
};

// What the server sent and what the client sent it; outlives the connection, which the
// port's close releases.
struct Exchange {
  std::vector<std::uint8_t> sent;  // by the client
  std::size_t serverBytes = 0;
  std::size_t negotiationsSent = 0;  // at most, by the server
};

// The server: chunks of the fuzzer's bytes, each due some milliseconds after the one
// before; the input is read as [length, delay, bytes...] again and again.
class FuzzServer final : public platform::IByteStream {
 public:
  FuzzServer(FuzzClock& clock, std::span<const std::uint8_t> input, Exchange& exchange)
      : clock_(clock), exchange_(exchange) {
    std::uint64_t at = 0;
    std::vector<std::uint8_t> all;
    while (input.size() >= 2) {
      const std::size_t length = std::min<std::size_t>(input[0], input.size() - 2);
      at += input[1] * 20u;
      chunks_.push_back({at, std::vector<std::uint8_t>(input.begin() + 2, input.begin() + 2 + length)});
      all.insert(all.end(), chunks_.back().bytes.begin(), chunks_.back().bytes.end());
      input = input.subspan(2 + length);
    }
    exchange_.serverBytes = all.size();
    exchange_.negotiationsSent = Negotiations(all);
  }

  std::size_t Send(const std::uint8_t* data, std::size_t size, std::uint32_t) override {
    exchange_.sent.insert(exchange_.sent.end(), data, data + size);
    return size;
  }

  Received Receive(std::vector<std::uint8_t>& into, std::uint32_t timeoutMs) override {
    if (chunks_.empty()) {
      clock_.now += timeoutMs;
      return Received::kTimedOut;
    }
    if (chunks_.front().at > clock_.now + timeoutMs) {
      clock_.now += timeoutMs;
      return Received::kTimedOut;
    }
    clock_.now = std::max(clock_.now, chunks_.front().at);
    into.insert(into.end(), chunks_.front().bytes.begin(), chunks_.front().bytes.end());
    chunks_.pop_front();
    return Received::kData;
  }

  void Interrupt() override {}

  // An upper bound of the negotiations in what the server sends: every IAC followed by
  // a verb, wherever it stands.
  static std::size_t Negotiations(const std::vector<std::uint8_t>& bytes) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      if (bytes[i] == kIac && bytes[i + 1] >= kWill && bytes[i + 1] <= kDont) ++count;
    }
    return count;
  }

 private:
  struct Chunk {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
  };
  FuzzClock& clock_;
  Exchange& exchange_;
  std::deque<Chunk> chunks_;
};

// The client's Telnet, taken apart: the negotiations it made; traps when malformed.
std::size_t CheckClientTelnet(const std::vector<std::uint8_t>& sent) {
  std::size_t negotiations = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] != kIac) continue;
    if (++i >= sent.size()) Violated();
    const std::uint8_t command = sent[i];
    if (command == kIac) continue;
    if (command >= kWill && command <= kDont) {
      if (++i >= sent.size()) Violated();
      ++negotiations;
    } else if (command == kSb) {
      for (++i;; ++i) {
        if (i + 1 >= sent.size()) Violated();  // never closed
        if (sent[i] != kIac) continue;
        if (sent[i + 1] == kSe) break;
        if (sent[i + 1] != kIac) Violated();
        ++i;
      }
      ++i;
    } else {
      Violated();
    }
  }
  return negotiations;
}

template <typename Operation>
void Bounded(FuzzClock& clock, std::uint64_t boundMs, Operation operation) {
  const std::uint64_t start = clock.now;
  operation();
  if (clock.now - start > boundMs) Violated();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzClock clock;
  platform::SetClock(&clock);
  Exchange exchange;
  auto stream = std::make_unique<FuzzServer>(clock, std::span(data, size), exchange);
  {
    remote::Rfc2217Port port(std::move(stream));
    const std::uint64_t answerMs = remote::kServerAnswerTimeoutMs;
    std::size_t received = 0;
    const auto readSome = [&] {
      for (int i = 0; i < 64; ++i) {
        bool got = false;
        Bounded(clock, kReadTimeoutMs, [&] { got = port.ReadByte(kReadTimeoutMs).has_value(); });
        if (!got) break;
        ++received;
      }
    };

    std::string reason;
    bool started = false;
    Bounded(clock, answerMs, [&] { started = port.Start(reason); });
    if (started) {
      Bounded(clock, answerMs, [&] { port.Configure({230400, 8, platform::Parity::kNone, 2, false, false, false}); });
    }
    readSome();
    Bounded(clock, answerMs, [&] { port.Purge(platform::Purge::kInput); });
    readSome();
    const std::uint8_t frame[] = {0x02, 0x01, 0xFE, 0xFF, 0xFF, 0x0D, 0x00};
    // The server takes every byte: a frame goes out whole, or not at all once the port
    // has given the connection up (the server left binary mode, say).
    const std::size_t written = port.Write(frame, sizeof frame, 1000);
    if (written != sizeof frame && written != 0) Violated();
    Bounded(clock, answerMs, [&] { port.Purge(platform::Purge::kAll); });
    readSome();
    port.Close();

    if (received > exchange.serverBytes) Violated();
  }
  const std::size_t made = CheckClientTelnet(exchange.sent);
  if (made > kOwnOffer + exchange.negotiationsSent) Violated();
  platform::SetClock(nullptr);
  return 0;
}
