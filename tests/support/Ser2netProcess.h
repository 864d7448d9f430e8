#pragma once
// A running ser2net, the serial port server, for tests of remote ports: one connection
// on 127.0.0.1 and a free TCP port, its serial side a device (the simulator's
// pseudo-terminal), configured by a YAML file the object writes. Stopped with SIGTERM
// when the object goes; Kill() ends it as a crash would.

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

extern char** environ;

namespace fakes {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
inline std::uint16_t FreeLoopbackPort() {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free TCP port on 127.0.0.1");
  }
  close(probe);
  return ntohs(address.sin_port);
}

// True while a socket listens on 127.0.0.1:port (from the kernel's table: a test
// connection would open the server's device).
inline bool IsListening(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    if (local == wanted && state == "0A") return true;
  }
  return false;
}

class Ser2netProcess {
 public:
  // accepter: "telnet(rfc2217)" for an RFC 2217 port, "telnet" for plain Telnet, "" for
  // a raw TCP port; device: the serial side; line: ser2net's own settings for it
  // ("9600n81"), which only an RFC 2217 client can change.
  // Its files in dir are named after its TCP port (ser2net-PORT.yaml, .log, .pid).
  Ser2netProcess(const std::filesystem::path& dir, const std::string& accepter, const std::string& device,
                 const std::string& line)
      : port_(FreeLoopbackPort()), log_(dir / ("ser2net-" + std::to_string(port_) + ".log")) {
    const std::filesystem::path config = dir / ("ser2net-" + std::to_string(port_) + ".yaml");
    std::ofstream(config) << "%YAML 1.1\n---\n"
                          << "connection: &device\n"
                          << "    accepter: " << (accepter.empty() ? "" : accepter + ",") << "tcp,127.0.0.1," << port_
                          << "\n"
                          << "    connector: serialdev," << device << "," << line << ",local\n"
                          << "    options:\n"
                          << "      kickolduser: true\n";
    std::string program = KORVANE_SER2NET_PATH;
    std::string noDaemon = "-n", debug = "-d", configFlag = "-c", configPath = config.string();
    // A pid file of its own: the default one belongs to the system's ser2net.
    std::string pidFlag = "-P", pidPath = (dir / ("ser2net-" + std::to_string(port_) + ".pid")).string();
    char* argv[] = {program.data(),    noDaemon.data(), debug.data(),   configFlag.data(),
                    configPath.data(), pidFlag.data(),  pidPath.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Ser2netProcess(const Ser2netProcess&) = delete;
  Ser2netProcess& operator=(const Ser2netProcess&) = delete;
  ~Ser2netProcess() { End(SIGTERM); }

  // Waits until the server takes connections; false when it never did (see Log()).
  bool WaitUntilListening(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (IsListening(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::uint16_t Port() const { return port_; }
  // What ser2net said, for a failure message.
  std::string Log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The server vanishes as in a crash: the kernel closes its connections.
  void Kill() { End(SIGKILL); }

 private:
  void End(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::uint16_t port_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

}  // namespace fakes
