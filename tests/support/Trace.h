#pragma once
// A thread-safe record of what happened, in order, with the virtual time of each
// event, shared by the fakes so that a test can assert sequences across them.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace fakes {

struct TraceEvent {
  std::uint64_t timeMs;
  std::string what;  // e.g. "sleep 100", "write 0D 3F", "status Connection established."
};

class Trace {
 public:
  void Add(std::uint64_t timeMs, std::string what);
  std::vector<TraceEvent> Events() const;
  // Just the texts, optionally only those beginning with prefix.
  std::vector<std::string> Lines(const std::string& prefix = "") const;
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::vector<TraceEvent> events_;
};

std::string HexBytes(const std::uint8_t* data, std::size_t size);

}  // namespace fakes
