// korvane-cli against the device simulator on a pseudo-terminal, in real time: both
// device states programmed, each failure ending with its exit status and message, and
// Ctrl-C in the middle of a transfer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "SimulatorProcess.h"
#include "TempDir.h"
#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "cli/Events.h"
#include "platform/posix/PosixSerial.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::CliProcess;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Cli : public testing::Test {
 protected:
  void SetUp() override {
    dir = tempDir_.Path();
    received = dir / "received.bin";
  }
  void TearDown() override { device.reset(); }

  // An image of the given version, with the device's marker inside.
  fs::path Image(const std::string& version, std::size_t size = 20 * 1024 + 300) {
    std::mt19937 random(11);
    std::vector<char> bytes(size);
    for (auto& b : bytes) b = static_cast<char>(random());
    const std::string marker = "Quendralovix";
    std::copy(marker.begin(), marker.end(), bytes.begin() + 3000);
    const fs::path file = dir / ("x_Quendralovix_FIRMWARE_V" + version + ".bin");
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

  // The simulated device; its terminal is the port given to korvane-cli.
  void PowerOn(std::vector<std::string> options) {
    options.insert(options.end(), {"--save", received.string(), "--reboot-delay", "500"});
    StartDevice(std::move(options));
  }

  // The simulated device with just these options (and an answer every 250 ms in its
  // bootloader), its diagnostics in log where one is named.
  void StartDevice(std::vector<std::string> options, const fs::path& log = {}) {
    options.insert(options.end(), {"--c-interval", "250"});
    device = std::make_unique<fakes::SimulatorProcess>(options, log.string());
    terminal = device->NextPath();
    ASSERT_FALSE(terminal.empty()) << "the simulator did not start";
  }

  void ExpectImageReceived(const fs::path& file) const {
    ASSERT_TRUE(fs::exists(received)) << "the device saved no image";
    EXPECT_EQ(ReadText(received), ReadText(file)) << "the image in the device differs from the file";
  }

  // A parameterised test's name holds a slash: the directory is not named after it.
  fakes::ScopedTempDir tempDir_{"korvane-cli"};
  fs::path dir, received;
  std::unique_ptr<fakes::SimulatorProcess> device;
  std::string terminal;
};

struct Programmed {
  const char* name;
  std::vector<std::string> device;
};
void PrintTo(const Programmed& c, std::ostream* os) {
  *os << c.name;
}

class CliProgramsTheDevice : public Cli, public testing::WithParamInterface<Programmed> {};

