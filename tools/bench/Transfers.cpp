#include "Transfers.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "Process.h"
#include "Terminal.h"
#include "firmware/YmodemPort.h"
#include "platform/posix/PosixSerial.h"
#include "serial/PortOperations.h"

namespace bench {
namespace {

using peers::Child;
using peers::ChildEnd;
using Clock = peers::Clock;

// The receiver asks with 'C' this often until block 0 comes: sz, started after the
// first 'C' has been taken off the line, waits no longer than this for the next one.
constexpr const char* kCrcRequestIntervalMs = "200";
constexpr auto kStartTimeout = std::chrono::seconds(5);
// A transfer at line rate takes (bytes x 11 / 230400) s; anything far beyond is a hang.
constexpr double kLineBytesPerSecond = 230400.0 / 11;
constexpr auto kTransferSlack = std::chrono::seconds(60);

double SecondsOf(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double CpuSecondsOf(const rusage& usage) {
  return SecondsOf(usage.ru_utime) + SecondsOf(usage.ru_stime);
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

Clock::time_point TransferDeadline(const Image& image) {
  const auto expected =
      std::chrono::duration<double>(3.0 * static_cast<double>(image.bytes.size()) / kLineBytesPerSecond);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(expected) + kTransferSlack;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The simulated device in its bootloader, at line rate, for one transfer.
class Device {
 public:
  Device(const Setup& setup, const std::string& tag)
      : savePath_(setup.workDir + "/saved-" + tag + ".bin"), statsPath_(setup.workDir + "/figures-" + tag + ".txt") {
    std::remove(savePath_.c_str());
    std::remove(statsPath_.c_str());
    Child::Streams streams;
    streams.captureStdout = true;
    streams.errFile = setup.workDir + "/devsim-" + tag + ".log";
    std::vector<std::string> arguments{"--state",      "bootloader",
                                       "--line-rate",                                     //
                                       "--ack-delay",  std::to_string(setup.ackDelayMs),  //
                                       "--c-interval", kCrcRequestIntervalMs,             //
                                       "--save",       savePath_,
                                       "--stats",      statsPath_};
    if (setup.trace) arguments.emplace_back("--log");
    process_ = std::make_unique<Child>(setup.devsim, arguments, streams);
    if (!process_->Started()) {
      problem_ = "the simulator did not start";
    } else if (setup.realtimeSimulator && !process_->MakeRealtime()) {
      problem_ = "cannot give the simulator real-time priority (root or CAP_SYS_NICE needed)";
    } else {
      terminal_ = process_->NextLine(Clock::now() + kStartTimeout).value_or("");
      if (terminal_.empty()) problem_ = "the simulator named no terminal";
    }
  }

  // The terminal to open; empty when the simulator is not ready, and Problem() says why.
  const std::string& Terminal() const { return terminal_; }
  const std::string& Problem() const { return problem_; }

  // Ends the simulator and judges what it received; fills the transfer's line figures.
  void Finish(const Image& image, Transfer& transfer) {
    process_->Stop();
    if (!transfer.failure.empty()) return;
    const std::optional<LineFigures> figures = ReadFigures();
    if (!figures) {
      transfer.failure = "the simulator wrote no figures (" + statsPath_ + ")";
      return;
    }
    transfer.line = *figures;
    const std::vector<std::uint8_t> saved = ReadBytes(savePath_);
    if (saved != image.bytes) {
      transfer.failure = "the image received differs from the file (" + std::to_string(saved.size()) + " bytes saved)";
    }
  }

 private:
  std::optional<LineFigures> ReadFigures() const {
    std::ifstream in(statsPath_);
    std::map<std::string, std::string> fields;
    for (std::string field; in >> field;) {
      if (const auto at = field.find('='); at != std::string::npos) fields[field.substr(0, at)] = field.substr(at + 1);
    }
    if (!fields.contains("bytes") || !fields.contains("blocks") || !fields.contains("data_ns")) return std::nullopt;
    LineFigures figures;
    try {
      figures.bytes = std::stoull(fields["bytes"]);
      figures.blocks = static_cast<std::uint32_t>(std::stoul(fields["blocks"]));
      figures.seconds = static_cast<double>(std::stoll(fields["data_ns"])) / 1e9;
    } catch (const std::exception&) {
      return std::nullopt;
    }
    return figures;
  }

  std::string savePath_;
  std::string statsPath_;
  std::unique_ptr<Child> process_;
  std::string terminal_;
  std::string problem_;
};

// Takes the bootloader's menu choice "1" and what the receiver says up to its first 'C'.
bool StartReceiver(platform::ISerialPort& port) {
  const std::uint8_t choice = '1';
  port.Write(&choice, 1, kWriteTimeoutPerByteMs + kWriteTimeoutConstantMs);
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    if (port.ReadByte(kReadTimeoutMs) == 'C') return true;
  }
  return false;
}

}  // namespace

Transfer SendWithOurs(const Setup& setup, const Image& image) {
  Transfer transfer;
  Device device(setup, "ours");
  if (device.Terminal().empty()) {
    transfer.failure = device.Problem();
    return transfer;
  }
  platform::PosixSerialBackend backend;
  const platform::OpenResult opened = backend.Open(device.Terminal());
  if (!opened.port) {
    transfer.failure = "cannot open " + device.Terminal() + ": " + opened.reason;
  } else if (!opened.port->Configure(kDeviceLineSettings) || !StartReceiver(*opened.port)) {
    transfer.failure = "the receiver did not ask for the image";
  } else {
    SerialPortLink link([&opened] { return opened.port; });
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = Clock::now();
    const std::uint8_t result = SendYmodemImage(link, image.bytes, image.name);
    const auto end = Clock::now();
    getrusage(RUSAGE_THREAD, &after);
    transfer.senderSeconds = SecondsBetween(start, end);
    transfer.senderCpuSeconds = CpuSecondsOf(after) - CpuSecondsOf(before);
    if (result != kYmodemOk) transfer.failure = "the sender returned " + std::to_string(result);
  }
  if (opened.port) opened.port->Close();
  device.Finish(image, transfer);
  return transfer;
}

Transfer SendWithSz(const Setup& setup, const Image& image) {
  Transfer transfer;
  Device device(setup, "sz");
  const int fd = device.Terminal().empty() ? -1 : peers::OpenRawTerminal(device.Terminal());
  if (fd < 0) {
    transfer.failure = device.Terminal().empty() ? device.Problem() : "cannot open " + device.Terminal();
  } else if (!peers::StartReceiver(fd, kStartTimeout)) {
    transfer.failure = "the receiver did not ask for the image";
  } else {
    Child::Streams streams;
    streams.in = fd;
    streams.out = fd;
    streams.errFile = setup.workDir + "/sz.log";
    streams.workDir = setup.workDir;
    const auto start = Clock::now();
    Child sz(setup.sz, {"--ymodem", "-k", "-q", image.name}, streams);
    const bool started = sz.Started();
    const std::optional<ChildEnd> end = sz.Wait(TransferDeadline(image));
    transfer.senderSeconds = SecondsBetween(start, Clock::now());
    if (!started) {
      transfer.failure = "cannot start " + setup.sz;
    } else if (!end) {
      transfer.failure = "sz did not end";
    } else {
      transfer.senderCpuSeconds = CpuSecondsOf(end->usage);
      if (end->status != 0) transfer.failure = "sz ended with status " + std::to_string(end->status);
    }
  }
  if (fd >= 0) close(fd);
  device.Finish(image, transfer);
  return transfer;
}

}  // namespace bench
