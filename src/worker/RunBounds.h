#pragma once
// How long a run may go without a word: what a supervisor that takes a silent run for
// hung must wait at least.

#include <cstdint>

#include "serial/Reconnect.h"

// The longest stretch of a run without a status text or a progress step: the switch
// into the bootloader of a device whose menu never answers. The device's own time on
// the way (the reboots, the replies waited for, the pauses; ProgramRun.cpp holds its
// sum to this) and a reconnection after the switch and after each of its restarts,
// each of which may take as long as a reconnection can.
inline constexpr std::uint32_t kBootloaderSwitchDeviceMs = 85'000;
inline constexpr int kBootloaderSwitchReconnections = 6;
inline constexpr std::uint32_t kLongestQuietRunMs =
    kBootloaderSwitchDeviceMs + kBootloaderSwitchReconnections * kReconnectLongestMs;