TEST_P(CliProgramsTheDevice, InEitherState) {
  PowerOn(GetParam().device);
  const fs::path file = Image("1P05");
  CliProcess cli({"--port", terminal, "--file", file.string()}, dir);

  ASSERT_EQ(cli.Wait(120s), cli::kExitDone) << cli.Out() << cli.Err();
  ExpectImageReceived(file);
  const std::string out = cli.Out();
  EXPECT_NE(out.find("Programming running..."), std::string::npos) << out;
  EXPECT_NE(out.find("100 %  Transferred 20,780 / 20,780 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("Firmware programming successfully completed."), std::string::npos) << out;
  EXPECT_EQ(cli.Err(), "");
}

INSTANTIATE_TEST_SUITE_P(States, CliProgramsTheDevice,
                         testing::Values(Programmed{"ApplicationFirmware", {"--state", "app", "--version", "1.02"}},
                                         Programmed{"Bootloader", {"--state", "bootloader"}},
                                         // A glitch ahead of every ACK, the closing block's too.
                                         Programmed{"NoiseAheadOfEveryAck",
                                                    {"--state", "bootloader", "--noise-before-ack"}}),
                         [](const auto& tc) { return std::string(tc.param.name); });

struct Failure {
  const char* name;
  std::vector<std::string> device;  // empty: no device, the port does not exist
  const char* version;              // of the image file
  int exitCode;
  const char* error;  // on standard error
};
void PrintTo(const Failure& c, std::ostream* os) {
  *os << c.name;
}

class CliFailure : public Cli, public testing::WithParamInterface<Failure> {};

TEST_P(CliFailure, EndsWithItsExitStatusAndMessage) {
  const Failure& c = GetParam();
  std::string port = "/dev/korvane-no-such-port";
  if (!c.device.empty()) {
    PowerOn(c.device);
    port = terminal;
  }
  const fs::path file = Image(c.version);
  CliProcess cli({"--port", port, "--file", file.string()}, dir);

  ASSERT_EQ(cli.Wait(120s), c.exitCode) << cli.Out() << cli.Err();
  EXPECT_NE(cli.Err().find(c.error), std::string::npos) << cli.Err();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CliFailure,
    testing::Values(
        Failure{"PortDoesNotExist", {}, "1P05", cli::kExitPort, "Error: Error while initializing COM port."},
        Failure{"DeviceSilent", {"--silent"}, "1P05", cli::kExitDeviceNotFound, "Error: Quendralovix not found!"},
        Failure{"OlderFileRefused",
                {"--state", "app", "--version", "1.06"},
                "1P05",
                cli::kExitFileRefused,
                "This software can not perform a Firmware downgrade."},
        Failure{"MenuNeverAnswers",
                {"--state", "bootloader", "--menu-never"},
                "1P05",
                cli::kExitBootloaderNotStarted,
                "Bootloader can not be started!"},
        Failure{"TransferRefused",
                {"--state", "bootloader", "--nak-block", "3"},
                "1P05",
                cli::kExitTransferFailed,
                "Programming failed!"}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST_F(Cli, WrongUsageEndsWithStatus2) {
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"--port", "COM1"},
      {"--file", "x.bin"},
      {"--bogus"},
      {"--list", "--port", "COM1"},
      {"--list", "--json"},
      {"--port", "ttyUSB0", "--file", "x.bin"},
      {"--port", "/dev/korvane-a", "--port", "/dev/korvane-a", "--file", "x.bin"},
      {"--port", "/dev/ttyUSB0", "--port", "/dev_ttyUSB0", "--file", "x.bin", "--log", "run.log"},
      {"--port", "/dev/korvane-a", "--file", "x.bin", "--log", (dir / "no-such-folder" / "run.log").string()}};
  for (const auto& arguments : wrong) {
    CliProcess cli(arguments, dir);
    EXPECT_EQ(cli.Wait(10s), cli::kExitUsage) << arguments.size() << " arguments: " << cli.Err();
    EXPECT_NE(cli.Err().find("korvane-cli --help"), std::string::npos) << cli.Err();
  }
}

// What stands in the trace's place is looked at before it is opened: a FIFO, whose open
// would wait for a reader with Ctrl-C caught, is refused at once. A port that names
// nothing is refused before a trace is created for it.
TEST_F(Cli, ATraceThatIsNoRegularFileIsRefusedAtOnceAndAWrongPortCreatesNone) {
  const fs::path fifo = dir / "fifo.log";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  CliProcess blocked({"--port", "/dev/korvane-no-such-port", "--file", "x.bin", "--log", fifo.string()}, dir);
  EXPECT_EQ(blocked.Wait(10s), cli::kExitUsage) << blocked.Err();
  EXPECT_NE(blocked.Err().find("fifo.log: it is not a regular file"), std::string::npos) << blocked.Err();

  const fs::path never = dir / "never.log";
  CliProcess wrong({"--port", "ttyUSB0", "--file", "x.bin", "--log", never.string()}, dir);
  EXPECT_EQ(wrong.Wait(10s), cli::kExitUsage) << wrong.Err();
  EXPECT_FALSE(fs::exists(never)) << "a trace was created for a port that names nothing";
}

TEST_F(Cli, HelpListsEveryExitStatus) {
  CliProcess cli({"--help"}, dir);
  ASSERT_EQ(cli.Wait(10s), cli::kExitDone);
  const std::string out = cli.Out();
  for (const int status : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 130}) {
    const std::string padding = status < 10 ? "  " : status < 100 ? " " : "";
    EXPECT_NE(out.find("\n  " + padding + std::to_string(status) + "  "), std::string::npos)
        << "exit status " << status << " is not listed:\n"
        << out;
  }
}

// Ctrl-C ends the program at once with the port closed, and says that the device's
// firmware is now incomplete.
TEST_F(Cli, CtrlCDuringTheTransferEndsAtOnceAndSaysWhatIsLeft) {
  PowerOn({"--state", "bootloader", "--ack-delay", "20"});
  const fs::path file = Image("1P05", 200 * 1024);
  CliProcess cli({"--port", terminal, "--file", file.string()}, dir);
  ASSERT_TRUE(cli.WaitForOutput("Transferred", 30s)) << cli.Out() << cli.Err();

  const auto interrupted = std::chrono::steady_clock::now();
  cli.Interrupt();
  ASSERT_EQ(cli.Wait(5s), cli::kExitInterrupted) << cli.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 2s) << "Ctrl-C did not end the program at once";
  EXPECT_NE(cli.Err().find("Interrupted. The transfer was cut off"), std::string::npos) << cli.Err();
  EXPECT_FALSE(fs::exists(received)) << "the device took the image whole";

  // The port was given up: another program can have it at once.
  platform::PosixSerialBackend system;
  const platform::OpenResult opened = system.Open(terminal);
  EXPECT_EQ(opened.error, platform::OpenError::kNone) << opened.reason;
  if (opened.port) opened.port->Close();
}

