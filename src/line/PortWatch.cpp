#include "line/PortWatch.h"

#include "device/Identify.h"
#include "platform/Clock.h"
#include "run/ProgramState.h"
#include "serial/PortOperations.h"

namespace line {
namespace {

// One version request per look: the looks themselves are the retries.
constexpr int kAttemptsPerAsking = 1;

Sight SightOf(std::int32_t deviceType) {
  switch (deviceType) {
    case kTypeApplication: return Sight::kApplication;
    case kTypeBootloader: return Sight::kBootloader;
    default: return Sight::kSilent;
  }
}

}  // namespace

PortWatch::PortWatch(std::int32_t comNumber) : comNumber_(comNumber) {}

void PortWatch::WaitUntil(std::optional<std::uint64_t> lastMs, std::uint32_t periodMs) {
  if (!lastMs) return;
  const std::uint64_t due = *lastMs + periodMs;
  const std::uint64_t now = platform::Clock().NowMs();
  if (due > now) platform::Sleep(static_cast<std::uint32_t>(due - now));
}

Sighting PortWatch::Look() {
  if (!IsComPortOpen()) {
    WaitUntil(lastOpenMs_, kReopenPeriodMs);
    lastOpenMs_ = platform::Clock().NowMs();
    g_nComPort = comNumber_;
    const PortOpenFailure failure = OpenComPortQuietly();
    if (failure.error == platform::OpenError::kNoDevice) return {Sight::kNoPort, 0.0, failure.reason};
    if (failure.error != platform::OpenError::kNone) return {Sight::kUnusable, 0.0, failure.reason};
  }

  WaitUntil(lastAskingMs_, kAskingPeriodMs);
  lastAskingMs_ = platform::Clock().NowMs();
  const VersionReply reply = AskVersion(kAttemptsPerAsking);
  if (reply.type != kTypeNone) return {SightOf(reply.type), reply.type == kTypeApplication ? reply.version : 0.0, {}};

  // A port whose device has gone answers every read at once with nothing, and will not
  // come back: only a new open reaches what is plugged in next.
  if (const auto port = g_hComPort.Get(); port && port->IsGone()) {
    if (const auto lost = g_hComPort.Take()) lost->Close();
    lastOpenMs_ = platform::Clock().NowMs();
    return {Sight::kNoPort, 0.0, "the port has gone", true};
  }
  return {Sight::kSilent, 0.0, {}};
}

void PortWatch::Release() {
  CloseComPort();
}

}  // namespace line
