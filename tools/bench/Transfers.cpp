/*
 * Measures one image transfer to a simulated device in three ways: the program's own YMODEM sender
 * on the terminal, sz on the terminal, and the program's sender through ser2net. Each run starts a
 * fresh Device, waits until its receiver asks for the image, times the sending, closes the port
 * and has Device::Finish compare the saved bytes. Problems travel in Transfer::failure: while it
 * is empty the run counts as good, and once it is set Finish only stops the simulator.
 */
#include "Transfers.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "Process.h"
#include "Terminal.h"
#include "firmware/YmodemPort.h"
#include "platform/posix/PosixSerial.h"
#include "remote/RemoteSerialBackend.h"
#include "remote/Rfc2217Port.h"
#include "serial/PortOperations.h"

namespace bench {
namespace {

using peers::Child;
using peers::ChildEnd;
using Clock = peers::Clock;

// The receiver asks with 'C' this often until block 0 comes: sz, started after the
// first 'C' has been taken off the line, waits no longer than this for the next one.
constexpr const char* kCrcRequestIntervalMs = "200";
// Applied separately to the simulator naming its terminal, the receiver's first 'C' and the
// connection to ser2net.
constexpr auto kStartTimeout = std::chrono::seconds(5);
// A transfer at line rate takes (bytes x 11 / 230400) s; anything far beyond is a hang.
constexpr double kLineBytesPerSecond = 230400.0 / 11;
constexpr auto kTransferSlack = std::chrono::seconds(60);

double SecondsOf(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// User and system time together, so the kernel's work on the sender's reads and writes counts as
// well.
double CpuSecondsOf(const rusage& usage) {
  return SecondsOf(usage.ru_utime) + SecondsOf(usage.ru_stime);
}

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// Three times the line-rate time plus the slack: an image of 230400 bytes needs 11 s on the line,
// so it gets 33 + 60 = 93 s. The slack keeps the limit at a minute even for a tiny image.
Clock::time_point TransferDeadline(const Image& image) {
  const auto expected =
      std::chrono::duration<double>(3.0 * static_cast<double>(image.bytes.size()) / kLineBytesPerSecond);
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(expected) + kTransferSlack;
}

// A file that cannot be opened reads as empty, so a missing save shows up in Finish as "0 bytes
// saved".
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The simulated device in its bootloader, at line rate, for one transfer.
class Device {
 public:
  Device(const Setup& setup, const std::string& tag)
      : savePath_(setup.workDir + "/saved-" + tag + ".bin"), statsPath_(setup.workDir + "/figures-" + tag + ".txt") {
    // The names depend only on the tag, so files left by an earlier run in the same directory
    // would otherwise be taken for this run's results.
    std::remove(savePath_.c_str());
    std::remove(statsPath_.c_str());
    Child::Streams streams;
    // The first line the simulator prints is the name of its terminal, read below.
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
      // Reached only when the steps before it succeeded, so a non-empty terminal_ is the sign that
      // the device is ready. No line in time and an empty line both count as a problem.
      terminal_ = process_->NextLine(Clock::now() + kStartTimeout).value_or("");
      if (terminal_.empty()) problem_ = "the simulator named no terminal";
    }
  }

  // The terminal to open; empty when the simulator is not ready, and Problem() says why.
  const std::string& Terminal() const { return terminal_; }
  const std::string& Problem() const { return problem_; }

  // Ends the simulator and judges what it received; fills the transfer's line figures.
  void Finish(const Image& image, Transfer& transfer) {
    // Comes before the early return and before any reading: the simulator is ended after a failed
    // transfer too, and its files are read only once it has been stopped.
    process_->Stop();
    // An earlier failure is kept, because missing figures or a partial image would only be its
    // consequences.
    if (!transfer.failure.empty()) return;
    const std::optional<LineFigures> figures = ReadFigures();
    if (!figures) {
      transfer.failure = "the simulator wrote no figures (" + statsPath_ + ")";
      return;
    }
    transfer.line = *figures;
    const std::vector<std::uint8_t> saved = ReadBytes(savePath_);
    // Length and content must both match, so block padding left at the end of the saved file would
    // count as a difference.
    if (saved != image.bytes) {
      transfer.failure = "the image received differs from the file (" + std::to_string(saved.size()) + " bytes saved)";
    }
  }

 private:
  // Reads name=value words separated by white space: "bytes=2048 blocks=2 data_ns=100000000" gives
  // 2048 bytes, 2 blocks and 0.1 s. Words without '=' are skipped, unknown names are ignored, and
  // a repeated name keeps its last value.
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
      // std::stoull and its relatives throw on text that is no number or is out of range; the
      // caller sees that as missing figures.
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
  port.Write(&choice, 1, WriteTimeoutMs(1));
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    // Whatever comes before the 'C' is dropped, and nothing after it is read here, so later
    // requests are left for the sender.
    if (port.ReadByte(kReadTimeoutMs) == 'C') return true;
  }
  return false;
}

// The program's sender on an open port whose receiver has asked for the image, timed.
void SendTimed(const std::shared_ptr<platform::ISerialPort>& port, const Image& image, Transfer& transfer) {
  // The link's callback refers to the caller's shared pointer, which outlives the link because
  // both are used only within this call.
  SerialPortLink link([&port] { return port; });
  rusage before{};
  rusage after{};
  // Counts the calling thread only, so work done by other threads of this process is left out. The
  // usage readings lie outside the two clock readings and add nothing to the elapsed time.
  getrusage(RUSAGE_THREAD, &before);
  const auto start = Clock::now();
  const std::uint8_t result = SendYmodemImage(link, image.bytes, image.name);
  const auto end = Clock::now();
  getrusage(RUSAGE_THREAD, &after);
  transfer.senderSeconds = SecondsBetween(start, end);
  transfer.senderCpuSeconds = CpuSecondsOf(after) - CpuSecondsOf(before);
  if (result != kYmodemOk) transfer.failure = "the sender returned " + std::to_string(result);
}

}  // namespace