// ---- several ports at once

// Several simulated devices, each keeping what it receives in a file of its own.
class Station : public Cli {
 protected:
  struct Device {
    std::unique_ptr<fakes::SimulatorProcess> process;
    std::string port;
    fs::path received;
  };

  // A device with these simulator options; its terminal.
  std::string Add(std::vector<std::string> options) {
    Device added;
    added.received = dir / ("received-" + std::to_string(devices_.size()) + ".bin");
    options.insert(options.end(), {"--save", added.received.string(), "--c-interval", "250", "--reboot-delay", "500"});
    added.process = std::make_unique<fakes::SimulatorProcess>(options);
    added.port = added.process->NextPath();
    EXPECT_FALSE(added.port.empty()) << "a simulator did not start";
    devices_.push_back(std::move(added));
    return devices_.back().port;
  }

  // --port for every device, then the file and the options.
  std::vector<std::string> Arguments(const fs::path& file, const std::vector<std::string>& options = {}) const {
    std::vector<std::string> arguments;
    for (const Device& each : devices_) arguments.insert(arguments.end(), {"--port", each.port});
    arguments.insert(arguments.end(), {"--file", file.string()});
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
  }

  void ExpectReceived(std::size_t index, const fs::path& file) const {
    SCOPED_TRACE("device on " + devices_[index].port);
    ASSERT_TRUE(fs::exists(devices_[index].received)) << "the device saved no image";
    EXPECT_EQ(ReadText(devices_[index].received), ReadText(file)) << "the image in the device differs from the file";
  }

  // The summary's row of a port: from the port's name to the end of its line.
  static std::string SummaryRow(const std::string& out, const std::string& port) {
    const std::size_t table = out.rfind("\nPort ");
    if (table == std::string::npos) return {};
    const std::size_t row = out.find("\n" + port + " ", table + 1);
    if (row == std::string::npos) return {};
    return out.substr(row + 1, out.find('\n', row + 1) - row - 1);
  }

  std::vector<Device> devices_;
};

