#include "platform/Serial.h"

#include <atomic>

namespace platform {
namespace {

std::atomic<ISerialBackend*> g_backend{nullptr};

}  // namespace

ISerialBackend& SerialBackend() {
  ISerialBackend* backend = g_backend.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : SystemSerialBackend();
}

void SetSerialBackend(ISerialBackend* backend) {
  g_backend.store(backend, std::memory_order_release);
}

}  // namespace platform
