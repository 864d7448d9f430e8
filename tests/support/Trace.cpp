/*
 * A mutex guards the event list, so events from several threads are kept in the order in which
 * they took the lock.
 */
#include "Trace.h"

#include <cstdio>

namespace fakes {

void Trace::Add(std::uint64_t timeMs, std::string what) {
  std::lock_guard lock(mutex_);
  events_.push_back({timeMs, std::move(what)});
}

// Returns a copy, so a test can walk it while other threads still add events.
std::vector<TraceEvent> Trace::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> Trace::Lines(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  for (const auto& e : events_) {
    if (e.what.compare(0, prefix.size(), prefix) == 0) lines.push_back(e.what);
  }
  return lines;
}

void Trace::Clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

std::string HexBytes(const std::uint8_t* data, std::size_t size) {
  std::string out;
  out.reserve(size * 3);
  // Room for a space, two digits and the terminator: bytes 0x0D and 0x3F give "0D 3F".
  char buf[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", data[i]);
    out += buf;
  }
  return out;
}

}  // namespace fakes