TEST_F(Station, ProgramsEveryDeviceAtOnceAndTellsTheFailedOneApart) {
  const std::string application = Add({"--state", "app", "--version", "1.02"});
  const std::string bootloader = Add({"--state", "bootloader"});
  const std::string refusing = Add({"--state", "bootloader", "--nak-block", "3"});
  const fs::path file = Image("1P05");
  const fs::path log = dir / "run.log";
  CliProcess cli(Arguments(file, {"--log", log.string()}), dir);

  ASSERT_EQ(cli.Wait(120s), cli::kExitTransferFailed) << cli.Out() << cli.Err();
  ExpectReceived(0, file);
  ExpectReceived(1, file);
  const std::string out = cli.Out();
  EXPECT_NE(out.find(application + ": Programming running..."), std::string::npos) << out;
  EXPECT_NE(SummaryRow(out, application).find("application 1.02  the firmware was written  20,780"), std::string::npos)
      << out;
  EXPECT_NE(SummaryRow(out, bootloader).find("bootloader        the firmware was written  20,780"), std::string::npos)
      << out;
  EXPECT_NE(SummaryRow(out, refusing).find("bootloader        the transfer failed"), std::string::npos) << out;
  EXPECT_NE(cli.Err().find(refusing + ": Error: Programming failed!"), std::string::npos) << cli.Err();

  // One trace a port, with the bytes each way as hex and text and the run's steps.
  const std::string trace = ReadText(cli::LogFileForPort(log.string(), application));
  EXPECT_NE(trace.find(" TX  0d 3f 76 65 72 73 69 6f 6e 0d                    .?version."), std::string::npos)
      << trace.substr(0, 2000);
  EXPECT_NE(trace.find(" RX  51 75 65 6e 64 72 61 6c 6f 76 69 78 20 4b 6f 72  Quendralovix Kor"), std::string::npos)
      << trace.substr(0, 2000);
  EXPECT_NE(trace.find(" --  open " + application + ": opened"), std::string::npos);
  EXPECT_NE(trace.find(" --  switching the device into its bootloader"), std::string::npos);
  EXPECT_NE(trace.find(" --  the bootloader's menu answered"), std::string::npos);
  EXPECT_NE(trace.find(" --  status: Programming completed."), std::string::npos);
  const std::string refused = ReadText(cli::LogFileForPort(log.string(), refusing));
  EXPECT_NE(refused.find(" --  message: Error: Programming failed!"), std::string::npos) << refused.substr(0, 2000);
  EXPECT_EQ(refused.find("Quendralovix Kor"), std::string::npos) << "another port's bytes in this port's trace";
}

// On a terminal each port has one line, drawn again in place as its run goes on.
TEST_F(Station, OnATerminalEachPortHasALineDrawnInPlace) {
  const std::string first = Add({"--state", "bootloader"});
  const std::string second = Add({"--state", "bootloader"});
  const fs::path file = Image("1P05");
  int screenSide = -1;
  int program = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 120;
  ASSERT_EQ(openpty(&screenSide, &program, nullptr, nullptr, &size), 0);
  std::string screen;
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t got; (got = read(screenSide, buffer, sizeof buffer)) > 0;) screen.append(buffer, got);
  });
  std::optional<int> status;
  {
    CliProcess cli(Arguments(file), dir, program);
    close(program);
    status = cli.Wait(120s);
  }
  reader.join();
  close(screenSide);

  ASSERT_EQ(status, cli::kExitDone) << screen;
  EXPECT_NE(screen.find("\x1b[2A\x1b[J"), std::string::npos) << "the two lines are not drawn in place";
  for (const std::string& port : {first, second}) {
    EXPECT_NE(screen.find(port + "  bootloader        ["), std::string::npos) << "no transfer bar for " << port;
    EXPECT_NE(screen.find(port + "  bootloader        the firmware was written  20,780 / 20,780 bytes"),
              std::string::npos)
        << "no final line for " << port;
  }
  EXPECT_NE(screen.find("\nPort "), std::string::npos) << "no summary";
}

