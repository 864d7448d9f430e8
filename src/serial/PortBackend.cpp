/*
 * Keeps one process-wide backend pointer; while it is null, each lookup falls back to the
 * system-and-remote backend.
 */
#include "serial/PortBackend.h"

#include <atomic>

#include "remote/RemoteSerialBackend.h"

namespace {

std::atomic<platform::ISerialBackend*> g_backend{nullptr};

}  // namespace

platform::ISerialBackend& SerialBackend() {
  // Pairs with the release store below: a thread that sees the pointer also sees the backend's
  // construction.
  platform::ISerialBackend* backend = g_backend.load(std::memory_order_acquire);
  return backend != nullptr ? *backend : remote::SystemAndRemoteSerialBackend();
}

void SetSerialBackend(platform::ISerialBackend* backend) {
  g_backend.store(backend, std::memory_order_release);
}