Transfer SendWithOurs(const Setup& setup, const Image& image) {
  Transfer transfer;
  // Declared before the backend and the port, so the simulator is destroyed after them.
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
    SendTimed(opened.port, image, transfer);
  }
  // Also reached when configuring or starting the receiver failed; the port is closed before
  // Finish stops the simulator at the other end.
  if (opened.port) opened.port->Close();
  device.Finish(image, transfer);
  return transfer;
}

Transfer SendWithSz(const Setup& setup, const Image& image) {
  Transfer transfer;
  Device device(setup, "sz");
  // -1 stands for a missing terminal as well as a failed open; the next branch tells them apart by
  // the terminal's name.
  const int fd = device.Terminal().empty() ? -1 : peers::OpenRawTerminal(device.Terminal());
  if (fd < 0) {
    transfer.failure = device.Terminal().empty() ? device.Problem() : "cannot open " + device.Terminal();
  } else if (!peers::StartReceiver(fd, kStartTimeout)) {
    transfer.failure = "the receiver did not ask for the image";
  } else {
    Child::Streams streams;
    // sz speaks the protocol on its standard input and output, so both are the terminal, and its
    // messages must go to a file instead.
    streams.in = fd;
    streams.out = fd;
    streams.errFile = setup.workDir + "/sz.log";
    // sz is given image.name as it stands, so a relative name is looked up here and the image must
    // already lie in this directory.
    streams.workDir = setup.workDir;
    // Started before the process is created, so the elapsed time includes sz's own start-up, which
    // SendTimed has no counterpart for.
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
      // Covers the whole life of the sz process, whereas SendTimed counts one thread during the
      // send alone.
      transfer.senderCpuSeconds = CpuSecondsOf(end->usage);
      if (end->status != 0) transfer.failure = "sz ended with status " + std::to_string(end->status);
    }
  }
  if (fd >= 0) close(fd);
  device.Finish(image, transfer);
  return transfer;
}

}  // namespace bench

