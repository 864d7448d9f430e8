#pragma once
// A slot on the production line: one port, on which an operator puts one device after
// the other. The slot waits for a device, has it programmed and verified, and waits
// until it has been taken off before it arms again; it never programs a device twice in
// one visit. What it does to the port and the device, and what it shows and records,
// are steps the command line gives it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "line/PortWatch.h"
#include "line/Verify.h"

namespace line {

// A device that has not answered this many askings in a row has left the line. An
// asking's request goes out every kAskingPeriodMs (3 s), and a device answers a request
// that it is there to hear: one taken off for ten seconds misses at least three requests
// in a row. Two are enough and leave room for askings that start late on a busy machine
// (up to 5 s apart); one missed answer alone is no leave. A port that goes away is seen
// at once.
inline constexpr int kLeaveAfterSilentAskings = 2;

// What the slot's live line shows.
enum class SlotState {
  kWaiting,         // no device on the port (or the port not there yet)
  kPortUnusable,    // the port is there but cannot be used now; tried again
  kIdentified,      // a device answered; its attempt begins
  kProgramming,     // the single run's attempt is under way
  kVerifying,       // the image was written; waiting for the application to answer
  kDone,            // verified: take it off
  kFailed,          // the attempt or the verification failed: take it off
  kAlreadyCurrent,  // its application already runs the image's version: take it off
};

struct SlotEvent {
  SlotState state = SlotState::kWaiting;
  // The device's number in this slot, from 1; 0 in kWaiting and kPortUnusable.
  int unit = 0;
  // From kIdentified on: what answered when the device arrived (its state and version
  // before the attempt).
  Sighting found{};
  // kDone, kFailed, kAlreadyCurrent: the unit's exit status (0; kExitNotRunning when the
  // verification failed; the single run's status when the attempt failed).
  int exitStatus = 0;
  // kDone, and kFailed after a verification: how it went.
  Verification verification{};
  // kDone, kFailed: the clock's milliseconds from the attempt's start to its end
  // (verification included).
  std::uint64_t attemptMs = 0;
  // kPortUnusable: why, in the system's words.
  std::string reason{};
};

// What the slot does and shows, given by the command line.
class ISlotSteps {
 public:
  virtual ~ISlotSteps() = default;

  // One look at the port: PortWatch::Look in the program.
  virtual Sighting Look() = 0;
  // The whole attempt for the device that has just answered, as a single run makes it
  // (connection check, file check against this device, switch, upload): its exit status,
  // 0 when the image was written. The run opens and closes the port itself.
  virtual int Program(int unit) = 0;
  // The verification after an attempt that wrote the image: VerifyRunning in the program.
  virtual Verification Verify(int unit) = 0;
  // Shows the event and, for kDone, kFailed and kAlreadyCurrent, records the unit (the
  // journal). False when the record could not be made: the slot then starts no further
  // unit.
  virtual bool Report(const SlotEvent& event) = 0;
};

struct SlotSettings {
  double imageVersion = 0.0;  // the version the image's name carries
  bool force = false;         // program a device that already runs the image's version
};

struct SlotCounts {
  int units = 0;  // devices that arrived
  int verified = 0;
  int failed = 0;
  int alreadyCurrent = 0;
  int firstFailureStatus = 0;  // the exit status of the first unit that failed; 0 when none did
};

enum class SlotEnd {
  kStopped,       // the stop was requested
  kReportFailed,  // a unit could not be recorded
};

class LineSlot {
 public:
  LineSlot(ISlotSteps& steps, SlotSettings settings);

  // Goes round the loop until stop is requested (checked between steps and between
  // looks) or a report fails.
  SlotEnd Run(const std::stop_token& stop);
  // The counts so far; may be called from any thread.
  SlotCounts Counts() const;

 private:
  // Looks until a device answers; its sighting, or nothing when stopped.
  std::optional<Sighting> WaitForDevice(const std::stop_token& stop);
  bool Attempt(int unit, const Sighting& found);
  void WaitUntilGone(const std::stop_token& stop);
  bool Tell(const SlotEvent& event);
  void Count(const SlotEvent& event);

  ISlotSteps& steps_;
  SlotSettings settings_;
  mutable std::mutex countsMutex_;
  SlotCounts counts_;
  bool reportFailed_ = false;
};

}  // namespace line
