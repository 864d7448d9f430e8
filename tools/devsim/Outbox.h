#pragma once
// The device's output in the order it is produced, each piece with the moment it
// leaves the device (an acknowledgement may be held back, e.g. while flash is erased).

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include "SimTime.h"

namespace devsim {

struct Piece {
  SimTime due;
  std::vector<std::uint8_t> bytes;
};

class Outbox {
 public:
  // Nothing is queued while muted (a hung or silent device).
  void Send(SimTime due, std::vector<std::uint8_t> bytes) {
    if (muted_ || bytes.empty()) return;
    last_ = std::max(last_, due);  // a later piece never overtakes an earlier one
    pieces_.push_back(Piece{last_, std::move(bytes)});
  }
  void Send(SimTime due, std::string_view text) { Send(due, std::vector<std::uint8_t>(text.begin(), text.end())); }

  // Everything due by now, with the moments it was due.
  std::vector<Piece> Take(SimTime now) {
    std::vector<Piece> out;
    while (!pieces_.empty() && pieces_.front().due <= now) {
      out.push_back(std::move(pieces_.front()));
      pieces_.pop_front();
    }
    return out;
  }

  std::optional<SimTime> NextDue() const {
    if (pieces_.empty()) return std::nullopt;
    return pieces_.front().due;
  }

  // The moment the last piece leaves; activity timers count from there.
  SimTime LastDue() const { return last_; }

  void Mute() {
    muted_ = true;
    pieces_.clear();
  }
  bool Muted() const { return muted_; }

 private:
  std::deque<Piece> pieces_;
  SimTime last_{0};
  bool muted_ = false;
};

}  // namespace devsim
