/*
 * Plays the receiving side of a YMODEM transfer as a state machine driven by bytes and by time.
 * Start sets the clocks and sends the first request; Receive then gathers bytes into a block,
 * which is checked and handed on as a file header or as data according to the phase, while Advance
 * fires whichever time-out is due. Both paths share the phase, the partial block and the moment
 * the line last went quiet, and their replies go out through the outbox. A transfer ends by
 * completion, cancellation, refusal or a simulated fault, after which further bytes are ignored
 * and no deadline remains.
 */
#include "YmodemReceiver.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace devsim {
namespace {

// CRC-16/XMODEM of each byte value, worked out once: polynomial 0x1021, MSB first.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    unsigned crc = value << 8;
    // For value 1, crc starts as 0x0100, reaches 0x8000 after seven shifts and becomes 0x11021
    // with the eighth; the cast below keeps 0x1021. Bits above the sixteenth never influence the
    // test, so they need no masking in between.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    table[value] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

// A block whose bytes stop coming for this long is short: it is answered with NAK.
constexpr SimTime kFrameTimeout = Ms(1000);
// With no block for this long during the data the receiver asks again with NAK...
constexpr SimTime kDataTimeout = Ms(2000);
// ...and after an EOT it asks for the next block 0 with 'C'.
constexpr SimTime kNextHeaderTimeout = Ms(1000);
// What a glitch on the line reads as, ahead of an ACK (--noise-before-ack).
constexpr std::uint8_t kLineNoise = 0xFF;
// After this many time-outs in a row the receiver gives up.
constexpr unsigned kMaxTimeouts = 10;
// Once it has refused a transfer, the receiver keeps refusing until the line is quiet
// this long; only then does the menu come back, so that the blocks the sender repeats
// are not taken for menu choices.
constexpr SimTime kRefusalQuiet = Ms(1000);

constexpr std::size_t kHeaderBytes = 3;  // SOH or STX, sequence, complement
constexpr std::size_t kCrcBytes = 2;

}  // namespace

