/*
 * Writes a timed text trace of the bytes on a port and of notes about the run. Bytes gather in
 * line_ until a full line, a change of direction, a new write, a pause, a note or a flush ends it,
 * and EndByteLine then formats them as hex and text. Writing or flushing failures do not stop the
 * run: the first one is kept in problem_ and returned by Flush and Close. mutex_ guards the
 * pending line and the file, and the private helpers that write expect it to be held already,
 * apart from Bytes, which locks it.
 */
#include "cli/run/TraceLog.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "app/Catalogue.h"
#include "cli/OneLine.h"
#include "cli/system/Files.h"
#include "platform/Clock.h"

namespace cli {
namespace {

constexpr std::size_t kBytesPerLine = 16;
// Bytes read further apart than this are shown on lines of their own, so that each
// line's time is the time of all its bytes: the device's 'C' once a second is one line each.
constexpr std::uint64_t kSameLineGapMs = 50;
// The log is handed to the system at least this often.
constexpr std::uint64_t kFlushIntervalMs = 1000;
// The trace takes its texts from this fixed catalogue row, whatever language the view shows.
constexpr int kEnglishRow = 0;

constexpr std::string_view kSentTag = "TX";
constexpr std::string_view kReceivedTag = "RX";
constexpr std::string_view kNoteTag = "--";

// Joins a message from its parts: catalogue entries are looked up in the fixed row, and plain
// strings such as inserted values are copied as they are.
std::string EnglishText(const TextParts& parts) {
  std::string text;
  for (const TextPart& part : parts) {
    if (const auto* entry = std::get_if<TextEntry>(&part)) {
      text += CatalogueText(kEnglishRow, *entry);
    } else {
      text += std::get<std::string>(part);
    }
  }
  return text;
}

}  // namespace

std::unique_ptr<TraceLog> TraceLog::Open(const std::string& path, const std::string& port, const std::string& image,
                                         std::string& error) {
  std::FILE* file = CreateLogFile(path, error);
  if (file == nullptr) return nullptr;
  std::unique_ptr<TraceLog> log(new TraceLog(file, path));

  char started[64] = "";
  const std::time_t now = std::time(nullptr);
  if (const std::tm* local = std::localtime(&now))
    std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S %z", local);
  const char* const head =
      "# korvane-cli %s: line trace of port %s, firmware file %s\n"
      "# started %s; each line begins with the seconds since then\n"
      "# %.*s to the device, %.*s from the device (hex, then as text with '.' for other bytes), %.*s "
      "the port's operations and the program's decisions\n";
  std::lock_guard lock(log->mutex_);
  if (std::fprintf(file, head, KORVANE_VERSION, port.c_str(), image.c_str(), started, static_cast<int>(kSentTag.size()),
                   kSentTag.data(), static_cast<int>(kReceivedTag.size()), kReceivedTag.data(),
                   static_cast<int>(kNoteTag.size()), kNoteTag.data()) < 0) {
    // A header that cannot be written does not make Open fail; the log is still returned and the
    // problem surfaces at the next Flush or Close.
    log->Failed();
  }
  log->FlushFile();
  return log;
}

TraceLog::TraceLog(std::FILE* file, std::string path)
    : file_(file), path_(std::move(path)), startMs_(platform::Clock().NowMs()) {}

TraceLog::~TraceLog() {
  Close();
}

void TraceLog::Sent(std::span<const std::uint8_t> bytes) {
  Bytes(Direction::kSent, bytes);
}

void TraceLog::Received(std::span<const std::uint8_t> bytes) {
  Bytes(Direction::kReceived, bytes);
}

void TraceLog::Note(std::string_view event) {
  // The time is taken before waiting for the lock, so a note carries the moment of its event.
  const std::uint64_t now = platform::Clock().NowMs();
  std::lock_guard lock(mutex_);
  // Pending bytes are written first, so that the note stands after the traffic that preceded it.
  EndByteLine();
  WriteLine(now, kNoteTag, OneLine(event));
  FlushFile();
}

void TraceLog::FlushIfDue() {
  const std::uint64_t now = platform::Clock().NowMs();
  std::lock_guard lock(mutex_);
  if (now < lastFlushMs_ + kFlushIntervalMs) return;
  // A line still growing waits for the rest of its bytes.
  if (now - lastByteMs_ > kSameLineGapMs) EndByteLine();
  FlushFile();
  lastFlushMs_ = now;
}

std::string TraceLog::Flush() {
  std::lock_guard lock(mutex_);
  EndByteLine();
  FlushFile();
  return problem_;
}

std::string TraceLog::Close() {
  std::lock_guard lock(mutex_);
  // A second Close, such as the destructor's after an explicit one, only returns the stored
  // problem.
  if (file_ == nullptr) return problem_;
  EndByteLine();
  FlushFile();
  // fclose can still report a failed write. The stream is gone either way, so file_ is cleared
  // even after a failure, and later writes do nothing.
  if (std::fclose(file_) != 0) Failed();
  file_ = nullptr;
  return problem_;
}

void TraceLog::Bytes(Direction direction, std::span<const std::uint8_t> bytes) {
  const std::uint64_t now = platform::Clock().NowMs();
  std::lock_guard lock(mutex_);
  // Each write starts a line of its own: a command or a frame is one write.
  const bool newWrite = direction == Direction::kSent;
  // Received bytes 40 ms after the last ones join their line, while a gap of 51 ms starts a new
  // one.
  if (!line_.empty() && (newWrite || direction != direction_ || now - lastByteMs_ > kSameLineGapMs)) EndByteLine();
  for (const std::uint8_t byte : bytes) {
    if (line_.empty()) {
      direction_ = direction;
      lineStartMs_ = now;
    }
    line_.push_back(byte);
    // A write of 20 bytes gives a line of 16 and leaves 4 pending; both carry the same time,
    // because now is read once per call.
    if (line_.size() == kBytesPerLine) EndByteLine();
  }
  lastByteMs_ = now;
}

void TraceLog::EndByteLine() {
  if (line_.empty()) return;
  std::string hex;
  std::string text;
  for (const std::uint8_t byte : line_) {
    // Two hex digits, a space and the terminating null fill the four characters exactly.
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x ", byte);
    hex += digits;
    text += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
  }
  // Padding to 48 columns keeps the text column aligned: 3 bytes take 9 characters and get 39
  // spaces.
  hex.resize(kBytesPerLine * 3, ' ');
  WriteLine(lineStartMs_, direction_ == Direction::kSent ? kSentTag : kReceivedTag, hex + " " + text);
  line_.clear();
}

void TraceLog::WriteLine(std::uint64_t atMs, std::string_view tag, std::string_view text) {
  if (file_ == nullptr) return;
  // A time before the start counts as 0, since the unsigned subtraction would wrap to a huge
  // number. 12345 ms is printed as 12.345.
  const std::uint64_t ms = atMs >= startMs_ ? atMs - startMs_ : 0;
  if (std::fprintf(file_, "%6llu.%03llu %.*s  %.*s\n", static_cast<unsigned long long>(ms / 1000),
                   static_cast<unsigned long long>(ms % 1000), static_cast<int>(tag.size()), tag.data(),
                   static_cast<int>(text.size()), text.data()) < 0) {
    Failed();
  }
}

void TraceLog::FlushFile() {
  if (file_ != nullptr && std::fflush(file_) != 0) Failed();
}

void TraceLog::Failed() {
  // Only the first failure is kept, as later ones often follow from it. errno is read here, so
  // Failed has to be called right after the operation that failed.
  if (problem_.empty()) problem_ = path_ + ": " + std::generic_category().message(errno);
}

void TraceStatus(TextEntry entry) {
  // Without an installed trace the text is not even built.
  if (LineTrace() == nullptr) return;
  TraceNote("status: " + std::string(CatalogueText(kEnglishRow, entry)));
}

void TraceNotice(const Notice& notice) {
  if (LineTrace() == nullptr) return;
  TraceNote("message: " + std::string(CatalogueText(kEnglishRow, notice.caption)) + ": " + EnglishText(notice.text));
}

}  // namespace cli