// The events as a program reads them: every line one object of schema 1 with its port,
// and for each port the steps in their order.
TEST_F(Station, JsonEventsTellEachPortsRunInOrder) {
  const std::string written = Add({"--state", "bootloader"});
  const std::string refused = Add({"--state", "app", "--version", "1.06"});
  const fs::path file = Image("1P05");
  CliProcess cli(Arguments(file, {"--json"}), dir);
  ASSERT_EQ(cli.Wait(120s), cli::kExitFileRefused) << cli.Out() << cli.Err();

  std::map<std::string, std::vector<std::string>> steps;  // by port, without status, message and progress
  std::map<std::string, cli::FinishedEvent> finished;
  std::istringstream lines(cli.Out());
  for (std::string line; std::getline(lines, line);) {
    const std::optional<cli::Event> event = cli::ReadEventLine(line);
    ASSERT_TRUE(event) << "not an event of schema 1: " << line;
    const std::string& port = event->port;
    const std::string name(cli::EventName(event->body));
    if (name == "status" || name == "message" ||
        (name == "progress" && !steps[port].empty() && steps[port].back() == "progress")) {
      continue;
    }
    std::string step = name;
    if (const auto* identified = std::get_if<cli::IdentifiedEvent>(&event->body))
      step += identified->application ? " application" : " bootloader";
    if (const auto* check = std::get_if<cli::FileEvent>(&event->body))
      step += check->accepted ? " accepted" : " refused";
    if (const auto* end = std::get_if<cli::FinishedEvent>(&event->body)) {
      step += " " + std::to_string(end->exitStatus);
      finished[port] = *end;
    }
    steps[port].push_back(step);
  }
  EXPECT_EQ(steps[written], (std::vector<std::string>{"started", "identified bootloader", "file accepted", "bootloader",
                                                      "progress", "finished 0"}));
  EXPECT_EQ(steps[refused],
            (std::vector<std::string>{"started", "identified application", "file refused", "finished 5"}));
  EXPECT_EQ(finished[written].state, cli::DeviceState::kWritten);
  EXPECT_EQ(finished[written].bytes, 20780u);
  EXPECT_EQ(finished[refused].state, cli::DeviceState::kUnchanged);
  ExpectReceived(0, file);
}

struct StopSignal {
  const char* name;
  int signal;
};
void PrintTo(const StopSignal& c, std::ostream* os) {
  *os << c.name;
}

class StationStop : public Station, public testing::WithParamInterface<StopSignal> {};

// Ctrl-C, SIGTERM or a closed terminal in the middle of two transfers: both end at once,
// and each device's state is told.
TEST_P(StationStop, EndsEveryRunAndSaysWhatEachDeviceIsLeftIn) {
  const std::string first = Add({"--state", "bootloader", "--ack-delay", "20"});
  const std::string second = Add({"--state", "bootloader", "--ack-delay", "20"});
  const fs::path file = Image("1P05", 200 * 1024);
  CliProcess cli(Arguments(file), dir);
  ASSERT_TRUE(cli.WaitForOutput({first + ":   0 %  Transferred", second + ":   0 %  Transferred"}, 60s))
      << cli.Out() << cli.Err();

  const auto stopped = std::chrono::steady_clock::now();
  cli.Signal(GetParam().signal);
  ASSERT_EQ(cli.Wait(10s), cli::kExitInterrupted) << cli.Out() << cli.Err();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s) << "the runs did not end at once";
  for (const Device& each : devices_) {
    EXPECT_NE(cli.Err().find(each.port + ": Interrupted. The transfer was cut off"), std::string::npos) << cli.Err();
    EXPECT_FALSE(fs::exists(each.received)) << each.port << " took the image whole";
    EXPECT_NE(SummaryRow(cli.Out(), each.port).find("interrupted"), std::string::npos) << cli.Out();
    // The port was given up: another program can have it at once.
    platform::PosixSerialBackend system;
    const platform::OpenResult opened = system.Open(each.port);
    EXPECT_EQ(opened.error, platform::OpenError::kNone) << each.port << ": " << opened.reason;
    if (opened.port) opened.port->Close();
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, StationStop,
                         testing::Values(StopSignal{"CtrlC", SIGINT}, StopSignal{"Terminate", SIGTERM},
                                         StopSignal{"TerminalClosed", SIGHUP}),
                         [](const auto& tc) { return std::string(tc.param.name); });

class StationCrash : public Station, public testing::WithParamInterface<bool> {};

