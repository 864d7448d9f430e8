// korvane-noise-relay: a noisy line between the program and a device's terminal, for
// trying the programmer by hand against damaged traffic.
//
//   korvane-devsim --state bootloader            # prints /dev/pts/5
//   korvane-noise-relay --device /dev/pts/5 --seed 7 --bytes-per-fault 1024
//
// The relay prints the terminal the program should open and carries the bytes until
// SIGTERM or SIGINT; then it lists the faults it made on stderr.

#include <getopt.h>
#include <signal.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "NoiseRelay.h"

namespace {

// A type that a signal handler may write while the main thread reads it; volatile makes the wait
// loop load it afresh each time.
volatile std::sig_atomic_t g_stop = 0;

// Sets the flag and nothing more: joining a thread or printing is not allowed in a signal handler,
// so main does both after its wait.
void OnStopSignal(int) {
  g_stop = 1;
}

constexpr const char* kUsage = R"(Usage: korvane-noise-relay --device PATH [options]
Carries bytes between the device's terminal PATH and a new terminal, whose path it
prints for the program to open, damaging them in both directions.

  --device PATH           the device's terminal (korvane-devsim prints it)
  --seed N                the fault schedule's seed (default 1)
  --bytes-per-fault N     mean distance between faults in each direction, in bytes
                          (default 4096; 0: a clean line)
  --reply-bytes-per-fault N  the same towards the program only (default: as above)
  --max-garbage N         at most this many bytes of garbage per fault (default 8)
  --pause MIN-MAX         a stall lasts MIN to MAX ms (default 1000-3000)
  --help                  this text
)";

// The whole range has to be a decimal number that fits in 64 bits: "1024" is taken, while "12k",
// "-5", " 7" and an empty range give nullopt. Taking an end pointer lets --pause parse its first
// half in place.
std::optional<std::uint64_t> Number(const char* text, const char* end) {
  std::uint64_t value = 0;
  const auto [at, error] = std::from_chars(text, end, value);
  if (error != std::errc() || at != end || at == text) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> Number(const char* text) {
  return Number(text, text + std::strlen(text));
}

// Prints a line such as "byte 1023 (A5): bit flip bit 3", with the byte's value before the damage.
// Drops and duplicates have no detail.
void ListFaults(const noise::FaultSchedule& schedule, const char* direction) {
  std::fprintf(stderr, "%s: %llu bytes, %zu faults\n", direction,
               static_cast<unsigned long long>(schedule.BytesPassed()), schedule.Faults().size());
  for (const noise::FaultRecord& fault : schedule.Faults()) {
    std::fprintf(stderr, "  byte %llu (%02X): %s %s\n", static_cast<unsigned long long>(fault.byteIndex),
                 fault.original, noise::FaultName(fault.kind), fault.detail.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Starts above every character value, so no option can be mistaken for the '?' that getopt_long
  // returns on an error.
  enum { kDevice = 256, kSeed, kBytesPerFault, kReplyBytesPerFault, kMaxGarbage, kPause, kHelp };
  const option options[] = {
      {"device", required_argument, nullptr, kDevice},
      {"seed", required_argument, nullptr, kSeed},
      {"bytes-per-fault", required_argument, nullptr, kBytesPerFault},
      {"reply-bytes-per-fault", required_argument, nullptr, kReplyBytesPerFault},
      {"max-garbage", required_argument, nullptr, kMaxGarbage},
      {"pause", required_argument, nullptr, kPause},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0},
  };
  std::string device;
  noise::NoiseSettings settings;
  // NoiseSettings itself defaults to a clean line; this is the default the usage text promises.
  settings.bytesPerFault = 4096;
  for (int id; (id = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
    std::optional<std::uint64_t> number;
    // Checked here once for all the numeric options, so that their cases below can dereference
    // number without a test.
    if (id == kSeed || id == kBytesPerFault || id == kReplyBytesPerFault || id == kMaxGarbage) {
      number = Number(optarg);
      if (!number) {
        std::fprintf(stderr, "korvane-noise-relay: not a number: %s\n", optarg);
        return 2;
      }
    }
    switch (id) {
      case kDevice: device = optarg; break;
      case kSeed: settings.seed = *number; break;
      case kBytesPerFault: settings.bytesPerFault = static_cast<std::uint32_t>(*number); break;
      case kReplyBytesPerFault: settings.replyBytesPerFault = static_cast<std::uint32_t>(*number); break;
      case kMaxGarbage: settings.maxGarbage = static_cast<std::uint32_t>(*number); break;
      case kPause: {
        // Splits at the first dash: "1000-3000" gives 1000 and 3000. Without a dash both halves
        // are empty and the argument is refused, as is "3000-1000"; "500-500" is accepted and
        // makes every stall equally long.
        const char* dash = std::strchr(optarg, '-');
        const auto shortest = dash ? Number(optarg, dash) : std::nullopt;
        const auto longest = dash ? Number(dash + 1) : std::nullopt;
        if (!shortest || !longest || *longest < *shortest) {
          std::fprintf(stderr, "korvane-noise-relay: --pause takes MIN-MAX in ms, not %s\n", optarg);
          return 2;
        }
        settings.shortestPause = std::chrono::milliseconds(*shortest);
        settings.longestPause = std::chrono::milliseconds(*longest);
        break;
      }
      case kHelp: std::fputs(kUsage, stdout); return 0;
      // An unknown option or a missing argument ends here; getopt_long has already printed what
      // was wrong.
      default: std::fputs(kUsage, stderr); return 2;
    }
  }
  // Words left over after the options are refused too, so a path given without --device is not
  // silently ignored.
  if (device.empty() || optind < argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // The stop signals are let through only while the main thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must come before Start: the relay's thread inherits this mask, which leaves the main thread as
  // the only one to take the signals. One that arrives before the wait stays pending instead of
  // being lost.
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::string error;
  const auto relay = noise::NoiseRelay::Start(device, settings, error);
  if (!relay) {
    std::fprintf(stderr, "korvane-noise-relay: %s\n", error.c_str());
    // 1 means the line could not be set up, 2 that the command line was wrong.
    return 1;
  }
  std::printf("%s\n", relay->ProgramPath().c_str());
  // Into a pipe, stdout is buffered, and a script waiting for the path would not see it while this
  // process sleeps.
  std::fflush(stdout);

  sigset_t waitMask;
  // With no new set given, this only reads the current mask. sigsuspend swaps in the copy without
  // the two signals and waits in one step, so none can slip in between the test of g_stop and the
  // wait.
  sigprocmask(SIG_BLOCK, nullptr, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  while (g_stop == 0) sigsuspend(&waitMask);

  // Joins the thread, which appends to the fault lists until then.
  relay->Stop();
  ListFaults(relay->Schedule(noise::Direction::kToDevice), "to the device");
  ListFaults(relay->Schedule(noise::Direction::kToProgram), "to the program");
  return 0;
}
