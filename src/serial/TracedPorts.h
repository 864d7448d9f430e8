#pragma once
// Serial ports whose every operation goes into a line trace (run/LineTrace.h): the
// opens and closes, the line settings, the purges, the bytes written and read, and the
// reads that found nothing. korvane-cli --log puts it in front of the system's ports.

#include <memory>
#include <string>
#include <vector>

#include "platform/Serial.h"
#include "run/LineTrace.h"

class TracingSerialBackend final : public platform::ISerialBackend {
 public:
  // Both are the caller's and stay alive while this backend or a port it opened is in use.
  TracingSerialBackend(platform::ISerialBackend& inner, ILineTrace& trace);

  platform::OpenResult Open(const std::string& path) override;
  std::vector<platform::SerialCandidate> ListCandidates() override;
  platform::SerialCandidate Describe(const std::string& path) override;
  std::string PathOfComNumber(int number) override;
  bool KnownAbsent(const platform::SerialCandidate& candidate) override;

 private:
  platform::ISerialBackend& inner_;
  ILineTrace& trace_;
};
