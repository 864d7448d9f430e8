#pragma once
// korvane-cli --log: the record of one port's run for support. Every line starts with
// the seconds since the log was opened; bytes each way are shown 16 to a line as hex
// and as text, next to the port's operations and the program's decisions:
//
//      2.113 TX  0d 3f 76 65 72 73 69 6f 6e 0d                    .?version.
//      2.219 RX  51 75 65 6e 64 72 61 6c 6f 76 69 78 20 4b 6f 72  Quendralovix Kor
//      4.730 --  status: Quendralovix found.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/LineTrace.h"
#include "run/RunView.h"

namespace cli {

class TraceLog final : public ILineTrace {
 public:
  // Creates or empties the file (never through a symbolic link) and writes the head;
  // nullptr and the system's reason in error when it cannot.
  static std::unique_ptr<TraceLog> Open(const std::string& path, const std::string& port, const std::string& image,
                                        std::string& error);
  ~TraceLog() override;
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  void Sent(std::span<const std::uint8_t> bytes) override;
  void Received(std::span<const std::uint8_t> bytes) override;
  void Note(std::string_view event) override;
  // Writes out what is held back and hands it to the system: before the process ends.
  void Flush();

 private:
  enum class Direction { kSent, kReceived };

  explicit TraceLog(std::FILE* file);
  void Bytes(Direction direction, std::span<const std::uint8_t> bytes);
  void EndByteLine();
  void WriteLine(std::uint64_t atMs, std::string_view tag, std::string_view text);

  std::mutex mutex_;
  std::FILE* file_;
  std::uint64_t startMs_;
  // Bytes of one direction that arrived close together, shown as one line.
  Direction direction_ = Direction::kSent;
  std::vector<std::uint8_t> line_;
  std::uint64_t lineStartMs_ = 0;
  std::uint64_t lastByteMs_ = 0;
  std::uint64_t lastFlushMs_ = 0;
};

// The run's status texts and messages as notes of the installed trace, in English,
// whatever the user's language, for whoever reads the log.
void TraceStatus(TextEntry entry);
void TraceNotice(const Notice& notice);

}  // namespace cli
