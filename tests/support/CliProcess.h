#pragma once
// A running korvane-cli with its output in files (or its standard output into a pipe),
// for tests that run the command line against the device simulator. The English texts
// whatever the machine's locale; killed when the object goes, if it still runs.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class CliProcess {
 public:
  // outputPipe: the write end of a pipe for the standard output instead of the file.
  CliProcess(const std::vector<std::string>& arguments, const std::filesystem::path& dir, int outputPipe = -1)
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
    if (outputPipe >= 0) {
      posix_spawn_file_actions_adddup2(&actions, outputPipe, STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;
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
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Waits until the standard output holds every one of texts.
  bool WaitForOutput(const std::vector<std::string>& texts, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string out = Out();
      if (std::all_of(texts.begin(), texts.end(), [&](const auto& t) { return out.find(t) != std::string::npos; })) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    return WaitForOutput(std::vector<std::string>{text}, timeout);
  }

  void Signal(int signal) const { kill(pid_, signal); }
  void Interrupt() const { Signal(SIGINT); }
  // The process of a station that runs the given port.
  pid_t RunOf(const std::string& port) const {
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    for (pid_t child; children >> child;) {
      std::string arguments = Contents("/proc/" + std::to_string(child) + "/cmdline");
      std::replace(arguments.begin(), arguments.end(), '\0', ' ');
      if (arguments.find(" --port " + port + " ") != std::string::npos) return child;
    }
    return -1;
  }
  std::string Out() const { return Contents(out_); }
  std::string Err() const { return Contents(err_); }

 private:
  static std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
};

}  // namespace fakes
