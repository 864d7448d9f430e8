// korvane-cli on remote ports against the real port server: ser2net on 127.0.0.1, its
// serial side the device simulator's pseudo-terminal. The line settings must reach the
// terminal through RFC 2217 (ser2net's own are 9600 8N1), the image must arrive whole
// across the close and reopen around the device's restart, and a server that vanishes,
// refuses the connection or refuses port control ends the run with its exit status.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "Ser2netProcess.h"
#include "SimulatorProcess.h"
#include "TempDir.h"
#include "cli/CliTexts.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::CliProcess;

// ser2net's own line for the device: what the terminal keeps unless a client changes it.
constexpr const char* kServerLine = "9600n81";

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RemotePortTest : public testing::Test {
 protected:
  void SetUp() override {
    if (std::string(KORVANE_SER2NET_PATH).empty()) GTEST_SKIP() << "ser2net is not installed";
    dir = tempDir_.Path();
    received = dir / "received.bin";
  }

  // An image of the given size, named for a version above the simulated device's 1.02.
  fs::path Image(std::size_t size) {
    std::mt19937 random(17);
    std::vector<char> bytes(size);
    for (auto& b : bytes) b = static_cast<char>(random());
    const std::string marker = "Quendralovix";
    std::copy(marker.begin(), marker.end(), bytes.begin() + 3000);
    const fs::path file = dir / "x_Quendralovix_FIRMWARE_V1P05.bin";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  // The simulated device (its trace in device.log) and ser2net in front of its terminal.
  void Serve(const std::string& accepter, std::vector<std::string> deviceOptions) {
    deviceOptions.insert(deviceOptions.end(),
                         {"--save", received.string(), "--c-interval", "250", "--reboot-delay", "500", "--log"});
    device = std::make_unique<fakes::SimulatorProcess>(deviceOptions, (dir / "device.log").string());
    const std::string terminal = device->NextPath();
    ASSERT_FALSE(terminal.empty()) << "the simulator did not start";
    server = std::make_unique<fakes::Ser2netProcess>(dir, accepter, terminal, kServerLine);
    ASSERT_TRUE(server->WaitUntilListening()) << "ser2net did not start:\n" << server->Log();
  }

  std::string Port(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(server->Port());
  }

  // Every line setting the device saw on its terminal while bytes came in.
  std::set<std::string> LinesTheDeviceSaw() const {
    const std::string log = ReadText(dir / "device.log");
    std::set<std::string> lines;
    const std::regex traced("host's line: ([^\n]*)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), traced); it != std::sregex_iterator(); ++it) {
      lines.insert((*it)[1]);
    }
    return lines;
  }

  void ExpectImageReceived(const fs::path& file) const {
    ASSERT_TRUE(fs::exists(received)) << "the device saved no image";
    EXPECT_EQ(ReadText(received), ReadText(file)) << "the image in the device differs from the file";
  }

  fakes::ScopedTempDir tempDir_{"korvane-remote"};
  fs::path dir, received;
  std::unique_ptr<fakes::SimulatorProcess> device;
  std::unique_ptr<fakes::Ser2netProcess> server;
};

struct Served {
  const char* name;
  const char* scheme;
  const char* accepter;  // ser2net's
  const char* line;      // the only line the device may see
};
void PrintTo(const Served& c, std::ostream* os) {
  *os << c.name;
}

class ProgramsTheDeviceBehindSer2net : public RemotePortTest, public testing::WithParamInterface<Served> {};

// The device runs its application: the run closes and reopens the connection around
// its restart into the bootloader, and ser2net, which stays up, reopens the terminal.
TEST_P(ProgramsTheDeviceBehindSer2net, AcrossTheRestartIntoTheBootloader) {
  const Served& c = GetParam();
  Serve(c.accepter, {"--state", "app", "--version", "1.02"});
  const fs::path file = Image(20 * 1024 + 300);
  CliProcess cli({"--port", Port(c.scheme), "--file", file.string()}, dir);

  ASSERT_EQ(cli.Wait(180s), cli::kExitDone) << cli.Out() << cli.Err() << "\nser2net:\n" << server->Log();
  ExpectImageReceived(file);
  EXPECT_EQ(LinesTheDeviceSaw(), std::set<std::string>{c.line}) << "the device's terminal was set otherwise";
  EXPECT_EQ(cli.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, ProgramsTheDeviceBehindSer2net,
                         testing::Values(Served{"Rfc2217SetsTheDevicesLine", "rfc2217", "telnet(rfc2217)",
                                                "230400 8N2"},
                                         Served{"RawTcpKeepsTheServersLine", "socket", "", "9600 8N1"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RemotePortTest, AServerThatVanishesMidTransferEndsTheRunWithTheTransferError) {
  // At line rate 100 KiB take about five seconds: long enough to pull the server away.
  Serve("telnet(rfc2217)", {"--state", "bootloader", "--line-rate"});
  const fs::path file = Image(100 * 1024);
  CliProcess cli({"--port", Port("rfc2217"), "--file", file.string()}, dir);
  ASSERT_TRUE(cli.WaitForOutput(" 10 %  Transferred", 60s)) << "no tenth of the image went through\n"
                                                            << cli.Out() << cli.Err();

  server->Kill();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(cli.Wait(60s), cli::kExitTransferFailed) << cli.Out() << cli.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 30s) << "the run outlived its server by far";
  EXPECT_NE(cli.Err().find("Programming failed!"), std::string::npos) << cli.Err();
  EXPECT_FALSE(fs::exists(received)) << "the device took the image whole";
}

struct PortError {
  const char* name;
  const char* accepter;  // nullptr: no server listens at all
  const char* scheme;
  const char* reason;  // on standard error, for the developer
};
void PrintTo(const PortError& c, std::ostream* os) {
  *os << c.name;
}

class RemotePortError : public RemotePortTest, public testing::WithParamInterface<PortError> {};

TEST_P(RemotePortError, EndsWithThePortErrorAndTheReason) {
  const PortError& c = GetParam();
  std::string port = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(fakes::FreeLoopbackPort());
  if (c.accepter != nullptr) {
    Serve(c.accepter, {"--state", "app", "--version", "1.02"});
    port = Port(c.scheme);
  }
  const fs::path file = Image(20 * 1024);
  CliProcess cli({"--port", port, "--file", file.string()}, dir);

  ASSERT_EQ(cli.Wait(60s), cli::kExitPort) << cli.Out() << cli.Err();
  const std::string err = cli.Err();
  EXPECT_NE(err.find("Error while initializing COM port."), std::string::npos) << err;
  EXPECT_NE(err.find(c.reason), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RemotePortError,
    testing::Values(PortError{"ConnectionRefused", nullptr, "rfc2217", "Connection refused"},
                    PortError{"TelnetWithoutRfc2217", "telnet", "rfc2217", "refuses RFC 2217 port control"},
                    PortError{"RawTcpPortNamedRfc2217", "", "rfc2217", "a raw TCP port is named socket://"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RemotePortTest, AMalformedRemoteNameIsThePortErrorWithoutEchoingIt) {
  const fs::path file = Image(20 * 1024);
  for (const std::string port : {"rfc2217://127.0.0.1:99999", "socket://127.0.0.1", "rfc2217://\x1b[2Jhost:1"}) {
    CliProcess cli({"--port", port, "--file", file.string()}, dir);
    EXPECT_EQ(cli.Wait(10s), cli::kExitPort) << port << ": " << cli.Err();
    EXPECT_NE(cli.Err().find("A remote port is named rfc2217://HOST:PORT"), std::string::npos) << cli.Err();
    EXPECT_EQ(cli.Err().find('\x1b'), std::string::npos) << "the name's control bytes reached the terminal";
  }
}

}  // namespace
