#pragma once
// The bootloader's YMODEM receiver (CRC-16, 128- and 1024-byte blocks), fed with the
// bytes from the host and the time, answering through the device's outbox.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Log.h"
#include "Outbox.h"
#include "SimTime.h"

namespace devsim {

// The protocol's control bytes, as the bootloader knows them.
inline constexpr std::uint8_t kSoh = 0x01;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;
inline constexpr std::uint8_t kCan = 0x18;
inline constexpr std::uint8_t kCrcRequest = 'C';

// The bootloader's own CRC-16/XMODEM (table-driven). It shares no code with the
// program's sender, so that a fault in one is not hidden by the same fault in the other.
std::uint16_t BlockCrc(const std::uint8_t* data, std::size_t size);

// The application area of the device's flash: 492 blocks of 1024 bytes.
inline constexpr std::uint64_t kFlashSize = 503'808;

struct ReceiverSettings {
  // How often the receiver asks for a CRC transfer with 'C' until the first block comes.
  SimTime crcRequestInterval = Ms(1000);
  // Held back before the answer to block 0 (the flash is erased then), on top of ackDelay.
  SimTime firstAckDelay{0};
  // Held back before every acknowledgement (the block is written to flash).
  SimTime ackDelay{0};
  // For a noisy line, 0 for none: a broken block is answered with NAK only once the line
  // has been quiet this long, and what came meanwhile (the rest of the block) is dropped
  // instead of being read as new blocks or an EOT; and an EOT ends the file only when
  // the line stays quiet this long after it (otherwise it was noise, answered by NAK).
  SimTime noiseGuard{0};
  // Every ACK comes right behind one byte of line noise.
  bool noiseBeforeAck = false;
  // Faults, by block: 0 is block 0 (the file header), 1 the first data block, and so on.
  std::optional<std::uint32_t> nakBlock;         // NAK it every time it comes
  std::optional<std::uint32_t> canBlock;         // cancel the transfer with CAN CAN
  std::optional<std::uint32_t> silentFromBlock;  // the device hangs: it answers nothing any more
  std::optional<std::uint32_t> cutAtBlock;       // the device drops off the line
};

// How one file's data crossed the line, for judging a sender's speed: from the arrival
// of the first data block's first byte to the moment the answer to the EOT leaves.
struct DataPhase {
  SimTime firstByte{0};
  SimTime eotAnswered{0};
  std::uint64_t bytes = 0;   // all the host sent in between: blocks, repeats, EOT
  std::uint32_t blocks = 0;  // data blocks accepted
};

enum class ReceiverResult {
  kRunning,
  kCompleted,          // the batch was closed (also without a file), or a whole file was never followed by one
  kAbortedByUser,      // 'a' while waiting for the first block
  kCancelledBySender,  // CAN CAN from the sender
  kRefusedTooLarge,    // the image does not fit into the flash; answered CAN CAN
  kCancelled,          // the receiver gave up (--can-block, or the sender went quiet); answered CAN CAN
  kHung,               // --silent-from-block
  kLinkCut,            // --cut-at-block
};

class YmodemReceiver {
 public:
  YmodemReceiver(const ReceiverSettings& settings, Outbox& outbox, const Log& log);

  // Begins asking for the first block at once.
  void Start(SimTime now);
  void Receive(std::uint8_t byte, SimTime now);
  // Runs the timers up to now.
  void Advance(SimTime now);
  std::optional<SimTime> NextDeadline() const;

  ReceiverResult Result() const { return result_; }
  // True from the acknowledged EOT of a file on; the image is then final.
  bool FileComplete() const { return fileComplete_; }
  // Files received whole in this batch.
  unsigned FilesReceived() const { return filesReceived_; }
  const std::string& FileName() const { return name_; }
  // The received data, cut to the size that block 0 announced.
  const std::vector<std::uint8_t>& Image() const { return image_; }
  std::optional<std::uint64_t> DeclaredSize() const { return declaredSize_; }
  // The data phase of the file received last; final once FileComplete().
  const DataPhase& LastDataPhase() const { return dataPhase_; }

 private:
  enum class Phase { kAwaitFirstHeader, kAwaitData, kAwaitNextHeader, kRefusing, kEnded };

  void StartFrame(std::uint8_t kind, SimTime now);
  void HandleFrame(SimTime now);
  bool ApplyFault(std::uint32_t block, SimTime now);
  void HandleHeader(const std::uint8_t* data, std::size_t size, SimTime now);
  void HandleData(std::uint8_t sequence, const std::uint8_t* data, std::size_t size, SimTime now);
  void HandleEot(SimTime now);
  void HandleStray(std::uint8_t byte, SimTime now);
  void HandleTimeout(SimTime now);
  std::optional<std::uint32_t> BlockOf(std::uint8_t sequence) const;

  void Answer(SimTime now, std::vector<std::uint8_t> bytes, SimTime delay, const std::string& why);
  void Acknowledge(SimTime now, SimTime delay, bool askForData, const std::string& why);
  void Reject(SimTime now, const std::string& why);
  void Refuse(SimTime now, ReceiverResult result, const std::string& why);
  void End(ReceiverResult result);

  ReceiverSettings settings_;
  Outbox& outbox_;
  const Log& log_;

  Phase phase_ = Phase::kAwaitFirstHeader;
  ReceiverResult result_ = ReceiverResult::kRunning;
  ReceiverResult refusal_ = ReceiverResult::kCancelled;  // the result once a refusal has run its course

  std::vector<std::uint8_t> frame_;  // the block being received, from its SOH or STX on
  std::size_t frameLength_ = 0;      // its full length with header and CRC; 0 between blocks
  SimTime frameStart_{0};            // the arrival of its first byte
  SimTime lastInput_{0};
  SimTime quietSince_{0};  // the last byte received or sent; the time-outs count from it
  SimTime nextCrcRequest_{0};
  bool canPending_ = false;
  // With the noise guard: the NAK waiting for a quiet line (its reason), since when it
  // waits, and an EOT that the quiet after it has not yet confirmed.
  std::optional<std::string> heldNak_;
  SimTime heldSince_{0};
  bool eotUnconfirmed_ = false;
  unsigned timeouts_ = 0;

  std::string name_;
  std::optional<std::uint64_t> declaredSize_;
  std::vector<std::uint8_t> image_;
  std::uint32_t blocksAccepted_ = 0;
  bool fileComplete_ = false;
  unsigned filesReceived_ = 0;
  DataPhase dataPhase_;
};

}  // namespace devsim
