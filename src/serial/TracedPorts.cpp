/*
 * Wraps a serial backend and the ports it opens so that their traffic is noted in a line trace.
 * Open passes the call on, notes the outcome and puts a tracing port around the real one; that
 * port then forwards each operation and returns the inner result unchanged. Queries that open
 * nothing pass through without a note. The trace is held by reference and must outlive the ports
 * as well as the backend.
 */
#include "serial/TracedPorts.h"

#include <atomic>
#include <cstdio>

namespace {

std::string SettingsText(const platform::LineSettings& settings) {
  // A parity that is neither none nor odd is shown as E.
  const char parity = settings.parity == platform::Parity::kNone  ? 'N'
                      : settings.parity == platform::Parity::kOdd ? 'O'
                                                                  : 'E';
  char text[128];
  // The device's own settings come out as "230400 baud 8N2, flow control off, DTR off, RTS off".
  // snprintf cuts at the buffer's size and always ends the text with a zero.
  std::snprintf(text, sizeof text, "%u baud %d%c%d, flow control %s, DTR %s, RTS %s",
                static_cast<unsigned>(settings.baudRate), settings.dataBits, parity, settings.stopBits,
                settings.flowControl ? "on" : "off", settings.dtr ? "on" : "off", settings.rts ? "on" : "off");
  return text;
}

const char* OpenErrorText(platform::OpenError error) {
  switch (error) {
    case platform::OpenError::kNone: return "opened";
    case platform::OpenError::kInUse: return "in use";
    case platform::OpenError::kNoDevice: return "no such device";
    case platform::OpenError::kNoAccess: return "no access";
    case platform::OpenError::kOther: return "cannot be opened";
  }
  // Reached only for a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new one is not handled.
  return "cannot be opened";
}

class TracingSerialPort final : public platform::ISerialPort {
 public:
  TracingSerialPort(std::shared_ptr<platform::ISerialPort> inner, ILineTrace& trace)
      : inner_(std::move(inner)), trace_(trace) {}

  platform::Configured Configure(const platform::LineSettings& settings) override {
    platform::Configured configured = inner_->Configure(settings);
    std::string note = "configure " + SettingsText(settings);
    if (!configured) note += ": not applied, " + (configured.reason.empty() ? "no reason given" : configured.reason);
    trace_.Note(note);
    return configured;
  }

  std::optional<std::uint8_t> ReadByte(std::uint32_t timeoutMs) override {
    const std::optional<std::uint8_t> byte = inner_->ReadByte(timeoutMs);
    // A byte that arrived is traced even when the port is already closing; closed_ only explains
    // an empty read.
    if (byte) {
      trace_.Received({&*byte, 1});
    } else if (closed_) {
      // Tells a read cut short by Close from one whose time-out ran out.
      trace_.Note("read: ended by the close");
    } else {
      trace_.Note("read: no byte within " + std::to_string(timeoutMs) + " ms");
    }
    return byte;
  }

  std::size_t Write(const std::uint8_t* data, std::size_t size, std::uint32_t timeoutMs) override {
    const std::size_t written = inner_->Write(data, size, timeoutMs);
    // Only the bytes that went out are traced. The minimum keeps the trace within the caller's
    // buffer should the inner port report more than size.
    trace_.Sent({data, std::min(written, size)});
    if (written < size) {
      trace_.Note("write: " + std::to_string(written) + " of " + std::to_string(size) + " bytes went out within " +
                  std::to_string(timeoutMs) + " ms");
    }
    return written;
  }

  void Purge(platform::Purge what) override {
    inner_->Purge(what);
    trace_.Note(what == platform::Purge::kInput ? "purge input" : "purge input and output");
  }

  void Close() override {
    // The flag is set before the inner close, so a read in another thread that this close ends
    // finds it set. The exchange lets just the first of several closes write a note, while each is
    // still passed on.
    if (!closed_.exchange(true)) trace_.Note("close");
    inner_->Close();
  }

  bool IsGone() const override { return inner_->IsGone(); }

 private:
  std::shared_ptr<platform::ISerialPort> inner_;
  ILineTrace& trace_;
  std::atomic<bool> closed_{false};
};

}  // namespace

TracingSerialBackend::TracingSerialBackend(platform::ISerialBackend& inner, ILineTrace& trace)
    : inner_(inner), trace_(trace) {}

platform::OpenResult TracingSerialBackend::Open(const std::string& path) {
  platform::OpenResult opened = inner_.Open(path);
  std::string note = "open " + path + ": " + OpenErrorText(opened.error);
  if (opened.error != platform::OpenError::kNone && !opened.reason.empty()) note += " (" + opened.reason + ")";
  if (opened.error == platform::OpenError::kNone && !opened.remark.empty()) note += " (" + opened.remark + ")";
  trace_.Note(note);
  // A failed open may carry no port, and then there is nothing to wrap.
  if (opened.port) opened.port = std::make_shared<TracingSerialPort>(std::move(opened.port), trace_);
  return opened;
}

std::vector<platform::SerialCandidate> TracingSerialBackend::ListCandidates() {
  return inner_.ListCandidates();
}

platform::SerialCandidate TracingSerialBackend::Describe(const std::string& path) {
  return inner_.Describe(path);
}

std::string TracingSerialBackend::PathOfComNumber(int number) {
  return inner_.PathOfComNumber(number);
}

bool TracingSerialBackend::KnownAbsent(const platform::SerialCandidate& candidate) {
  return inner_.KnownAbsent(candidate);
}