// A run that crashes is told apart by how it ended, also in a station that was started
// with SIGCHLD ignored, as a parent may leave it (the system would reap the runs unseen).
TEST_P(StationCrash, ARunThatCrashesLeavesTheOthersToFinish) {
  const std::string crashing = Add({"--state", "bootloader", "--ack-delay", "20"});
  Add({"--state", "bootloader", "--ack-delay", "20"});
  const fs::path file = Image("1P05", 100 * 1024);
  // Ignored at the spawn and inherited by the station; this process's own default comes
  // back at once, long before any of its children ends.
  if (GetParam()) signal(SIGCHLD, SIG_IGN);
  CliProcess cli(Arguments(file), dir);
  signal(SIGCHLD, SIG_DFL);
  ASSERT_TRUE(cli.WaitForOutput(crashing + ":   0 %  Transferred", 60s)) << cli.Out() << cli.Err();
  const pid_t run = cli.RunOf(crashing);
  ASSERT_GT(run, 0) << "no process runs " << crashing;
  kill(run, SIGKILL);

  ASSERT_EQ(cli.Wait(120s), cli::kExitNoResult) << cli.Out() << cli.Err();
  ExpectReceived(1, file);
  EXPECT_NE(SummaryRow(cli.Out(), crashing).find("no result (crashed or hung)"), std::string::npos) << cli.Out();
  EXPECT_NE(cli.Err().find(crashing + ": The run on this port ended without a result: signal 9"), std::string::npos)
      << cli.Err();
}

INSTANTIATE_TEST_SUITE_P(Sigchld, StationCrash, testing::Bool(), [](const auto& tc) {
  return tc.param ? std::string("InheritedIgnored") : std::string("Default");
});

class ClosedOutput : public Station, public testing::WithParamInterface<int> {};

// korvane-cli ... | head: the reader goes after the first line, the devices are
// programmed all the same and the status says so.
TEST_P(ClosedOutput, NeitherKillsNorStallsTheRun) {
  for (int i = 0; i < GetParam(); ++i) Add({"--state", "bootloader"});
  const fs::path file = Image("1P05");
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  CliProcess cli(Arguments(file), dir, output[1]);
  close(output[1]);
  char first = 0;
  ASSERT_EQ(read(output[0], &first, 1), 1) << "nothing was printed";
  close(output[0]);

  ASSERT_EQ(cli.Wait(120s), cli::kExitDone) << cli.Err();
  for (std::size_t i = 0; i < devices_.size(); ++i) ExpectReceived(i, file);
}

INSTANTIATE_TEST_SUITE_P(Ports, ClosedOutput, testing::Values(1, 2), [](const auto& tc) {
  return tc.param == 1 ? std::string("OnePort") : std::string("TwoPorts");
});

// ---- the production line: --check, --verify, --watch, --journal

// The records of a journal in JSON lines, each read as an object; a line that is no
// whole record fails the test.
std::vector<nlohmann::json> JournalRecords(const fs::path& journal) {
  std::vector<nlohmann::json> records;
  std::istringstream lines(ReadText(journal));
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(record.is_object() && record.size() == 18) << "a torn record: " << line;
    records.push_back(record);
  }
  return records;
}

