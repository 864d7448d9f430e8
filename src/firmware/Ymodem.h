#pragma once
// The YMODEM sender (CRC-16, 128- and 1024-byte blocks) that delivers an image to the
// bootloader's receiver. It talks to a link it is given and does no I/O of its own;
// it knows nothing of the program's port, image or window (firmware/YmodemPort.h runs
// it on those).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

// The protocol's control bytes.
inline constexpr std::uint8_t kSoh = 0x01;  // block with 128 data bytes
inline constexpr std::uint8_t kStx = 0x02;  // block with 1024 data bytes
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kCrcRequest = 'C';  // the receiver asks for blocks with a CRC-16

// Results of a transfer.
inline constexpr std::uint8_t kYmodemOk = 0;
inline constexpr std::uint8_t kYmodemTriesExhausted = 10;
inline constexpr std::uint8_t kYmodemTooLarge = 255;

// One attempt of a wait for the receiver: a one-byte read of the device's line, which
// gives up after 500 ms for the byte plus 2000 ms.
inline constexpr std::uint32_t kYmodemReadMs = 500 + 2000;

// The line to the receiver as the sender sees it.
class IYmodemLink {
 public:
  virtual ~IYmodemLink() = default;
  // Hands one whole frame (a block with its CRC, or an EOT) to the line in one write
  // call; a frame that cannot be sent is not noticed.
  virtual void Write(std::span<const std::uint8_t> frame) = 0;
  // The next byte from the receiver, or nothing when none came within timeoutMs (0:
  // only a byte that has already arrived). A link that is gone answers nothing at once.
  virtual std::optional<std::uint8_t> Read(std::uint32_t timeoutMs) = 0;
  virtual void Pause(std::uint32_t ms) = 0;
  // Throws away what the receiver sent and the sender has not read.
  virtual void DiscardInput() = 0;
  // Milliseconds on a clock that only moves forward.
  virtual std::uint64_t NowMs() = 0;
  // The sender's decisions in words, for a support trace ("block 3 sent (1029 bytes)").
  // While Noting() is false nobody records them, and the sender builds no text.
  virtual bool Noting() const { return false; }
  virtual void Note(std::string_view /*event*/) {}
};

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final inversion.
std::uint16_t ComputeCrc16(std::size_t length, const std::uint8_t* data);

// Fills the 131 bytes of block 0 (SOH, 00, FF, name, NUL, decimal size, zero fill)
// before its CRC. A name too long to leave room for its NUL and the size is cut.
void BuildYmodemHeader(const char* name, std::uint8_t* block, std::uint32_t size);

// The bootloader's flash holds 492 data blocks of 1024 bytes.
inline constexpr std::uint32_t kYmodemMaxDataBlocks = 492;

// Data blocks an image of size bytes goes in: 1024-byte blocks while they fill up, the
// tail in 128-byte blocks. Exact for every size (no count wraps).
std::uint64_t YmodemDataBlocks(std::uint64_t size);
// The bytes of an image of size bytes that its first `blocks` data blocks carry.
std::uint64_t YmodemBytesInBlocks(std::uint64_t blocks, std::uint64_t size);

// Up to attempts reads of kYmodemReadMs each, none begun once the link's clock has
// reached giveUpAtMs; a 00 byte counts as nothing. 0 with the byte stored when one
// arrived, -1 when none did.
int ReadReplyByte(IYmodemLink& link, std::uint8_t* reply, std::uint32_t attempts,
                  std::uint64_t giveUpAtMs = UINT64_MAX);

// Called with the number of data blocks acknowledged so far, the last one excepted.
using YmodemProgress = std::function<void(int position)>;

// Sends image as file `name`: block 0, the data blocks, EOT, the closing block 0 and a
// last EOT, each frame in one write. kYmodemOk; kYmodemTooLarge, before anything is
// sent, when the image needs more than 492 data blocks; kYmodemTriesExhausted when a
// step used up its tries, at the 101st resend of block 0 or of the closing block 0
// that the receiver asked for (those resends are no tries), when the receiver refuses
// the transfer (CAN CAN), or when nothing it said has answered a frame for two minutes.
//
// A byte that is no answer to the frame just sent (line noise, a receiver's repeated
// 'C' where it means nothing) is passed over and the wait goes on; the wait still ends
// at its time. Amid such bytes, an ACK to a data block or the EOT is noise too when a
// byte that no receiver sends behind an ACK has come right behind it. The port's input
// is discarded only where nothing the receiver may still say about a frame can be
// waiting: before a frame's first sending, and before a resend after a NAK or a wait
// that ran out.
std::uint8_t SendYmodemImage(IYmodemLink& link, std::span<const std::uint8_t> image, std::string_view name,
                             const YmodemProgress& progress = {});
