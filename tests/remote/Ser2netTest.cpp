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
  // A simulated device (its trace in device-N.log) and ser2net in front of its terminal.
  struct Served {
    std::unique_ptr<fakes::SimulatorProcess> device;
    std::unique_ptr<fakes::Ser2netProcess> server;
    fs::path received;
    fs::path log;
  };

  void SetUp() override {
    if (std::string(KORVANE_SER2NET_PATH).empty()) GTEST_SKIP() << "ser2net is not installed";
    dir = tempDir_.Path();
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

  // One more device behind its own ser2net; the name of its remote port.
  std::string Serve(const std::string& accepter, const std::string& scheme, std::vector<std::string> deviceOptions) {
    Served added;
    const std::string n = std::to_string(served.size());
    added.received = dir / ("received-" + n + ".bin");
    added.log = dir / ("device-" + n + ".log");
    deviceOptions.insert(deviceOptions.end(),
                         {"--save", added.received.string(), "--c-interval", "250", "--reboot-delay", "500", "--log"});
    added.device = std::make_unique<fakes::SimulatorProcess>(deviceOptions, added.log.string());
    const std::string terminal = added.device->NextPath();
    EXPECT_FALSE(terminal.empty()) << "the simulator did not start";
    added.server = std::make_unique<fakes::Ser2netProcess>(dir, accepter, terminal, kServerLine);
    EXPECT_TRUE(added.server->WaitUntilListening()) << "ser2net did not start:\n" << added.server->Log();
    served.push_back(std::move(added));
    return scheme + "://127.0.0.1:" + std::to_string(served.back().server->Port());
  }

  // Every line setting a device saw on its terminal while bytes came in.
  std::set<std::string> LinesTheDeviceSaw(std::size_t index = 0) const {
    const std::string log = ReadText(served[index].log);
    std::set<std::string> lines;
    const std::regex traced("host's line: ([^\n]*)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), traced); it != std::sregex_iterator(); ++it) {
      lines.insert((*it)[1]);
    }
    return lines;
  }

  void ExpectImageReceived(const fs::path& file, std::size_t index = 0) const {
    ASSERT_TRUE(fs::exists(served[index].received)) << "the device saved no image";
    EXPECT_EQ(ReadText(served[index].received), ReadText(file)) << "the image in the device differs from the file";
  }

  fakes::ScopedTempDir tempDir_{"korvane-remote"};
  fs::path dir;
  std::vector<Served> served;
};

struct Server {
  const char* name;
  const char* scheme;
  const char* accepter;  // ser2net's
  const char* line;      // the only line the device may see
};
void PrintTo(const Server& c, std::ostream* os) {
  *os << c.name;
}

class ProgramsTheDeviceBehindSer2net : public RemotePortTest, public testing::WithParamInterface<Server> {};

// The device runs its application: the run closes and reopens the connection around
// its restart into the bootloader, and ser2net, which stays up, reopens the terminal.
TEST_P(ProgramsTheDeviceBehindSer2net, AcrossTheRestartIntoTheBootloader) {
  const Server& c = GetParam();
  const std::string port = Serve(c.accepter, c.scheme, {"--state", "app", "--version", "1.02"});
  const fs::path file = Image(20 * 1024 + 300);
  CliProcess cli({"--port", port, "--file", file.string()}, dir);

  ASSERT_EQ(cli.Wait(180s), cli::kExitDone) << cli.Out() << cli.Err() << "\nser2net:\n" << served[0].server->Log();
  ExpectImageReceived(file);
  EXPECT_EQ(LinesTheDeviceSaw(), std::set<std::string>{c.line}) << "the device's terminal was set otherwise";
  EXPECT_EQ(cli.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, ProgramsTheDeviceBehindSer2net,
                         testing::Values(Server{"Rfc2217SetsTheDevicesLine", "rfc2217", "telnet(rfc2217)",
                                                "230400 8N2"},
                                         Server{"RawTcpKeepsTheServersLine", "socket", "", "9600 8N1"}),
                         [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(RemotePortTest, AServerThatVanishesMidTransferEndsTheRunWithTheTransferError) {
  // At line rate 100 KiB take about five seconds: long enough to pull the server away.
  const std::string port = Serve("telnet(rfc2217)", "rfc2217", {"--state", "bootloader", "--line-rate"});
  const fs::path file = Image(100 * 1024);
  CliProcess cli({"--port", port, "--file", file.string()}, dir);
  ASSERT_TRUE(cli.WaitForOutput(" 10 %  Transferred", 60s)) << "no tenth of the image went through\n"
                                                            << cli.Out() << cli.Err();

  served[0].server->Kill();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_EQ(cli.Wait(60s), cli::kExitTransferFailed) << cli.Out() << cli.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 30s) << "the run outlived its server by far";
  EXPECT_NE(cli.Err().find("Programming failed!"), std::string::npos) << cli.Err();
  EXPECT_FALSE(fs::exists(served[0].received)) << "the device took the image whole";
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
  const std::string port = c.accepter == nullptr
                               ? std::string(c.scheme) + "://127.0.0.1:" + std::to_string(fakes::FreeLoopbackPort())
                               : Serve(c.accepter, c.scheme, {"--state", "app", "--version", "1.02"});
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

// Station mode hands each --port to a run of its own, remote ones included.
TEST_F(RemotePortTest, AStationProgramsDevicesBehindSeveralServersAtOnce) {
  const std::string rfc2217 = Serve("telnet(rfc2217)", "rfc2217", {"--state", "app", "--version", "1.02"});
  const std::string raw = Serve("", "socket", {"--state", "bootloader"});
  const fs::path file = Image(20 * 1024 + 300);
  CliProcess cli({"--port", rfc2217, "--port", raw, "--file", file.string()}, dir);

  ASSERT_EQ(cli.Wait(180s), cli::kExitDone) << cli.Out() << cli.Err();
  ExpectImageReceived(file, 0);
  ExpectImageReceived(file, 1);
  EXPECT_EQ(LinesTheDeviceSaw(0), std::set<std::string>{"230400 8N2"});
  EXPECT_EQ(LinesTheDeviceSaw(1), std::set<std::string>{"9600 8N1"});
}

}  // namespace
