// korvane-cli --log: the name of each port's file, the lines of the trace in virtual
// time, and the serial ports whose every operation goes into it.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "FakeSerial.h"
#include "TempDir.h"
#include "VirtualClock.h"
#include "cli/CliOptions.h"
#include "cli/run/TraceLog.h"
#include "serial/TracedPorts.h"

namespace {

namespace fs = std::filesystem;

// The port's name goes in front of the extension of the last path component only, so the dot in
// "logs.d/trace" and the leading dot of ".trace" start no extension.
TEST(TraceLogFile, EachPortGetsItsNameBeforeTheExtension) {
  struct Case {
    const char* log;
    const char* port;
    const char* file;
  };
  const std::vector<Case> cases = {
      {"run.log", "COM3", "run-COM3.log"},
      {"run.log", "/dev/ttyUSB0", "run-dev_ttyUSB0.log"},
      {"logs/run.log", "rfc2217://bench:4001", "logs/run-rfc2217_bench_4001.log"},
      {"trace", "\\\\.\\COM12", "trace-COM12"},
      {"logs.d/trace", "COM3", "logs.d/trace-COM3"},
      {".trace", "COM3", ".trace-COM3"},
      {"C:\\logs\\run.txt", "COM3", "C:\\logs\\run-COM3.txt"},
      {"run.log", "../../etc/passwd", "run-etc_passwd.log"},
      {"run.log", "//", "run-port.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::LogFileForPort(c.log, c.port), c.file) << c.log << " " << c.port;
}

TEST(TraceLogFile, PortsWhoseLogsWouldBeOneFileAreRefused) {
  const cli::ParseResult alike =
      cli::ParseOptions({"--port", "/dev/ttyUSB0", "--port", "/dev_ttyUSB0", "--file", "x.bin", "--log", "run.log"});
  EXPECT_FALSE(alike.options) << "both are run-dev_ttyUSB0.log";
  // These names differ only in case, so whether they collide depends on the file system's rules;
  // the expectation is split by platform.
  const cli::ParseResult cased =
      cli::ParseOptions({"--port", "COM3", "--port", "com3", "--file", "x.bin", "--log", "run.log"});
#ifdef _WIN32
  EXPECT_FALSE(cased.options) << "run-COM3.log and run-com3.log are one file on Windows";
#else
  EXPECT_TRUE(cased.options) << cased.error;
#endif
}

class TraceLogLines : public testing::Test {
 protected:
  // Reads the file anew on each call, so a test sees only what has reached the file, not what the
  // trace still holds in memory. A file that cannot be opened gives an empty vector.
  std::vector<std::string> Lines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fakes::ScopedTempDir dir_{"korvane-trace"};
  // Initialised from dir_, so it has to stay declared after it.
  fs::path path_ = dir_.Path() / "run.log";
  // Open is handed no clock, yet the times expected in the file are those this clock is advanced
  // to.
  fakes::VirtualClock clock_;
};

TEST_F(TraceLogLines, ShowBytesAsHexAndTextWithTheirTimesAndTheNotesBetween) {
  std::string error;
  std::unique_ptr<cli::TraceLog> log = cli::TraceLog::Open(path_.string(), "COM3", "x_FIRMWARE_V1P05.bin", error);
  ASSERT_TRUE(log) << error;
  const auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };

  clock_.Advance(12);
  // Virtual time is 12 ms here, hence the 0.012 of the first row.
  log->Sent(bytes("\r?version\r"));
  clock_.Advance(100);
  // The reply comes a byte at a time, as the program reads it.
  for (const std::uint8_t byte : bytes("Quendralovix Korvane\r\n")) {
    // The 22 bytes arrive 1 ms apart from 112 ms on. A row holds 16 bytes and carries the time of
    // its first, so the second row starts with the 17th byte at 112 + 16 = 128 ms.
    log->Received({&byte, 1});
    clock_.Advance(1);
  }
  clock_.Advance(2500);
  log->Sent(bytes("\r"));
  // Sent in the same millisecond as the CR before it, and still a row of its own: separate writes
  // are not joined, unlike the received bytes above.
  log->Sent(bytes("\r!bootloader\r"));
  // The line break inside the note must come out as a space, or one event would take two lines of
  // the trace.
  log->Note("block 1 sent (1029 bytes)\nagain");
  clock_.Advance(1000);
  const std::uint8_t c = 'C';
  log->Received({&c, 1});
  clock_.Advance(1000);
  // A second after the first 'C', too late to join its row, so the two make two rows.
  log->Received({&c, 1});
  // Ends the trace before the file is read. Nothing has called FlushIfDue, so the last 'C' has to
  // be in the file by the end of this.
  log.reset();

  const std::vector<std::string> lines = Lines();
  // The head takes three lines. Without this check, begin() + 3 below could run past the end of a
  // shorter file.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("# korvane-cli ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": line trace of port COM3, firmware file x_FIRMWARE_V1P05.bin")) << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
            (std::vector<std::string>{
                "     0.012 TX  0d 3f 76 65 72 73 69 6f 6e 0d                    .?version.",
                "     0.112 RX  51 75 65 6e 64 72 61 6c 6f 76 69 78 20 4b 6f 72  Quendralovix Kor",
                "     0.128 RX  76 61 6e 65 0d 0a                                vane..",
                "     2.634 TX  0d                                               .",
                "     2.634 TX  0d 21 62 6f 6f 74 6c 6f 61 64 65 72 0d           .!bootloader.",
                "     2.634 --  block 1 sent (1029 bytes) again",
                "     3.634 RX  43                                               C",
                "     4.634 RX  43                                               C",
            }));
}

TEST_F(TraceLogLines, BytesThatStopComingAreInTheFileWithinASecond) {
  std::string error;
  std::unique_ptr<cli::TraceLog> log = cli::TraceLog::Open(path_.string(), "COM3", "x.bin", error);
  ASSERT_TRUE(log) << error;
  // The device's last bytes before it falls silent.
  const std::uint8_t last[] = {'O', 'K'};
  clock_.Advance(20);
  log->Received(last);
  // The flush comes at 1000 ms, 980 ms after the bytes. The row must still show 0.020, the time
  // they arrived, not the time they were written out.
  clock_.Advance(980);
  log->FlushIfDue();
  const std::vector<std::string> lines = Lines();  // with the trace still open
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "     0.020 RX  4f 4b                                            OK");
}

