#include "Simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace devsim {
namespace {

// A host that does not read gets no more than this much of the device's output queued;
// the rest is lost, as the bytes of a real device are when nobody takes them.
constexpr std::size_t kOutboundLimit = std::size_t{64} * 1024;
// While nobody holds the terminal, the simulator looks for the next program this often.
constexpr SimTime kAttachPoll = Ms(10);
// At line rate the bytes of a burst are handed to the device at least this often; the last
// byte of what has arrived is always handed over on time, so a block's answer is not late.
constexpr SimTime kInboundBatch = Ms(2);
// At line rate, what the host has written is read while the line still has this much to
// carry, so that the next bytes follow without a gap although the simulator wakes late.
constexpr SimTime kReadAhead = Ms(2);
// With --once: time left for the host to read the device's last words before the exit.
constexpr SimTime kOnceLinger = Ms(300);
constexpr SimTime kOnceGiveUp = Ms(2000);

// Writes a file aside and renames it, so that a reader never sees half of it; errno
// tells why when it fails.
bool WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const std::string temporary = path + ".devsim-part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  bool ok = file != nullptr;
  if (ok && size != 0) ok = std::fwrite(data, 1, size, file) == size;
  if (file != nullptr && std::fclose(file) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    const int error = errno;
    std::remove(temporary.c_str());
    errno = error;
  }
  return ok;
}

timespec ToTimespec(SimTime duration) {
  const auto ns = std::max<std::int64_t>(duration.count(), 0);
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

Simulator::Simulator(const Options& options, const Log& log)
    : options_(options),
      log_(log),
      device_(std::make_unique<Device>(options.device, log)),
      start_(std::chrono::steady_clock::now()) {
  if (options_.lineRate) byteTime_ = kLineByteTime;
  if (!options_.linkPath.empty()) link_ = std::make_unique<TerminalLink>(options_.linkPath);
}

SimTime Simulator::Now() const {
  return std::chrono::steady_clock::now() - start_;
}

int Simulator::Run(const volatile std::sig_atomic_t* stop, const sigset_t* waitMask) {
  // The device was switched on before anybody could listen: what it says at power-on is lost.
  device_->PowerOn(Now());
  device_->TakeOutput(Now());
  std::string error;
  auto terminal = PseudoTerminal::Create(error);
  if (!terminal) {
    log_.Status("cannot create a pseudo-terminal: " + error);
    return 2;
  }
  if (!Attach(std::move(terminal))) return 2;
  if (options_.lineRate) prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // wake on the byte, not 50 us later

  while (*stop == 0) {
    const SimTime now = Now();
    WatchHost();
    DeliverToDevice(now);
    ReadHost(now);
    DeliverToDevice(now);
    if (nextArrival_ && now >= *nextArrival_) NextUnitArrives(now);
    if (device_) device_->Advance(now);
    HandleEvents(now);
    CollectOutput(now);
    WriteHost(now);
    if (Finished(now)) break;
    Wait(now, waitMask);
  }
  Detach();
  return exitStatus_;
}

bool Simulator::Attach(std::unique_ptr<PseudoTerminal> terminal) {
  terminal_ = std::move(terminal);
  hostAttached_ = false;
  if (link_) {
    std::string error;
    if (!link_->PointTo(terminal_->Path(), error)) {
      log_.Status("cannot make the link: " + error);
      return false;
    }
  }
  std::printf("%s\n", terminal_->Path().c_str());
  std::fflush(stdout);
  log_.Status("device on " + terminal_->Path() + (link_ ? " (link " + link_->Path() + ")" : std::string()));
  return true;
}

void Simulator::Detach() {
  // The link goes first: whoever sees the hang-up finds it gone already.
  if (link_) link_->Remove();
  terminal_.reset();
  hostAttached_ = false;
  outbound_.clear();
  writeBlocked_ = false;
}

void Simulator::WatchHost() {
  if (!terminal_) return;
  const bool attached = terminal_->HostAttached();
  if (attached == hostAttached_) return;
  hostAttached_ = attached;
  log_.Trace(Now(), attached ? "host opened the terminal" : "host closed the terminal");
  if (!attached) {
    // What the device sends now reaches nobody.
    hostLine_.clear();
    outbound_.clear();
    writeBlocked_ = false;
    terminal_->ResetLineSettings();
  }
}

void Simulator::ReadHost(SimTime now) {
  if (!terminal_) return;
  // At line rate the bytes already on their way keep the line busy; whatever the host has
  // written meanwhile follows them back to back, so it is read shortly before the line is free.
  if (LineBusy(now)) return;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal_->Fd(), buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return;  // EAGAIN: nothing more; EIO: nobody holds the terminal
    }
    TraceHostLine(now);
    for (ssize_t i = 0; i < got; ++i) {
      inboundFree_ = std::max(inboundFree_, now) + byteTime_;
      inbound_.emplace_back(inboundFree_, buffer[i]);
    }
  }
}

