#pragma once
// A record of one run for support: every byte that crossed the line, each way, and what
// the program decided on the way (a frame sent, an answer, a resend, input discarded).
// Nothing is recorded unless a trace has been installed; korvane-cli --log installs one.

#include <cstdint>
#include <span>
#include <string_view>

class ILineTrace {
 public:
  virtual ~ILineTrace() = default;
  // Bytes handed to the port, and bytes read from it.
  virtual void Sent(std::span<const std::uint8_t> bytes) = 0;
  virtual void Received(std::span<const std::uint8_t> bytes) = 0;
  // A decision or an event in words: "block 3 sent (1029 bytes)", "NAK: block 3 again".
  virtual void Note(std::string_view event) = 0;
};

// The process's trace, or null. Install it before the run starts and remove it after
// the run's threads have ended; the trace must be safe to call from any thread.
void SetLineTrace(ILineTrace* trace);
ILineTrace* LineTrace();

// Notes an event when a trace is installed.
void TraceNote(std::string_view event);
