// korvane-win-sender-bench COMn IMAGE: the program's YMODEM sender on a Windows COM port,
// timed, to a receiver in its bootloader (tools/bench/win32-bench.sh puts the device
// simulator behind the port under Wine). Takes the menu choice "1", waits for the
// receiver's first 'C', sends IMAGE and prints
//   result=R sender_s=S cpu_s=C
// (R the sender's result, S its wall time, C its thread's CPU time). Status 1 when the
// port, the file or the receiver fails before the transfer.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/YmodemPort.h"
#include "platform/Serial.h"
#include "platform/win32/WinApi.h"
#include "serial/PortOperations.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSecondsOfThisThread() {
  FILETIME created{};
  FILETIME ended{};
  FILETIME kernel{};
  FILETIME user{};
  if (::GetThreadTimes(::GetCurrentThread(), &created, &ended, &kernel, &user) == 0) return 0;
  auto ticks = [](const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // 100 ns ticks
}

// The bootloader's menu choice "1", then what the receiver says up to its first 'C'.
bool StartReceiver(platform::ISerialPort& port) {
  const std::uint8_t choice = '1';
  port.Write(&choice, 1, WriteTimeoutMs(1));
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (port.ReadByte(kReadTimeoutMs) == 'C') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane-win-sender-bench COMn IMAGE\n");
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (!file.is_open()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  const platform::OpenResult opened = platform::SystemSerialBackend().Open(argv[1]);
  if (!opened.port) {
    std::fprintf(stderr, "cannot open %s: %s\n", argv[1], opened.reason.c_str());
    return 1;
  }
  if (!opened.port->Configure(kDeviceLineSettings) || !StartReceiver(*opened.port)) {
    std::fprintf(stderr, "the receiver on %s did not ask for the image\n", argv[1]);
    return 1;
  }
  SerialPortLink link([&opened] { return opened.port; });
  const double cpuBefore = CpuSecondsOfThisThread();
  const auto start = Clock::now();
  const std::uint8_t result = SendYmodemImage(link, image, "x_Quendralovix_FIRMWARE_V1P05.bin");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSecondsOfThisThread() - cpuBefore;
  opened.port->Close();
  std::printf("result=%u sender_s=%.3f cpu_s=%.3f\n", static_cast<unsigned>(result), seconds, cpu);
  return 0;
}