// The line the host has set is shared by both ends of the pseudo-terminal; a real device
// at 230400 baud 8N2 would hear garbage on any other. Traced as the host's bytes come in,
// once for each change.
void Simulator::TraceHostLine(SimTime now) {
  if (!log_.Tracing()) return;
  std::string line = terminal_->LineSettingsText();
  if (line == hostLine_) return;
  log_.Trace(now, "host's line: " + line);
  hostLine_ = std::move(line);
}

void Simulator::DeliverToDevice(SimTime now) {
  while (!inbound_.empty() && inbound_.front().first <= now) {
    const auto [at, byte] = inbound_.front();
    inbound_.pop_front();
    // Between two units the host's bytes reach nobody.
    if (device_) device_->Receive(byte, at);
  }
}

void Simulator::HandleEvents(SimTime now) {
  if (!device_) return;
  for (const DeviceEvent event : device_->TakeEvents()) {
    switch (event) {
      case DeviceEvent::kRebootStarted:
        if (options_.reenumerate) {
          // The new terminal is made before the old one goes, so that it cannot get the old name.
          std::string error;
          nextTerminal_ = PseudoTerminal::Create(error);
          if (!nextTerminal_) log_.Status("cannot create the next pseudo-terminal: " + error);
          Detach();
          log_.Status("terminal gone during the restart");
        } else if (options_.vanishOnReboot && device_ && device_->RestartsIntoBootloader()) {
          Detach();
          log_.Status("terminal gone for good");
        }
        break;
      case DeviceEvent::kRebootFinished:
        if (nextTerminal_) Attach(std::move(nextTerminal_));
        break;
      case DeviceEvent::kFileReceived:
        SaveImage();
        SaveDataPhase();
        break;
      case DeviceEvent::kLinkCut:
        Detach();
        inbound_.clear();
        // On a line the next unit comes all the same, on a new terminal.
        if (nextUnit_ < options_.nextUnits.size()) {
          UnitLeft(now);
        } else {
          log_.Status("terminal gone for good");
        }
        break;
      case DeviceEvent::kLeft: UnitLeft(now); break;
      case DeviceEvent::kUploadCompleted:
      case DeviceEvent::kUploadFailed:
        if (options_.once && !finishAt_) {
          finishAt_ = now + kOnceLinger;
          exitStatus_ = event == DeviceEvent::kUploadCompleted ? 0 : 1;
        }
        break;
    }
  }
}

void Simulator::UnitLeft(SimTime now) {
  device_.reset();
  inbound_.clear();
  if (options_.reenumerate && terminal_) {
    Detach();
    log_.Status("terminal gone with the unit");
  }
  if (nextUnit_ < options_.nextUnits.size()) {
    nextArrival_ = now + options_.absentTime;
  } else {
    log_.Status("no more units: the line stays empty");
  }
}

void Simulator::NextUnitArrives(SimTime now) {
  nextArrival_.reset();
  const NextUnit& unit = options_.nextUnits[nextUnit_++];
  DeviceSettings settings = options_.device;
  settings.start = unit.state;
  settings.version = unit.version;
  settings.keepVersion = unit.keepVersion;
  log_.Status("unit " + std::to_string(nextUnit_ + 1) + " arrives");
  device_ = std::make_unique<Device>(settings, log_);
  device_->PowerOn(now);
  if (!terminal_) {
    std::string error;
    auto terminal = PseudoTerminal::Create(error);
    if (!terminal) {
      log_.Status("cannot create a pseudo-terminal for the unit: " + error);
      return;
    }
    Attach(std::move(terminal));
  }
}