// Starts from 0 and applies no final XOR, so an empty block gives 0 and the single byte 0x01 gives
// 0x1021.
std::uint16_t BlockCrc(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

namespace {

std::string BlockName(std::uint32_t block) {
  return "block " + std::to_string(block);
}

}  // namespace

YmodemReceiver::YmodemReceiver(const ReceiverSettings& settings, Outbox& outbox, const Log& log)
    : settings_(settings), outbox_(outbox), log_(log) {}

void YmodemReceiver::Start(SimTime now) {
  phase_ = Phase::kAwaitFirstHeader;
  lastInput_ = quietSince_ = now;
  Answer(now, {kCrcRequest}, SimTime{0}, "asks for a CRC transfer");
  nextCrcRequest_ = now + settings_.crcRequestInterval;
}

void YmodemReceiver::Receive(std::uint8_t byte, SimTime now) {
  if (phase_ == Phase::kEnded) return;
  // Counted before anything is filtered out, so repeats, dropped bytes and the EOT itself are
  // included.
  if (phase_ == Phase::kAwaitData) ++dataPhase_.bytes;
  lastInput_ = now;
  // quietSince_ may lie in the future while a delayed answer is pending; a byte arriving before
  // then must not pull it back.
  quietSince_ = std::max(quietSince_, now);

  // The byte is dropped, but lastInput_ has already moved, so each one postpones the held NAK
  // further.
  if (heldNak_) return;  // the rest of a broken block
  // An EOT waits for confirmation only under the noise guard, so this Reject holds its NAK back as
  // well. The byte that disproved the EOT is dropped, not read as the start of a block.
  if (eotUnconfirmed_) {
    eotUnconfirmed_ = false;
    Reject(now, "EOT followed by more bytes, taken for noise");
    return;
  }
  // Inside a block every value is payload: 0x04 or 0x18 here is neither EOT nor CAN. Control bytes
  // count only between blocks.
  if (frameLength_ != 0) {
    frame_.push_back(byte);
    if (frame_.size() == frameLength_) HandleFrame(now);
    return;
  }
  // One CAN alone does nothing but arm canPending_; the second one cancels. During a refusal, CAN
  // falls through to HandleStray and is ignored there.
  if (byte == kCan && phase_ != Phase::kRefusing) {
    if (canPending_) {
      log_.Trace(now, "receiver: CAN CAN from the sender");
      End(ReceiverResult::kCancelledBySender);
      return;
    }
    canPending_ = true;
    return;
  }
  canPending_ = false;
  switch (byte) {
    case kSoh:
    case kStx: StartFrame(byte, now); break;
    case kEot:
      if (settings_.noiseGuard.count() != 0 && phase_ != Phase::kRefusing) {
        eotUnconfirmed_ = true;
      } else {
        HandleEot(now);
      }
      break;
    default: HandleStray(byte, now); break;
  }
}

void YmodemReceiver::StartFrame(std::uint8_t kind, SimTime now) {
  frame_.assign(1, kind);
  frameStart_ = now;
  // The full length is 133 bytes for SOH and 1029 for STX.
  frameLength_ = kHeaderBytes + (kind == kStx ? 1024 : 128) + kCrcBytes;
  // The 'C's stop as soon as a block begins.
  nextCrcRequest_ = now + settings_.crcRequestInterval;
}

void YmodemReceiver::HandleFrame(SimTime now) {
  const std::size_t size = frameLength_ - kHeaderBytes - kCrcBytes;
  // Cleared first, so that the next byte can open a new block whatever the outcome below. frame_
  // keeps its contents, which data points into and HandleData measures.
  frameLength_ = 0;
  const std::uint8_t sequence = frame_[1];
  const std::uint8_t complement = frame_[2];
  const std::uint8_t* data = frame_.data() + kHeaderBytes;

  if (phase_ == Phase::kRefusing) {
    Answer(now, {kCan, kCan}, SimTime{0}, "still refusing the transfer");
    return;
  }
  // Faults go by the sequence byte alone, ahead of the complement and CRC checks, so a damaged
  // block can trigger one too.
  if (const auto block = BlockOf(sequence); block && ApplyFault(*block, now)) return;

  // ~ works on a promoted int, so the cast is needed: complement 0xFE inverts to 0x01 only after
  // cutting to one byte.
  if (static_cast<std::uint8_t>(~complement) != sequence) {
    Reject(now, "block with sequence " + std::to_string(sequence) + ": complement " + std::to_string(complement) +
                    " does not match");
    return;
  }
  // The CRC follows the data, high byte first.
  const std::uint16_t crc = static_cast<std::uint16_t>((data[size] << 8) | data[size + 1]);
  const std::uint16_t expected = BlockCrc(data, size);
  if (crc != expected) {
    Reject(now, "block with sequence " + std::to_string(sequence) + ": bad CRC");
    return;
  }
  // Only an intact block ends the run of time-outs; a rejected one leaves the count standing.
  timeouts_ = 0;
  if (phase_ == Phase::kAwaitFirstHeader || phase_ == Phase::kAwaitNextHeader) {
    if (sequence != 0) {
      Reject(now, "block " + std::to_string(sequence) + " where block 0 was expected");
      return;
    }
    HandleHeader(data, size, now);
    return;
  }
  HandleData(sequence, data, size, now);
}

// The block number a sequence byte stands for, counted from block 0 (the header);
// nothing for a block that is neither the next nor a repeat of the last.
std::optional<std::uint32_t> YmodemReceiver::BlockOf(std::uint8_t sequence) const {
  switch (phase_) {
    case Phase::kAwaitFirstHeader:
      if (sequence == 0) return 0;
      return std::nullopt;
    case Phase::kAwaitData:
      // Sequence bytes wrap at 256: with 255 blocks accepted, 0 stands for block 256 and 255 for a
      // repeat of block 255.
      if (sequence == static_cast<std::uint8_t>(blocksAccepted_ + 1)) return blocksAccepted_ + 1;
      if (sequence == static_cast<std::uint8_t>(blocksAccepted_)) return blocksAccepted_;
      return std::nullopt;
    // Between files there is no number, so the faults do not apply to the block 0 that follows an
    // EOT.
    default: return std::nullopt;
  }
}

// True means the block has been dealt with and must not be processed further. If several faults
// name the same block, the first test that matches wins.
bool YmodemReceiver::ApplyFault(std::uint32_t block, SimTime now) {
  if (settings_.cutAtBlock && block == *settings_.cutAtBlock) {
    log_.Trace(now, "receiver: " + BlockName(block) + " arrived; the device drops off the line");
    End(ReceiverResult::kLinkCut);
    return true;
  }
  if (settings_.silentFromBlock && block >= *settings_.silentFromBlock) {
    log_.Trace(now, "receiver: " + BlockName(block) + " arrived; the device hangs and answers nothing any more");
    End(ReceiverResult::kHung);
    return true;
  }
  if (settings_.canBlock && block == *settings_.canBlock) {
    Refuse(now, ReceiverResult::kCancelled, BlockName(block) + " refused");
    return true;
  }
  if (settings_.nakBlock && block == *settings_.nakBlock) {
    Reject(now, BlockName(block) + " refused");
    return true;
  }
  return false;
}

void YmodemReceiver::HandleHeader(const std::uint8_t* data, std::size_t size, SimTime now) {
  // Block 0: the name up to its NUL, then the length in decimal digits (more fields may
  // follow after a space). An empty name closes the batch.
  const auto* nameEnd = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  // Without a NUL the whole block is the name, and the digit loop below then finds nothing to
  // read.
  const std::size_t nameLength = nameEnd != nullptr ? static_cast<std::size_t>(nameEnd - data) : size;
  if (nameLength == 0) {
    Acknowledge(now, settings_.ackDelay, false, "end of batch");
    End(ReceiverResult::kCompleted);
    return;
  }
  name_.assign(reinterpret_cast<const char*>(data), nameLength);
  declaredSize_.reset();
  std::uint64_t length = 0;
  bool digits = false;
  for (std::size_t i = nameLength + 1; i < size && data[i] >= '0' && data[i] <= '9'; ++i) {
    // The cap keeps a long run of digits from overflowing, and still lies far above the flash
    // size, so such a length is refused.
    length = std::min<std::uint64_t>(length * 10 + (data[i] - '0'), 1ULL << 40);
    digits = true;
  }
  // Without digits the size stays unknown: there is no size check here and no trimming at the EOT.
  if (digits) declaredSize_ = length;
  const std::string described = "block 0: file " + Readable(name_) +
                                (digits ? ", " + std::to_string(length) + " bytes" : std::string(", length not given"));
  if (digits && length > kFlashSize) {
    Refuse(now, ReceiverResult::kRefusedTooLarge, described + ", larger than the flash");
    return;
  }
  // Each file starts afresh, so after a batch of several only the last image remains.
  // filesReceived_ counts on.
  image_.clear();
  blocksAccepted_ = 0;
  fileComplete_ = false;
  dataPhase_ = DataPhase{};
  phase_ = Phase::kAwaitData;
  Acknowledge(now, settings_.firstAckDelay + settings_.ackDelay, true, described);
}

void YmodemReceiver::HandleData(std::uint8_t sequence, const std::uint8_t* data, std::size_t size, SimTime now) {
  const std::uint32_t next = blocksAccepted_ + 1;
  if (sequence == static_cast<std::uint8_t>(next)) {
    // Checks whole blocks, padding included: 492 blocks of 1024 bytes fill the flash exactly, and
    // one more of either size is refused.
    if (image_.size() + size > kFlashSize) {
      Refuse(now, ReceiverResult::kRefusedTooLarge,
             "block " + std::to_string(next) + " does not fit into the flash any more");
      return;
    }
    image_.insert(image_.end(), data, data + size);
    blocksAccepted_ = next;
    // The data phase begins with the first block accepted; what came before it since
    // block 0 (a repeated block 0, a rejected first block) is the start-up's.
    if (next == 1) dataPhase_ = DataPhase{frameStart_, SimTime{0}, frame_.size(), 0};
    dataPhase_.blocks = next;
    Acknowledge(now, settings_.ackDelay, false,
                "block " + std::to_string(next) + " (" + std::to_string(size) + " bytes)");
    return;
  }
  if (sequence == static_cast<std::uint8_t>(blocksAccepted_)) {
    // The sender missed the answer and repeats the block; block 0 again wants ACK and 'C'.
    Acknowledge(now, settings_.ackDelay, blocksAccepted_ == 0,
                "block " + std::to_string(blocksAccepted_) + " repeated, kept once");
    return;
  }
  Reject(now,
         "block with sequence " + std::to_string(sequence) + " where block " + std::to_string(next) + " was expected");
}

void YmodemReceiver::HandleEot(SimTime now) {
  switch (phase_) {
    case Phase::kAwaitData:
      // Cuts off the last block's padding: 1500 declared bytes sent as two 1024-byte blocks arrive
      // as 2048 and shrink to 1500. An image shorter than declared stays as it is.
      if (declaredSize_ && image_.size() > *declaredSize_) image_.resize(static_cast<std::size_t>(*declaredSize_));
      fileComplete_ = true;
      ++filesReceived_;
      phase_ = Phase::kAwaitNextHeader;
      timeouts_ = 0;
      Acknowledge(now, settings_.ackDelay, false, "EOT after " + std::to_string(blocksAccepted_) + " blocks");
      // Must come after Acknowledge, which puts the answer with its delay into the outbox.
      dataPhase_.eotAnswered = outbox_.LastDue();
      break;
    // The sender missed the ACK; the file is not counted a second time.
    case Phase::kAwaitNextHeader: Acknowledge(now, settings_.ackDelay, false, "EOT repeated"); break;
    case Phase::kRefusing: Answer(now, {kCan, kCan}, SimTime{0}, "still refusing the transfer"); break;
    default: Reject(now, "EOT before any file"); break;
  }
}

void YmodemReceiver::HandleStray(std::uint8_t byte, SimTime now) {
  // Once a header has been accepted, or during a refusal, stray bytes between blocks get no
  // answer.
  if (phase_ != Phase::kAwaitFirstHeader) return;
  if (byte == 'a') {
    log_.Trace(now, "receiver: aborted with 'a'");
    End(ReceiverResult::kAbortedByUser);
    return;
  }
  // Anything else before the first block is answered with a new request.
  Answer(now, {kCrcRequest}, SimTime{0}, "asks again after " + Readable(&byte, 1));
  nextCrcRequest_ = now + settings_.crcRequestInterval;
}

void YmodemReceiver::Advance(SimTime now) {
  // Each time-out is handled at its own deadline rather than at now, so a late call replays them
  // in order: 3500 ms after a request, with a 1000 ms interval, three more go out, one second
  // apart. The loop relies on HandleTimeout moving the deadline on or clearing it.
  for (auto deadline = NextDeadline(); deadline && *deadline <= now; deadline = NextDeadline()) {
    HandleTimeout(*deadline);
  }
}

std::optional<SimTime> YmodemReceiver::NextDeadline() const {
  // A rejection may come long after the last byte. With input at 0 ms, a guard of 100 ms and a
  // rejection at 2000 ms, the NAK is due at 2000, not at 100. These tests must keep the same order
  // as in HandleTimeout, which uses them to tell which timer ran out.
  if (heldNak_) return std::max(lastInput_ + settings_.noiseGuard, heldSince_);
  if (eotUnconfirmed_) return lastInput_ + settings_.noiseGuard;
  if (frameLength_ != 0) return lastInput_ + kFrameTimeout;
  switch (phase_) {
    case Phase::kAwaitFirstHeader: return nextCrcRequest_;
    case Phase::kAwaitData: return quietSince_ + kDataTimeout;
    case Phase::kAwaitNextHeader: return quietSince_ + kNextHeaderTimeout;
    case Phase::kRefusing: return quietSince_ + kRefusalQuiet;
    case Phase::kEnded: return std::nullopt;
  }
  return std::nullopt;
}

void YmodemReceiver::HandleTimeout(SimTime now) {
  if (heldNak_) {
    const std::string why = *heldNak_ + ", answered once the line was quiet";
    heldNak_.reset();
    Answer(now, {kNak}, SimTime{0}, why);
    // Restarts the interval, so that a 'C' does not follow right behind the NAK.
    if (phase_ == Phase::kAwaitFirstHeader) nextCrcRequest_ = now + settings_.crcRequestInterval;
    return;
  }
  if (eotUnconfirmed_) {
    eotUnconfirmed_ = false;
    HandleEot(now);
    return;
  }
  if (frameLength_ != 0) {
    const std::size_t got = frame_.size();
    frameLength_ = 0;
    if (phase_ == Phase::kRefusing) {
      // A block cut short during a refusal gets no answer, but the wait for a quiet line begins
      // anew.
      quietSince_ = now;
      return;
    }
    Reject(now, "short block: " + std::to_string(got) + " bytes, then nothing");
    if (phase_ == Phase::kAwaitFirstHeader) nextCrcRequest_ = now + settings_.crcRequestInterval;
    return;
  }
  switch (phase_) {
    case Phase::kAwaitFirstHeader:
      Answer(now, {kCrcRequest}, SimTime{0}, "asks for a CRC transfer");
      nextCrcRequest_ = now + settings_.crcRequestInterval;
      break;
    case Phase::kAwaitData:
      // The first nine time-outs in a row ask again, the tenth cancels: about 20 seconds at 2000
      // ms each.
      if (++timeouts_ >= kMaxTimeouts) {
        Refuse(now, ReceiverResult::kCancelled, "no block for too long");
      } else {
        Reject(now, "no block for " + std::to_string(kDataTimeout.count() / 1'000'000) + " ms");
      }
      break;
    case Phase::kAwaitNextHeader:
      if (++timeouts_ >= kMaxTimeouts) {
        log_.Trace(now, "receiver: the batch was never closed; the file is complete");
        // The file was already acknowledged as whole, so a sender that never closes the batch
        // still counts as success.
        End(ReceiverResult::kCompleted);
      } else {
        Answer(now, {kCrcRequest}, SimTime{0}, "asks for the next block 0");
      }
      break;
    // Only now does Result() leave kRunning; refusal_ has kept the reason since Refuse.
    case Phase::kRefusing: End(refusal_); break;
    case Phase::kEnded: break;
  }
}

void YmodemReceiver::Answer(SimTime now, std::vector<std::uint8_t> bytes, SimTime delay, const std::string& why) {
  if (log_.Tracing()) {
    log_.Trace(now, "receiver: " + why + " -> " + Readable(bytes) +
                        (delay.count() != 0 ? " after " + std::to_string(delay.count() / 1'000'000) + " ms" : ""));
  }
  outbox_.Send(now + delay, std::move(bytes));
  // Time-outs count from when the answer leaves, not from when it was decided. With a 3000 ms
  // delay, the 2000 ms data time-out falls due after 5000 ms.
  quietSince_ = std::max(now + delay, quietSince_);
}

// Noise byte, ACK and 'C' go out as one answer, so a single delay covers them all.
void YmodemReceiver::Acknowledge(SimTime now, SimTime delay, bool askForData, const std::string& why) {
  std::vector<std::uint8_t> reply;
  if (settings_.noiseBeforeAck) reply.push_back(kLineNoise);
  reply.push_back(kAck);
  if (askForData) reply.push_back(kCrcRequest);
  Answer(now, std::move(reply), delay, why);
}

void YmodemReceiver::Reject(SimTime now, const std::string& why) {
  // Under the noise guard nothing is sent yet; HandleTimeout sends the NAK once the line is quiet,
  // and Receive drops what arrives until then.
  if (settings_.noiseGuard.count() != 0) {
    heldNak_ = why;
    heldSince_ = now;
    return;
  }
  Answer(now, {kNak}, SimTime{0}, why);
}

void YmodemReceiver::Refuse(SimTime now, ReceiverResult result, const std::string& why) {
  // The transfer is not over yet: blocks and EOTs that still arrive are answered with CAN CAN
  // until the line has been quiet long enough.
  phase_ = Phase::kRefusing;
  refusal_ = result;
  Answer(now, {kCan, kCan}, SimTime{0}, why);
}

void YmodemReceiver::End(ReceiverResult result) {
  phase_ = Phase::kEnded;
  // NextDeadline looks at the partial block, the held NAK and the unconfirmed EOT before the
  // phase, so one left set would still fire after the end.
  frameLength_ = 0;
  heldNak_.reset();
  eotUnconfirmed_ = false;
  result_ = result;
}

}  // namespace devsim
