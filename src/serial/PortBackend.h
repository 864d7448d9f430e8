#pragma once
// The ports the program opens: the system's own and those on other machines
// (rfc2217://, socket://), unless a test or korvane-cli --log puts another backend in
// their place.

#include "platform/Serial.h"

// The caller of SetSerialBackend keeps ownership; nullptr restores the default.
platform::ISerialBackend& SerialBackend();
void SetSerialBackend(platform::ISerialBackend* backend);
