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
  // Creates or empties the file, a regular file and never through a link (System's
  // CreateLogFile), and writes the head; nullptr and the reason in error when it cannot.
  static std::unique_ptr<TraceLog> Open(const std::string& path, const std::string& port, const std::string& image,
                                        std::string& error);
  // Closes it, if Close has not.
  ~TraceLog() override;
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  void Sent(std::span<const std::uint8_t> bytes) override;
  void Received(std::span<const std::uint8_t> bytes) override;
  void Note(std::string_view event) override;

  // Once a second at most: a line of bytes that have stopped coming is written out, and
  // what is held back is handed to the system. The run's loop calls it several times a
  // second, so that the bytes before a device falls silent (or its run is killed) are
  // in the file within about a second.
  void FlushIfDue();
  // Writes out everything held back and hands it to the system. Empty when everything
  // written so far reached the file; otherwise why the trace is incomplete ("run.log:
  // No space left on device").
  std::string Flush();
  // Flush, then the file closed; the same answer. Nothing is written after it.
  std::string Close();

 private:
  enum class Direction { kSent, kReceived };

  TraceLog(std::FILE* file, std::string path);
  void Bytes(Direction direction, std::span<const std::uint8_t> bytes);
  void EndByteLine();
  void WriteLine(std::uint64_t atMs, std::string_view tag, std::string_view text);
  void FlushFile();
  // A write, flush or close that failed: the first such failure is the reason.
  void Failed();

  std::mutex mutex_;
  std::FILE* file_;
  std::string path_;
  std::string problem_;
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
