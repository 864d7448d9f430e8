// Stub: replaced by the termios backend.
#include <atomic>

#include "platform/Serial.h"

namespace platform {
namespace {
// Opens nothing and lists nothing: each Open gives a null port with kNoDevice, and Describe hands
// the path back with its names empty.
class NoBackend final : public ISerialBackend {
 public:
  OpenResult Open(const std::string&) override { return {nullptr, OpenError::kNoDevice, "stub"}; }
  std::vector<SerialCandidate> ListCandidates() override { return {}; }
  SerialCandidate Describe(const std::string& path) override { return {path, {}, {}}; }
};
std::atomic<ISerialBackend*> g_backend{nullptr};
}  // namespace

// Falls back to a function-local static, so callers get a usable reference without a null check,
// also after SetSerialBackend(nullptr).
ISerialBackend& SerialBackend() {
  static NoBackend none;
  ISerialBackend* b = g_backend.load();
  return b ? *b : none;
}
void SetSerialBackend(ISerialBackend* backend) { g_backend.store(backend); }
}  // namespace platform
