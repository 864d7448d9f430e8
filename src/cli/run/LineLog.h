#pragma once
// --log on one port: the trace file installed as the process's line trace, and every
// port opened through a backend that records what it does.

#include <memory>
#include <string>

#include "cli/run/TraceLog.h"
#include "platform/Serial.h"
#include "serial/TracedPorts.h"

namespace cli {

// Without --log (never opened) each step does nothing.
class LineLog {
 public:
  LineLog() = default;
  // Close, after the run's threads have ended.
  ~LineLog();
  LineLog(const LineLog&) = delete;
  LineLog& operator=(const LineLog&) = delete;

  // Creates the trace file and installs it; false and the reason when it cannot.
  bool Open(const std::string& path, const std::string& port, const std::string& file, std::string& error);
  // While the run goes on, several times a second: TraceLog::FlushIfDue.
  void FlushIfDue();
  // Writes out what the trace holds back; why the trace is incomplete, or empty.
  std::string Flush();
  // After the run's threads have ended: the trace removed and its file closed; why the
  // trace is incomplete, or empty.
  std::string Close();

 private:
  std::unique_ptr<TraceLog> log_;
  platform::ISerialBackend* previous_ = nullptr;
  std::unique_ptr<TracingSerialBackend> tracing_;
};

}  // namespace cli
