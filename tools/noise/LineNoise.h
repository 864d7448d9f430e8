#pragma once
// Seeded damage for one direction of a serial line: where a fault strikes and what it
// does depends only on the seed, the direction and how many bytes have passed, never on
// timing, so that a run can be repeated fault for fault.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace noise {

enum class Direction { kToDevice, kToProgram };

enum class FaultKind {
  kBitFlip,    // one bit of the byte inverted
  kDrop,       // the byte is lost
  kGarbage,    // 1 to maxGarbage random bytes arrive before the byte
  kDuplicate,  // the byte arrives twice (only towards the program: a reply read twice)
  kPause,      // the line stalls before the byte for a few seconds
};
inline constexpr std::size_t kFaultKinds = 5;

const char* FaultName(FaultKind kind);

struct NoiseSettings {
  std::uint64_t seed = 1;
  // The mean distance between two faults in one direction, in bytes of that direction's
  // traffic; 0 leaves the line clean.
  std::uint32_t bytesPerFault = 0;
  // Towards the program, when it should differ: the device's replies are a few hundred
  // bytes a transfer, so at the image's rates they are seldom hit.
  std::optional<std::uint32_t> replyBytesPerFault = std::nullopt;
  std::uint32_t maxGarbage = 8;
  std::chrono::milliseconds shortestPause{1000};
  std::chrono::milliseconds longestPause{3000};
};

// One byte after it has crossed the line.
struct Passage {
  std::vector<std::uint8_t> bytes;           // what arrives, in order (empty when dropped)
  std::chrono::milliseconds pauseBefore{0};  // the line stalls this long before they arrive
  bool faulty = false;
  FaultKind fault = FaultKind::kBitFlip;  // set when faulty
};

// A fault as it struck, for the account of a run.
struct FaultRecord {
  std::uint64_t byteIndex;  // counted from 0 in this direction
  FaultKind kind;
  std::uint8_t original;
  std::string detail;  // "bit 3", "3 bytes", "1500 ms"
};

class FaultSchedule {
 public:
  FaultSchedule(const NoiseSettings& settings, Direction direction);

  // Carries the next byte of this direction across the line.
  Passage Pass(std::uint8_t byte);

  std::uint64_t BytesPassed() const { return passed_; }
  const std::vector<FaultRecord>& Faults() const { return faults_; }
  std::size_t Count(FaultKind kind) const { return counts_[static_cast<std::size_t>(kind)]; }

 private:
  std::uint64_t NextRandom();
  double NextUnit();
  std::uint64_t Below(std::uint64_t bound);
  void ScheduleNext();
  FaultKind ChooseKind();

  NoiseSettings settings_;
  Direction direction_;
  std::uint32_t bytesPerFault_;
  std::uint64_t state_;
  std::uint64_t passed_ = 0;
  std::uint64_t nextFault_ = 0;  // index of the byte the next fault strikes
  std::vector<FaultRecord> faults_;
  std::array<std::size_t, kFaultKinds> counts_{};
};

}  // namespace noise
