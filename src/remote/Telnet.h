#pragma once
// The Telnet framing that RFC 2217 runs on: in the data a 0xFF byte is doubled; IAC
// (0xFF) followed by a verb and an option negotiates options; IAC SB ... IAC SE carries
// an option's subnegotiation. Also the option negotiation itself, which is the same for
// every Telnet client.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace remote::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptionBinary = 0;  // TRANSMIT-BINARY
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;

// What a decoder finds, in the order it stands in the stream.
class ISink {
 public:
  virtual void OnData(const std::uint8_t* data, std::size_t size) = 0;
  // verb is kWill, kWont, kDo or kDont.
  virtual void OnNegotiation(std::uint8_t verb, std::uint8_t option) = 0;
  // The bytes between IAC SB and IAC SE, unescaped; the option first.
  virtual void OnSubnegotiation(const std::vector<std::uint8_t>& body) = 0;

 protected:
  ~ISink() = default;
};

// Splits the bytes a peer sends, which may arrive cut anywhere, into data and commands.
// Other commands (NOP, data mark, go ahead, ...) carry nothing for a serial port and are
// dropped.
class Decoder {
 public:
  void Feed(const std::uint8_t* bytes, std::size_t size, ISink& sink);

 private:
  enum class State { kInData, kAfterIac, kAfterVerb, kInSub, kSubAfterIac };
  // The byte after an IAC that is neither a second IAC nor, in a subnegotiation, its end.
  void Command(std::uint8_t byte);

  // A subnegotiation longer than this is cut; RFC 2217 needs at most a few bytes (a
  // server's signature text, which is never asked for, may be longer).
  static constexpr std::size_t kMaxSubnegotiation = 64;

  State state_ = State::kInData;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
};

// Appends data with every 0xFF doubled.
void AppendEscaped(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out);
void AppendNegotiation(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);
// IAC SB, the body escaped, IAC SE.
void AppendSubnegotiation(const std::vector<std::uint8_t>& body, std::vector<std::uint8_t>& out);

// Well-formed Telnet is a row of units: a data byte, a doubled 0xFF, a two-byte command,
// a negotiation, a whole subnegotiation. The end of the unit that holds bytes[at] (the
// size when the bytes end inside it): a send cut at `at` leaves the peer in the middle
// of that unit until the rest up to there has followed.
std::size_t UnitEnd(std::span<const std::uint8_t> bytes, std::size_t at);

// Which options are on, on either side, and the answers they take. Each side of an
// option changes only on a real change of state, and a request is answered at most
// once, so that two ends never bounce the same option back and forth.
class Negotiation {
 public:
  enum class Side {
    kOurs,    // we do it (WILL and WONT from us, DO and DONT from the peer)
    kTheirs,  // the peer does it (DO and DONT from us, WILL and WONT from the peer)
  };

  // The options we agree to do, and those we let the peer do; all others are refused.
  Negotiation(std::initializer_list<std::uint8_t> weDo, std::initializer_list<std::uint8_t> theyMayDo);

  // Asks to turn the option on: WILL for our side, DO for theirs.
  void Ask(Side side, std::uint8_t option, std::vector<std::uint8_t>& out);
  // Takes the peer's negotiation, appending the answer it needs, if any.
  void Take(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& out);

  bool Enabled(Side side, std::uint8_t option) const { return State(side, option).enabled; }
  // Asked for, and not answered yet.
  bool Pending(Side side, std::uint8_t option) const { return State(side, option).asked; }

 private:
  struct OptionState {
    bool enabled = false;
    bool asked = false;
    bool allowed = false;
  };
  const OptionState& State(Side side, std::uint8_t option) const {
    return side == Side::kOurs ? ours_[option] : theirs_[option];
  }

  std::array<OptionState, 256> ours_{};
  std::array<OptionState, 256> theirs_{};
};

}  // namespace remote::telnet
