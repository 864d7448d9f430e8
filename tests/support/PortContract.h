#pragma once
// What every serial backend promises, checked on a real port of each system: the
// test gives the way to open a configured port.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/Serial.h"

namespace porttest {

using Ms = std::chrono::milliseconds;

inline long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
}

using OpenPortFn = std::function<std::shared_ptr<platform::ISerialPort>()>;

// A close from another thread ends a waiting read at once; after it the port reads
// and writes nothing, and a second close does nothing. Repeated with the close at
// different moments: before, during and after the reader reaches its wait.
inline void ExpectACloseFromAnotherThreadEndsAWaitingRead(const OpenPortFn& openPort) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto port = openPort();
    ASSERT_TRUE(port);
    std::optional<std::uint8_t> got{0};
    long long readMs = 0;
    std::thread reader([&] {
      const auto start = std::chrono::steady_clock::now();
      got = port->ReadByte(30000);
      readMs = MsSince(start);
    });
    std::this_thread::sleep_for(Ms(round % 5 == 4 ? 100 : round % 4));
    port->Close();
    reader.join();

    EXPECT_FALSE(got.has_value());
    EXPECT_LT(readMs, 10000) << "the read outlived the close";
    EXPECT_FALSE(port->ReadByte(30000).has_value());
    const std::uint8_t command[] = {'3'};
    EXPECT_EQ(port->Write(command, 1, 1000), 0u) << "a closed port wrote a byte";
    port->Close();  // again: nothing happens
  }
}

}  // namespace porttest
