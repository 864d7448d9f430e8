/*
 * Hands out the backend through which serial ports are opened and listed: the one installed with
 * SetSerialBackend, or else the combined system and remote one.
 */
#include "platform/Serial.h"

#include <atomic>

#include "platform/remote/RemoteSerialBackend.h"

namespace platform {
namespace {

std::atomic<ISerialBackend*> g_backend{nullptr};

}  // namespace

ISerialBackend& SerialBackend() {
  ISerialBackend* backend = g_backend.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : SystemAndRemoteSerialBackend();
}

// Stores the bare pointer without taking ownership; null brings the default back.
void SetSerialBackend(ISerialBackend* backend) {
  g_backend.store(backend, std::memory_order_release);
}

}  // namespace platform
