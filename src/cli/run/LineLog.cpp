/*
 * Routes a run's serial traffic through a recording backend while a trace is open, and keeps the
 * backend that was there before so that closing can put it back.
 */
#include "cli/run/LineLog.h"

#include "run/LineTrace.h"
#include "serial/PortBackend.h"

namespace cli {

bool LineLog::Open(const std::string& path, const std::string& port, const std::string& file, std::string& error) {
  log_ = TraceLog::Open(path, port, file, error);
  if (!log_) return false;
  previous_ = &SerialBackend();
  tracing_ = std::make_unique<TracingSerialBackend>(*previous_, *log_);
  SetSerialBackend(tracing_.get());
  SetLineTrace(log_.get());
  return true;
}

LineLog::~LineLog() {
  Close();
}

void LineLog::FlushIfDue() {
  if (log_) log_->FlushIfDue();
}

std::string LineLog::Flush() {
  return log_ ? log_->Flush() : std::string();
}

std::string LineLog::Close() {
  if (!log_) return {};
  // Both globals hold raw pointers into this object, so they are reset before log_ and tracing_
  // are destroyed.
  SetLineTrace(nullptr);
  SetSerialBackend(previous_);
  std::string problem = log_->Close();
  log_.reset();
  tracing_.reset();
  return problem;
}

}  // namespace cli
