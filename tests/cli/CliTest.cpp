// korvane-cli against the device simulator on a pseudo-terminal, in real time: both
// device states programmed, each failure ending with its exit status and message, and
// Ctrl-C in the middle of a transfer.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SimulatorProcess.h"
#include "TempDir.h"
#include "cli/CliTexts.h"
#include "platform/posix/PosixSerial.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// korvane-cli with its output in files; the English texts whatever the machine's locale.
class CliProcess {
 public:
  CliProcess(const std::vector<std::string>& arguments, const fs::path& dir)
      : out_(dir / "cli.out"), err_(dir / "cli.err") {
    std::vector<std::string> all{KORVANE_CLI_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables{"LANG=C", "LC_ALL=C"};
    std::vector<char*> env;
    for (auto& v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~CliProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, waiting up to timeout; nothing when it is still running (or died by a signal).
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Waits until the standard output holds text.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Out().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  void Interrupt() const { kill(pid_, SIGINT); }
  std::string Out() const { return ReadText(out_); }
  std::string Err() const { return ReadText(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
};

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
    options.insert(options.end(), {"--save", received.string(), "--c-interval", "250", "--reboot-delay", "500"});
    device = std::make_unique<fakes::SimulatorProcess>(options);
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
      {},          {"--port", "COM1"},           {"--file", "x.bin"},
      {"--bogus"}, {"--list", "--port", "COM1"}, {"--port", "ttyUSB0", "--file", "x.bin"}};
  for (const auto& arguments : wrong) {
    CliProcess cli(arguments, dir);
    EXPECT_EQ(cli.Wait(10s), cli::kExitUsage) << arguments.size() << " arguments: " << cli.Err();
    EXPECT_NE(cli.Err().find("korvane-cli --help"), std::string::npos) << cli.Err();
  }
}

TEST_F(Cli, HelpListsEveryExitStatus) {
  CliProcess cli({"--help"}, dir);
  ASSERT_EQ(cli.Wait(10s), cli::kExitDone);
  const std::string out = cli.Out();
  for (const int status : {0, 1, 2, 3, 4, 5, 6, 7, 130}) {
    EXPECT_NE(out.find("\n  " + std::string(status < 10 ? "  " : "") + std::to_string(status) + "  "),
              std::string::npos)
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

}  // namespace
