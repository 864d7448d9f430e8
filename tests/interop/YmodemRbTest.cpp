// The YMODEM sender against an independent receiver: lrzsz's rb behind a socat
// pseudo-terminal pair, the program's port opened on the near end as it would open a
// USB adapter. Real time throughout.
//
// rb talks to the far end of the pair through a second socat, over a socket: on a
// terminal, rb flushes its output when it exits, and with it, often, its
// acknowledgement of the closing block 0, which the sender must see to succeed. Over
// the socket nothing is flushed, so each case can judge the sender's result as well as
// the file rb wrote. rb refuses to overwrite a file, so each case gets a fresh
// directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Rig.h"
#include "TempDir.h"
#include "firmware/YmodemPort.h"
#include "resource.h"
#include "serial/PortNumbering.h"
#include "serial/PortOperations.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

std::optional<fs::path> FindProgram(const std::vector<std::string>& names) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::vector<fs::path> searched;
  for (std::string dir; std::getline(dirs, dir, ':');) searched.emplace_back(dir);
  for (const std::string& name : names) {
    for (const fs::path& dir : searched) {
      const fs::path candidate = dir / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::nullopt;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A child process with its standard streams redirected; killed if still running at the end.
class Child {
 public:
  Child(const fs::path& program, std::vector<std::string> args, const fs::path& workDir, const fs::path& stdio,
        const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    if (!stdio.empty()) {
      posix_spawn_file_actions_addopen(&actions, 0, stdio.c_str(), O_RDWR | O_NOCTTY, 0);
      posix_spawn_file_actions_adddup2(&actions, 0, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    args.insert(args.begin(), program.filename().string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return pid_ > 0; }

  // True once the child has ended within timeout.
  bool WaitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited_) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        exited_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  void Terminate() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      if (!WaitExit(2s)) {
        ::kill(pid_, SIGKILL);
        WaitExit(2s);
      }
    }
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

struct RbCase {
  const char* what;
  std::string name;  // as sent in block 0
  std::size_t size;
  std::size_t fillTail;  // this many last image bytes are 1A
};

void PrintTo(const RbCase& c, std::ostream* os) {
  *os << c.what;
}

// The data block that carries image byte offset: 1024-byte blocks while they fill up,
// then 128-byte blocks.
std::size_t BlockOf(std::size_t offset, std::size_t size) {
  const std::size_t large = size / 1024;
  return offset < large * 1024 ? offset / 1024 + 1 : large + (offset - large * 1024) / 128 + 1;
}

Bytes Image(const RbCase& c) {
  Bytes image(c.size);
  for (std::size_t i = 0; i < c.size; ++i) image[i] = static_cast<std::uint8_t>((i * 13 + i / 256 + 5) & 0xFF);
  for (std::size_t i = c.size - std::min(c.fillTail, c.size); i < c.size; ++i) image[i] = 0x1A;
  return image;
}

class RbReceivesTheImage : public ::testing::TestWithParam<RbCase> {
 protected:
  void SetUp() override {
    rb_ = FindProgram({"rb", "lrb"});
    socat_ = FindProgram({"socat"});
    if (!rb_) GTEST_SKIP() << "lrzsz's rb (or lrb) is not installed: apt-get install lrzsz";
    if (!socat_) GTEST_SKIP() << "socat is not installed: apt-get install socat";

    ours_ = line_.Path() / "ours";
    peer_ = line_.Path() / "peer";
    link_.emplace(*socat_,
                  std::vector<std::string>{"-d", "-d", "pty,raw,echo=0,link=" + ours_.string(),
                                           "pty,raw,echo=0,link=" + peer_.string()},
                  line_.Path(), fs::path(), line_.Path() / "socat.log");
    ASSERT_TRUE(link_->Started()) << "socat did not start";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!(fs::exists(ours_) && fs::exists(peer_)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(fs::exists(ours_) && fs::exists(peer_)) << "socat made no pseudo-terminals:\n"
                                                        << ReadText(line_.Path() / "socat.log");

    g_nComPort = PortNumbers().NumberFor({ours_.string(), "", ""});
    ASSERT_EQ(OpenComPort(windowRig_.dlg, 0), 1) << "cannot open " << ours_;
  }

  void TearDown() override {
    fakes::ProgramReset::ResetProgram();
    if (link_) link_->Terminate();
  }

  fakes::ScopedTempDir line_{"korvane-rb"};
  fs::path ours_, peer_;
  std::optional<fs::path> rb_, socat_;
  std::optional<Child> link_;
  fakes::ProgramReset reset_;
  fakes::WindowRig windowRig_;
  // The program's shared port, which another thread may close.
  SerialPortLink port_{[] { return g_hComPort.Get(); }};
};

// The program's link to rb, but for the wait for an answer to the final EOT, which
// ends at once: rb leaves once it has acknowledged the closing block 0, and nothing
// would answer within the wait's 10 s.
class LinkToRb final : public IYmodemLink {
 public:
  void Write(std::span<const std::uint8_t> frame) override {
    finalEotSent_ = closingBlockSent_ && frame.size() == 1;
    closingBlockSent_ = closingBlockSent_ || IsClosingBlock(frame);
    port_.Write(frame);
  }
  std::optional<std::uint8_t> Read(std::uint32_t timeoutMs) override {
    return finalEotSent_ ? std::nullopt : port_.Read(timeoutMs);
  }
  void Pause(std::uint32_t ms) override { port_.Pause(ms); }
  void DiscardInput() override { port_.DiscardInput(); }
  std::uint64_t NowMs() override { return port_.NowMs(); }

 private:
  // Block 0 with an empty name.
  static bool IsClosingBlock(std::span<const std::uint8_t> frame) {
    return frame.size() == 133 && frame[0] == kSoh && frame[1] == 0 && frame[3] == 0;
  }

  SerialPortLink port_{[] { return g_hComPort.Get(); }};
  bool closingBlockSent_ = false;
  bool finalEotSent_ = false;
};

TEST_P(RbReceivesTheImage, ByteForByteUnderItsName) {
  const RbCase& c = GetParam();
  Bytes image = Image(c);
  const fakes::ScopedTempDir received("korvane-rb");
  const fs::path rbLog = line_.Path() / "rb.log";
  // socat's EXEC talks to rb over a socket pair; rb's log goes to socat's standard error.
  Child rb(*socat_, {"FILE:" + peer_.string() + ",raw,echo=0", "EXEC:" + rb_->string() + " --ymodem -vv"},
           received.Path(), fs::path(), rbLog);
  ASSERT_TRUE(rb.Started()) << "socat with rb did not start";

  // The upload starts the sender once the receiver has asked for block 0.
  std::uint8_t request = 0;
  bool asked = false;
  for (int i = 0; i < 8 && !asked; ++i) asked = ReadReplyByte(port_, &request, 1) == 0 && request == 'C';
  ASSERT_TRUE(asked) << "rb never asked for block 0:\n" << ReadText(rbLog);

  LinkToRb link;
  auto sender = std::async(std::launch::async, [&] { return SendYmodemImage(link, image, c.name); });
  // A sender that does not end is stopped by closing its port, as the window does.
  const bool senderEnded = sender.wait_for(120s) == std::future_status::ready;
  if (!senderEnded) CloseComPort();
  const std::uint8_t result = sender.get();
  const bool rbEnded = rb.WaitExit(5s);
  ASSERT_TRUE(senderEnded) << "the sender did not end\nrb:\n" << ReadText(rbLog);
  EXPECT_EQ(result, kYmodemOk) << "the sender's result\nrb:\n" << ReadText(rbLog);
  ASSERT_TRUE(rbEnded) << "rb did not finish:\n" << ReadText(rbLog);

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(received.Path())) files.push_back(entry.path().filename());
  ASSERT_EQ(files.size(), 1u) << "rb should have written exactly one file; sender result " << int{result} << "\nrb:\n"
                              << ReadText(rbLog);
  EXPECT_EQ(files.front().string(), c.name) << "name rb gave the file";
  const Bytes got = ReadBytes(received.Path() / files.front());
  ASSERT_EQ(got.size(), image.size()) << "length of the file rb wrote\nrb:\n" << ReadText(rbLog);
  for (std::size_t i = 0; i < image.size(); ++i) {
    ASSERT_EQ(got[i], image[i]) << "image byte " << i << " (data block " << BlockOf(i, c.size) << ")";
  }
}

// An empty image goes as block 0 with size "0" and no data block. rb takes a header
// size of 0 as "length unknown" and would keep the 1A fill of any block it got, but
// no block comes, so the file it writes is empty.
INSTANTIATE_TEST_SUITE_P(Sizes, RbReceivesTheImage,
                         ::testing::Values(RbCase{"empty", "x_Quendralovix_FIRMWARE_V1P05.bin", 0, 0},
                                           RbCase{"one_byte", "x_Quendralovix_FIRMWARE_V1P05.bin", 1, 0},
                                           RbCase{"one_small_block", "image.bin", 128, 0},
                                           RbCase{"one_large_block", "image.bin", 1024, 0},
                                           RbCase{"large_block_and_one_byte", "image.bin", 1025, 0},
                                           RbCase{"block_number_wraps", "image.bin", 300 * 1024 + 300, 0},
                                           RbCase{"last_bytes_are_1A", "image.bin", 1500, 40},
                                           RbCase{"only_byte_is_1A", "image.bin", 1, 1}),
                         [](const ::testing::TestParamInfo<RbCase>& row) { return std::string(row.param.what); });

}  // namespace