namespace bench {
namespace {

// Binds to port 0, which makes the kernel choose a free port, and asks for its number. The probe
// is closed so that ser2net can bind the same port; 0 means that no port was found.
std::uint16_t FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (probe >= 0) close(probe);
  return port;
}

// ser2net in front of the simulator's terminal, for one transfer: RFC 2217 on
// 127.0.0.1 and a free port, the terminal at ser2net's own 9600 8N1 until the client
// sets it, without the delay on the device's bytes, as the README's example
// configures it.
class PortServer {
 public:
  PortServer(const Setup& setup, const std::string& terminal) : port_(FreeLoopbackPort()) {
    const std::string config = setup.workDir + "/ser2net.yaml";
    // The stream is a temporary that closes at the end of this statement, so the configuration is
    // complete on disk before ser2net starts and reads it.
    std::ofstream(config) << "%YAML 1.1\n---\nconnection: &device\n"
                          << "    accepter: telnet(rfc2217),tcp,127.0.0.1," << port_ << "\n"
                          << "    connector: serialdev," << terminal << ",9600n81,local\n"
                          << "    options:\n      kickolduser: true\n"
                          // ser2net holds what the device sends for a few milliseconds in
                          // case more follows: every one-byte ACK would wait that long.
                          << (setup.ser2netCharDelay ? "" : "      chardelay: false\n");
    Child::Streams streams;
    streams.errFile = setup.workDir + "/ser2net.log";
    // With -n ser2net does not detach, so the child held here is the server itself and Stop
    // reaches it.
    process_ = std::make_unique<Child>(
        setup.ser2net, std::vector<std::string>{"-n", "-d", "-c", config, "-P", setup.workDir + "/ser2net.pid"},
        streams);
  }
  ~PortServer() { process_->Stop(); }
  PortServer(const PortServer&) = delete;
  PortServer& operator=(const PortServer&) = delete;

  // Says only that a port was found and the process started; it may not be listening yet, which is
  // why OpenRemotePort retries.
  bool Started() const { return port_ != 0 && process_->Started(); }
  std::uint16_t Port() const { return port_; }

 private:
  std::uint16_t port_;
  std::unique_ptr<Child> process_;
};

// A remote port on the server, negotiated and set to the device's line; the server is
// given until the deadline to come up.
std::shared_ptr<remote::Rfc2217Port> OpenRemotePort(std::uint16_t port, std::string& failure) {
  const auto deadline = Clock::now() + kStartTimeout;
  for (;;) {
    platform::ConnectResult connected = platform::ConnectTcp("127.0.0.1", port, remote::kConnectTimeoutMs);
    if (connected.stream) {
      auto opened = std::make_shared<remote::Rfc2217Port>(std::move(connected.stream));
      // Only the connection is retried. Once it stands, a failed negotiation or line setting ends
      // the call at once with its reason in failure.
      if (!opened->Start(failure)) return nullptr;
      if (const platform::Configured configured = opened->Configure(kDeviceLineSettings); !configured) {
        failure = configured.reason;
        return nullptr;
      }
      return opened;
    }
    // Tested after the attempt, so at least one is made and the message carries the reason of the
    // last one.
    if (Clock::now() >= deadline) {
      failure = "no connection to ser2net: " + connected.reason;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

Transfer SendThroughSer2net(const Setup& setup, const Image& image) {
  Transfer transfer;
  Device device(setup, "remote");
  if (device.Terminal().empty()) {
    transfer.failure = device.Problem();
    return transfer;
  }
  // Needs the terminal's name for its configuration, and being declared after the device it is
  // stopped before the device is destroyed.
  PortServer server(setup, device.Terminal());
  std::shared_ptr<remote::Rfc2217Port> port;
  if (!server.Started()) {
    transfer.failure = "ser2net did not start";
  } else if (port = OpenRemotePort(server.Port(), transfer.failure); !port) {
    // OpenRemotePort has already put its reason into transfer.failure; this sets the context in
    // front of it.
    transfer.failure = "the remote port did not open: " + transfer.failure;
  } else if (!StartReceiver(*port)) {
    transfer.failure = "the receiver did not ask for the image";
  } else {
    // Read after the negotiation and the menu choice, so that the difference covers the send
    // alone: 40 data segments before and 1040 after give 1000.
    const std::optional<TcpCounters> before = CountersOfConnectionTo(server.Port());
    SendTimed(port, image, transfer);
    const std::optional<TcpCounters> after = CountersOfConnectionTo(server.Port());
    // When either reading found no connection, the TCP figures stay unset and the transfer does
    // not fail for it.
    if (before && after) {
      transfer.tcp = TcpCounters{after->dataSegmentsOut - before->dataSegmentsOut,
                                 after->segmentsIn - before->segmentsIn, after->bytesOut - before->bytesOut};
    }
  }
  if (port) port->Close();
  device.Finish(image, transfer);
  return transfer;
}

}  // namespace bench
