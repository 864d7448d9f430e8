#pragma once
// The Telnet framing that RFC 2217 runs on: in the data a 0xFF byte is doubled; IAC
// (0xFF) followed by a verb and an option negotiates options; IAC SB ... IAC SE carries
// an option's subnegotiation.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace remote::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44;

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

}  // namespace remote::telnet