void Simulator::CollectOutput(SimTime now) {
  if (!device_) return;
  const std::vector<Piece> pieces = device_->TakeOutput(now);
  if (!terminal_ || !hostAttached_) return;
  for (const Piece& piece : pieces) {
    for (const std::uint8_t byte : piece.bytes) {
      if (outbound_.size() >= kOutboundLimit) return;
      // Timed from the moment the device sent it, not from the moment the simulator woke
      // up to see it: late wake-ups must not add up.
      outboundFree_ = std::max(outboundFree_, piece.due) + byteTime_;
      outbound_.emplace_back(outboundFree_, byte);
    }
  }
}

void Simulator::WriteHost(SimTime now) {
  if (!terminal_) return;
  writeBlocked_ = false;
  std::vector<std::uint8_t> due;
  for (auto it = outbound_.begin(); it != outbound_.end() && it->first <= now; ++it) due.push_back(it->second);
  std::size_t written = 0;
  while (written < due.size()) {
    const ssize_t put = write(terminal_->Fd(), due.data() + written, due.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        writeBlocked_ = true;
      } else {
        outbound_.clear();  // the host has gone
        return;
      }
      break;
    }
    written += static_cast<std::size_t>(put);
  }
  outbound_.erase(outbound_.begin(), outbound_.begin() + static_cast<std::ptrdiff_t>(written));
}

void Simulator::SaveImage() {
  if (options_.savePath.empty()) return;
  const auto& image = device_->ReceivedImage();
  if (!WriteWhole(options_.savePath, image.data(), image.size())) {
    log_.Status("cannot save the image to " + options_.savePath + ": " + std::strerror(errno));
    return;
  }
  log_.Status("saved the image to " + options_.savePath);
}

// The data phase as the host sees it end: with the answer to the EOT arrived.
void Simulator::SaveDataPhase() {
  if (options_.statsPath.empty()) return;
  const DataPhase& phase = device_->ReceivedDataPhase();
  const SimTime end = phase.eotAnswered + byteTime_;
  const std::string line = "bytes=" + std::to_string(phase.bytes) + " blocks=" + std::to_string(phase.blocks) +
                           " start_ns=" + std::to_string(phase.firstByte.count()) +
                           " end_ns=" + std::to_string(end.count()) +
                           " data_ns=" + std::to_string((end - phase.firstByte).count()) + "\n";
  if (!WriteWhole(options_.statsPath, reinterpret_cast<const std::uint8_t*>(line.data()), line.size())) {
    log_.Status("cannot write the figures to " + options_.statsPath + ": " + std::strerror(errno));
  }
}

std::optional<SimTime> Simulator::NextWake(SimTime now) const {
  std::optional<SimTime> next = device_ ? device_->NextDeadline() : std::nullopt;
  auto consider = [&next](SimTime t) {
    if (!next || t < *next) next = t;
  };
  if (nextArrival_) consider(*nextArrival_);
  if (!inbound_.empty()) {
    consider(std::min(inbound_.back().first, inbound_.front().first + kInboundBatch));
    if (LineBusy(now)) consider(inbound_.back().first - kReadAhead);
  }
  if (!outbound_.empty() && !writeBlocked_) consider(outbound_.front().first);
  if (finishAt_) consider(*finishAt_);
  return next;
}

void Simulator::Wait(SimTime now, const sigset_t* waitMask) {
  std::optional<SimTime> wake = NextWake(now);
  pollfd entry{-1, 0, 0};
  if (terminal_ && hostAttached_) {
    entry.fd = terminal_->Fd();
    if (!LineBusy(now)) entry.events |= POLLIN;
    if (writeBlocked_) entry.events |= POLLOUT;
  } else if (terminal_) {
    // Nobody holds the terminal: the master reports a hang-up at every poll, so look for
    // the next program (and for bytes the last one wrote before it closed) a little later.
    if (!wake || *wake > now + kAttachPoll) wake = now + kAttachPoll;
  }
  const timespec timeout = wake ? ToTimespec(*wake - now) : timespec{};
  ppoll(&entry, 1, wake ? &timeout : nullptr, waitMask);
}

bool Simulator::LineBusy(SimTime now) const {
  return byteTime_.count() != 0 && !inbound_.empty() && inbound_.back().first - kReadAhead > now;
}

bool Simulator::Finished(SimTime now) const {
  if (!finishAt_ || now < *finishAt_) return false;
  return outbound_.empty() || now >= *finishAt_ + kOnceGiveUp;
}

}  // namespace devsim
