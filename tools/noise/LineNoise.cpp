#include "LineNoise.h"

#include <algorithm>
#include <cmath>

namespace noise {
namespace {

// How often each kind strikes, relative to the others. A stall costs the run seconds,
// so it is the rarest; a repeated byte only makes sense for the device's replies.
struct KindWeight {
  FaultKind kind;
  unsigned toDevice;
  unsigned toProgram;
};
constexpr KindWeight kKindWeights[] = {
    {FaultKind::kBitFlip, 3, 3},   {FaultKind::kDrop, 2, 2},  {FaultKind::kGarbage, 2, 2},
    {FaultKind::kDuplicate, 0, 3}, {FaultKind::kPause, 1, 1},
};

constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ULL;

// splitmix64's output function: a bijection that spreads every input bit over the word.
std::uint64_t Scramble(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

unsigned WeightOf(const KindWeight& weight, Direction direction) {
  return direction == Direction::kToDevice ? weight.toDevice : weight.toProgram;
}

}  // namespace

const char* FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kBitFlip: return "bit flip";
    case FaultKind::kDrop: return "drop";
    case FaultKind::kGarbage: return "garbage";
    case FaultKind::kDuplicate: return "duplicate";
    case FaultKind::kPause: return "pause";
  }
  return "?";
}

FaultSchedule::FaultSchedule(const NoiseSettings& settings, Direction direction)
    : settings_(settings),
      direction_(direction),
      bytesPerFault_(direction == Direction::kToProgram && settings.replyBytesPerFault ? *settings.replyBytesPerFault
                                                                                       : settings.bytesPerFault),
      // Each direction has a generator of its own, so that the damage towards the device
      // does not depend on how many replies came back meanwhile. The seed is scrambled
      // first: neighbouring seeds would otherwise give the same numbers one step apart.
      state_(Scramble(settings.seed * 2 + (direction == Direction::kToDevice ? 0 : 1))) {
  ScheduleNext();
}

// splitmix64: small, fast, and the same numbers with every compiler and library.
std::uint64_t FaultSchedule::NextRandom() {
  return Scramble(state_ += kGoldenGamma);
}

// In (0, 1].
double FaultSchedule::NextUnit() {
  return static_cast<double>((NextRandom() >> 11) + 1) / 9007199254740992.0;
}

std::uint64_t FaultSchedule::Below(std::uint64_t bound) {
  return bound == 0 ? 0 : NextRandom() % bound;
}

// Faults strike independently of each other: the distance to the next one is drawn
// from an exponential distribution with the asked mean, so some come in bursts.
void FaultSchedule::ScheduleNext() {
  if (bytesPerFault_ == 0) {
    nextFault_ = UINT64_MAX;
    return;
  }
  const double distance = -std::log(NextUnit()) * bytesPerFault_;
  nextFault_ = passed_ + std::max<std::uint64_t>(1, static_cast<std::uint64_t>(distance)) - 1;
}

FaultKind FaultSchedule::ChooseKind() {
  unsigned total = 0;
  for (const KindWeight& weight : kKindWeights) total += WeightOf(weight, direction_);
  auto pick = static_cast<unsigned>(Below(total));
  for (const KindWeight& weight : kKindWeights) {
    const unsigned share = WeightOf(weight, direction_);
    if (pick < share) return weight.kind;
    pick -= share;
  }
  return FaultKind::kBitFlip;
}

Passage FaultSchedule::Pass(std::uint8_t byte) {
  Passage passage;
  const std::uint64_t index = passed_++;
  if (index != nextFault_) {
    passage.bytes.push_back(byte);
    return passage;
  }

  const FaultKind kind = ChooseKind();
  std::string detail;
  switch (kind) {
    case FaultKind::kBitFlip: {
      const auto bit = static_cast<unsigned>(Below(8));
      passage.bytes.push_back(static_cast<std::uint8_t>(byte ^ (1U << bit)));
      detail = "bit " + std::to_string(bit);
      break;
    }
    case FaultKind::kDrop: break;
    case FaultKind::kGarbage: {
      const auto count = 1 + Below(std::max<std::uint32_t>(settings_.maxGarbage, 1));
      for (std::uint64_t i = 0; i < count; ++i) passage.bytes.push_back(static_cast<std::uint8_t>(NextRandom()));
      passage.bytes.push_back(byte);
      detail = std::to_string(count) + " bytes";
      break;
    }
    case FaultKind::kDuplicate: passage.bytes = {byte, byte}; break;
    case FaultKind::kPause: {
      const auto shortest = static_cast<std::uint64_t>(settings_.shortestPause.count());
      const auto longest =
          std::max<std::uint64_t>(shortest, static_cast<std::uint64_t>(settings_.longestPause.count()));
      passage.pauseBefore = std::chrono::milliseconds(shortest + Below(longest - shortest + 1));
      passage.bytes.push_back(byte);
      detail = std::to_string(passage.pauseBefore.count()) + " ms";
      break;
    }
  }
  passage.faulty = true;
  passage.fault = kind;
  faults_.push_back(FaultRecord{index, kind, byte, detail});
  ++counts_[static_cast<std::size_t>(kind)];
  ScheduleNext();
  return passage;
}

}  // namespace noise
