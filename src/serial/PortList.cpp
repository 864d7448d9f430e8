#include "serial/PortList.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/Clock.h"
#include "platform/Serial.h"
#include "serial/PortBackend.h"
#include "serial/PortOperations.h"

namespace {

// Lets the system settle after the probes have been closed.
constexpr std::uint32_t kProbeCloseSettleMs = 100;

}  // namespace

std::vector<NumberedPort> ListPorts() {
  CloseComPort();

  // A port is listed when it opens, and also when it exists but cannot be opened now
  // (held by another program, no permission): only "no such device" leaves it out.
  // The probes stay open until all have been tried.
  platform::ISerialBackend& backend = SerialBackend();
  std::vector<std::shared_ptr<platform::ISerialPort>> probes;
  std::vector<NumberedPort> listed;
  for (const platform::SerialCandidate& candidate : backend.ListCandidates()) {
    if (backend.KnownAbsent(candidate)) continue;
    platform::OpenResult probe = backend.Open(candidate.path);
    if (probe.error == platform::OpenError::kNoDevice) continue;
    if (probe.port) probes.push_back(std::move(probe.port));

    const int number = PortNumbers().NumberFor(candidate);
    const bool alreadyListed =
        std::any_of(listed.begin(), listed.end(), [number](const NumberedPort& e) { return e.number == number; });
    if (number > 0 && !alreadyListed) listed.push_back({number, candidate});
  }

  // Numbers stay with their devices, so the order of the nodes and of the numbers can differ.
  std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.number < b.number; });

  for (const auto& probe : probes) probe->Close();
  platform::Sleep(kProbeCloseSettleMs);
  return listed;
}

void NumberPortsWithoutOpening() {
  platform::ISerialBackend& backend = SerialBackend();
  for (const platform::SerialCandidate& candidate : backend.ListCandidates()) {
    if (!backend.KnownAbsent(candidate)) PortNumbers().NumberFor(candidate);
  }
}

void FillPortList(IRunView& view) {
  std::vector<std::string> items;
  for (const NumberedPort& entry : ListPorts()) items.push_back(ComPortItemText(entry));
  view.ShowPorts(items);
}
