#pragma once
// A noisy serial line between the program and a device on pseudo-terminals: the relay
// opens the device's terminal (the one korvane-devsim prints) as one end, makes a new
// pseudo-terminal pair whose slave the program opens as its port, and carries the bytes
// both ways on a thread of its own, damaging them by a seeded schedule (LineNoise.h).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LineNoise.h"

namespace noise {

class NoiseRelay {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens devicePath and the program's terminal and starts carrying bytes; nullptr with
  // the reason in error.
  static std::unique_ptr<NoiseRelay> Start(const std::string& devicePath, const NoiseSettings& settings,
                                           std::string& error);
  ~NoiseRelay();
  NoiseRelay(const NoiseRelay&) = delete;
  NoiseRelay& operator=(const NoiseRelay&) = delete;

  // The terminal the program opens, e.g. /dev/pts/7.
  const std::string& ProgramPath() const { return programPath_; }

  // When the last byte from the device reached the program; the start while none has.
  Clock::time_point LastByteToProgram() const;

  // Ends the carrying; bytes still under way are lost. Idempotent.
  void Stop();

  // The damage done in one direction so far. Only once Stop() has returned.
  const FaultSchedule& Schedule(Direction direction) const;
  // When each of those faults struck (the damaged byte was read from its sender), in
  // the schedule's order. Only once Stop() has returned.
  const std::vector<Clock::time_point>& FaultTimes(Direction direction) const;

 private:
  // One direction: the bytes read from `from`, damaged, wait in `queue` with the moment
  // they may go on to `to`.
  struct Lane {
    Lane(int fromFd, int toFd, const NoiseSettings& settings, Direction direction)
        : from(fromFd), to(toFd), schedule(settings, direction) {}
    int from;
    int to;
    FaultSchedule schedule;
    std::vector<Clock::time_point> faultTimes;
    std::deque<std::pair<Clock::time_point, std::uint8_t>> queue;
    Clock::time_point stalledUntil{};
    bool fromGone = false;  // its end has hung up: nothing more to read
    bool toGone = false;    // its far end has hung up: what comes is dropped
    bool blocked = false;   // the last write could not take everything
  };

  NoiseRelay(int deviceFd, int programMaster, int programSlave, int wakeFd, std::string programPath,
             const NoiseSettings& settings);
  void Run();
  void Read(Lane& lane, Clock::time_point now);
  // Writes what is due; true when something reached the far end.
  bool Write(Lane& lane, Clock::time_point now);

  int deviceFd_;
  int programMaster_;
  int programSlave_;  // held open so that the master never sees a hang-up between two opens
  int wakeFd_;
  std::string programPath_;
  Lane toDevice_;
  Lane toProgram_;
  std::atomic<Clock::rep> lastToProgram_;
  std::thread thread_;
};

}  // namespace noise