// Waits until done() holds, for up to timeout; whether it does.
template <class Done>
bool WaitFor(const Done& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

// How many lines of the text hold the piece.
std::size_t LinesWith(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.find(piece) != std::string::npos ? 1 : 0;
  return count;
}

struct Check {
  const char* name;
  std::vector<std::string> device;
  int exitCode;
  std::vector<std::string> said;  // on standard output or standard error
};
void PrintTo(const Check& c, std::ostream* os) {
  *os << c.name;
}

class CliCheck : public Cli, public testing::WithParamInterface<Check> {};

// --check identifies the device and checks the file, then stops: the device hears
// nothing but the version question, and the verdict and its record say what a run would
// have done.
TEST_P(CliCheck, GivesTheVerdictAndLeavesTheDeviceAsItWas) {
  const Check& c = GetParam();
  const fs::path deviceLog = dir / "device.log";
  std::vector<std::string> options = c.device;
  options.push_back("--log");
  StartDevice(options, deviceLog);
  const fs::path journal = dir / "line.jsonl";
  CliProcess cli({"--port", terminal, "--file", Image("1P05").string(), "--check", "--journal", journal.string()}, dir);

  ASSERT_EQ(cli.Wait(60s), c.exitCode) << cli.Out() << cli.Err();
  for (const std::string& text : c.said)
    EXPECT_NE((cli.Out() + cli.Err()).find(text), std::string::npos) << cli.Out() << cli.Err();
  device->Stop();
  const std::string heard = ReadText(deviceLog);
  EXPECT_EQ(LinesWith(heard, ": command \""), LinesWith(heard, ": command \"?version\"")) << heard;
  EXPECT_EQ(heard.find("restarting"), std::string::npos) << heard;
  const std::vector<nlohmann::json> records = JournalRecords(journal);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["exit_status"], c.exitCode);
  if (c.exitCode == cli::kExitDone) {
    EXPECT_EQ(records[0]["outcome"], "checked");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, CliCheck,
    testing::Values(Check{"WouldBeProgrammed",
                          {"--state", "app", "--version", "1.02"},
                          cli::kExitDone,
                          {"Device: application 1.02\n", "x_Quendralovix_FIRMWARE_V1P05.bin, version 1.05\n",
                           "Verdict: it would be programmed."}},
                    Check{"DowngradeRefused",
                          {"--state", "app", "--version", "1.06"},
                          cli::kExitFileRefused,
                          {"Verdict: it would not be programmed:"}},
                    Check{
                        "Bootloader", {"--state", "bootloader"}, cli::kExitDone, {"Verdict: it would be programmed."}},
                    Check{"NoDevice", {"--silent"}, cli::kExitDeviceNotFound, {"Quendralovix not found!"}}),
    [](const auto& tc) { return std::string(tc.param.name); });

// --verify: the device restarted after the upload answers with the image's version, or
// it keeps its old one and the command ends with status 9.
TEST_F(Cli, VerifyPassesWithTheNewVersionAndGives9ForAUnitThatKeepsItsOldOne) {
  for (const bool keeps : {false, true}) {
    SCOPED_TRACE(keeps ? "keeps its version" : "runs the new one");
    std::vector<std::string> options = {"--state", "bootloader", "--version", "1.02"};
    if (keeps) options.push_back("--keep-version");
    PowerOn(options);
    const fs::path file = Image("1P05");
    CliProcess cli({"--port", terminal, "--file", file.string(), "--verify", "--verify-wait", "10"}, dir);

    ASSERT_EQ(cli.Wait(90s), keeps ? cli::kExitNotRunning : cli::kExitDone) << cli.Out() << cli.Err();
    ExpectImageReceived(file);
    const std::string said = cli.Out() + cli.Err();
    EXPECT_NE(said.find("Restart the device by removing its power supply."), std::string::npos) << said;
    EXPECT_NE(said.find(keeps ? "The firmware was written, but the device does not run it: its application answers "
                                "with version 1.02."
                              : "The device runs the new firmware, version 1.05."),
              std::string::npos)
        << said;
    device.reset();
    fs::remove(received);
  }
}

// Three units in turn on one slot: the first programmed and verified, the second
// already current, the third refused (an older image). Each is attempted once and
// recorded; the status is that of the unit that failed. The line stays empty longer
// than the slot takes to see a unit leave (two silent askings, at most about 9 s), as on
// a real line: a unit put on sooner is taken for the one before. A unit that is not
// restarted stays longer than the program's quiet waits at the end of an upload.
TEST_F(Cli, WatchProgramsEachUnitOnceAndRecordsEveryOne) {
  const fs::path deviceLog = dir / "device.log";
  StartDevice({"--state", "bootloader", "--version", "1.02", "--next-unit", "app:1.05", "--next-unit", "app:1.06",
               "--leave-after", "5000", "--stay", "18000", "--absent", "12000", "--save", received.string()},
              deviceLog);
  const fs::path file = Image("1P05");
  const fs::path journal = dir / "line.jsonl";
  CliProcess cli({"--port", terminal, "--file", file.string(), "--watch", "--journal", journal.string()}, dir);

  WaitFor([&] { return JournalRecords(journal).size() >= 3; }, 150s);
  cli.Interrupt();
  ASSERT_EQ(cli.Wait(10s), cli::kExitFileRefused) << cli.Out() << cli.Err();
  ExpectImageReceived(file);

  const std::vector<nlohmann::json> records = JournalRecords(journal);
  ASSERT_EQ(records.size(), 3u) << cli.Out() << cli.Err();
  const std::vector<std::string> outcomes = {records[0]["outcome"], records[1]["outcome"], records[2]["outcome"]};
  EXPECT_EQ(outcomes, (std::vector<std::string>{"verified", "already-current", "file-refused"}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i]["unit"], i + 1);
    EXPECT_EQ(records[i]["slot"], 1);
  }
  EXPECT_EQ(records[0]["state_before"], "bootloader");
  EXPECT_EQ(records[0]["version_after"], 1.05);
  EXPECT_EQ(records[1]["version_before"], 1.05);
  EXPECT_EQ(LinesWith(ReadText(deviceLog), "devsim: received "), 1u) << "a unit was programmed twice";
  EXPECT_NE(cli.Out().find("\n" + terminal + "      3         1       1                1\n"), std::string::npos)
      << cli.Out();
}