TEST_F(TraceLogLines, WhatIsNoRegularFileIsRefusedAtOnceAndLeftAsItWas) {
  const fs::path folder = dir_.Path() / "folder.log";
  fs::create_directory(folder);
  std::vector<std::pair<std::string, fs::path>> refused = {{"a folder", folder}};
#ifdef _WIN32
  refused.emplace_back("the null device", "NUL");
#else
  // A FIFO without a reader would block the open for good.
  const fs::path fifo = dir_.Path() / "fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  refused.emplace_back("a FIFO", fifo);
  refused.emplace_back("a device", "/dev/null");
#endif
  for (const auto& [name, path] : refused) {
    std::string error;
    EXPECT_FALSE(cli::TraceLog::Open(path.string(), "COM3", "x.bin", error)) << name;
    // The reason is checked as well, since opening a folder for writing would fail anyway, with
    // some other message.
    EXPECT_NE(error.find("it is not a regular file"), std::string::npos) << name << ": " << error;
  }
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(TraceLogLines, AFileThatTakesNoMoreMakesTheTraceIncompleteWithTheReason) {
#ifdef _WIN32
  GTEST_SKIP() << "the file size limit that plays the full disk is a POSIX matter";
#else
  std::string error;
  std::unique_ptr<cli::TraceLog> log = cli::TraceLog::Open(path_.string(), "COM3", "x.bin", error);
  ASSERT_TRUE(log) << error;
  // The file may grow by little more than its head: the disk is full.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit full = before;
  // Only the soft limit is lowered; the hard one stays, so the process may raise the soft one
  // again afterwards.
  full.rlim_cur = 1024;
  // Must come before the limit is set: by default SIGXFSZ ends the process, while with the signal
  // ignored the write fails with an error that the trace can report.
  const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  // At 16 bytes a row this makes 65 rows, so the first frame alone outgrows the 1024 bytes. The
  // later rounds check that the trace can still be used after a failed write.
  const std::vector<std::uint8_t> frame(1029, 0x55);
  for (int i = 0; i < 4; ++i) {
    log->Sent(frame);
    clock_.Advance(1000);
    log->FlushIfDue();
  }
  // The result is kept and compared only after the limit is restored, because the limit holds for
  // every file the process writes, including redirected test output.
  const std::string problem = log->Close();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(problem, path_.string() + ": File too large");
#endif
}

TEST_F(TraceLogLines, ALinkInPlaceOfTheFileIsNotFollowed) {
  const fs::path target = dir_.Path() / "elsewhere";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // link is made.
  std::ofstream(target) << "keep";
  // Windows lets only some users make one.
  std::error_code made;
  fs::create_symlink(target, path_, made);
  if (made) GTEST_SKIP() << "no symbolic link can be made here: " << made.message();
  std::string error;
  EXPECT_FALSE(cli::TraceLog::Open(path_.string(), "COM3", "x.bin", error));
  EXPECT_NE(error.find("link"), std::string::npos) << error;
  std::ifstream in(target);
  // An open that followed the link and truncated or wrote the target would have changed this text.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

// What a port traced by TracingSerialBackend hands to its trace.
class RecordedTrace final : public ILineTrace {
 public:
  void Sent(std::span<const std::uint8_t> bytes) override {
    // The bytes are turned into text at once, because a span only borrows the caller's buffer.
    Add("sent " + fakes::HexBytes(bytes.data(), bytes.size()));
  }
  void Received(std::span<const std::uint8_t> bytes) override {
    Add("received " + fakes::HexBytes(bytes.data(), bytes.size()));
  }
  void Note(std::string_view event) override { Add(std::string(event)); }
  // Returns a copy made under the lock, so the caller can go through it while further lines are
  // added.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void Add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(TracedPorts, EveryOperationOfThePortIsRecorded) {
  fakes::VirtualClock clock;
  fakes::FakeSerialBackend serial(clock);
  fakes::FakeNode held;
  held.error = platform::OpenError::kInUse;
  serial.AddNode("/dev/ttyUSB0", held);
  serial.AddNode("/dev/ttyUSB1");
  // Each write is answered with a single 'C' 10 ms later, so the one write below leaves exactly
  // one byte to read.
  serial.SetPeer([](fakes::FakeSerialPort& port, const std::vector<std::uint8_t>&) { port.Send("C", 10); });
  RecordedTrace trace;
  TracingSerialBackend traced(serial, trace);

  EXPECT_EQ(traced.Open("/dev/ttyUSB0").error, platform::OpenError::kInUse);
  const platform::OpenResult opened = traced.Open("/dev/ttyUSB1");
  ASSERT_TRUE(opened.port);
  // Only speed and stop bits are set; the rest of the "8N2, flow control off, DTR off, RTS off" in
  // the trace comes from the defaults.
  platform::LineSettings settings;
  settings.baudRate = 230400;
  settings.stopBits = 2;
  opened.port->Configure(settings);
  const std::uint8_t frame[] = {0x01, 0x00, 0xFF};
  EXPECT_EQ(opened.port->Write(frame, sizeof frame, 400), sizeof frame);
  EXPECT_EQ(opened.port->ReadByte(2500), 'C');
  // The only 'C' has been read, so this waits out its 2500 ms of virtual time and is recorded as a
  // read without a byte.
  EXPECT_EQ(opened.port->ReadByte(2500), std::nullopt);
  opened.port->Purge(platform::Purge::kInput);
  opened.port->Close();
  // Closing a closed port adds no line: the nine calls above give the eight lines expected below.
  opened.port->Close();

  const std::vector<std::string> lines = trace.Lines();
  ASSERT_EQ(lines.size(), 8u) << testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("open /dev/ttyUSB0: in use")) << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"open /dev/ttyUSB1: opened",
                                      "configure 230400 baud 8N2, flow control off, DTR off, RTS off", "sent 01 00 FF",
                                      "received 43", "read: no byte within 2500 ms", "purge input", "close"}));
}

TEST(TracedPorts, RefusedLineSettingsAreRecordedWithTheReasonThePortGave) {
  fakes::VirtualClock clock;
  fakes::FakeSerialBackend serial(clock);
  fakes::FakeNode server;
  // The port still opens; it is Configure that fails, with this text as its reason.
  server.lineRefusal = "the server set the baud rate to 9600, not 230400";
  serial.AddNode("rfc2217://bench:4000", server);
  RecordedTrace trace;
  TracingSerialBackend traced(serial, trace);

  const platform::OpenResult opened = traced.Open("rfc2217://bench:4000");
  ASSERT_TRUE(opened.port);
  platform::LineSettings settings;
  settings.baudRate = 230400;
  const platform::Configured configured = opened.port->Configure(settings);
  EXPECT_FALSE(configured);
  EXPECT_EQ(configured.reason, server.lineRefusal) << "the trace kept the reason from the caller";
  // The line names the settings that were asked for, not those in force, followed by the reason.
  EXPECT_EQ(trace.Lines().back(),
            "configure 230400 baud 8N1, flow control off, DTR off, RTS off: not applied, the server set the baud rate "
            "to 9600, not 230400");
}

}  // namespace