// A record that cannot be written (its folder gone) stops the slot before the next unit
// is programmed; a journal that cannot be appended to is refused before anything is sent.
TEST_F(Cli, AJournalThatCannotBeWrittenStopsTheNextUnit) {
  const fs::path missing = dir / "no-such-folder" / "line.csv";
  CliProcess refused({"--port", "/dev/korvane-no-such-port", "--file", Image("1P05").string(), "--watch", "--journal",
                      missing.string()},
                     dir);
  EXPECT_EQ(refused.Wait(10s), cli::kExitJournal) << refused.Err();
  EXPECT_NE(refused.Err().find("The journal cannot be written:"), std::string::npos) << refused.Err();

  const fs::path deviceLog = dir / "device.log";
  StartDevice({"--state", "bootloader", "--next-unit", "bootloader:1.02", "--leave-after", "5000", "--absent", "9000"},
              deviceLog);
  const fs::path folder = dir / "records";
  fs::create_directory(folder);
  CliProcess cli(
      {"--port", terminal, "--file", Image("1P05").string(), "--watch", "--journal", (folder / "line.csv").string()},
      dir);
  WaitFor([&] { return ReadText(deviceLog).find("devsim: received ") != std::string::npos; }, 60s);
  fs::remove_all(folder);

  ASSERT_EQ(cli.Wait(90s), cli::kExitJournal) << cli.Out() << cli.Err();
  EXPECT_NE(cli.Err().find(terminal + ": The journal cannot be written:"), std::string::npos) << cli.Err();
  EXPECT_EQ(LinesWith(ReadText(deviceLog), "devsim: received "), 1u) << "the next unit was programmed";
}

// Several slots in a station, each a process of its own appending to one journal: every
// unit recorded whole, each by its slot.
TEST_F(Station, WatchRunsASlotPerPortAndTheirRecordsNeverTear) {
  for (int i = 0; i < 3; ++i) Add({"--state", "bootloader", "--leave-after", "60000"});
  const fs::path file = Image("1P05");
  const fs::path journal = dir / "line.jsonl";
  CliProcess cli(Arguments(file, {"--watch", "--journal", journal.string()}), dir);

  WaitFor([&] { return JournalRecords(journal).size() >= devices_.size(); }, 90s);
  cli.Interrupt();
  ASSERT_EQ(cli.Wait(10s), cli::kExitDone) << cli.Out() << cli.Err();

  std::vector<int> slots;
  for (const nlohmann::json& record : JournalRecords(journal)) {
    EXPECT_EQ(record["outcome"], "verified");
    slots.push_back(record["slot"]);
  }
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(slots, (std::vector<int>{1, 2, 3}));
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    ExpectReceived(i, file);
    EXPECT_NE(SummaryRow(cli.Out(), devices_[i].port).find("1         1       0                0"), std::string::npos)
        << cli.Out();
  }
}

}  // namespace
