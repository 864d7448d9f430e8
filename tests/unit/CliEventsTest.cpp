// korvane-cli's event lines and the station that reads them: each event as it is
// written and read back, the lines that are no event, a port's row built from its run's
// events, the live line, the summary, the exit status of several ports, and runs that
// crash or fall silent, with child processes played by fakes.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Events.h"
#include "cli/station/Station.h"
#include "cli/station/StationRows.h"

namespace {

using cli::Event;

// ---- the event lines

TEST(EventLine, IsWrittenAsTheManualPageShowsIt) {
  EXPECT_EQ(cli::EventLine({"COM3", 2.618, cli::IdentifiedEvent{true, 1.02}}),
            R"({"schema":1,"event":"identified","port":"COM3","time":2.618,"device":"application","version":1.02})");
  EXPECT_EQ(cli::EventLine({"COM3", 20.141, cli::ProgressEvent{10240, 20780}}),
            R"({"schema":1,"event":"progress","port":"COM3","time":20.141,"bytes":10240,"total":20780})");
  EXPECT_EQ(
      cli::EventLine({"COM3", 26.188, cli::FinishedEvent{0, cli::DeviceState::kWritten, 20780, 4.103, {}}}),
      R"({"schema":1,"event":"finished","port":"COM3","time":26.188,"outcome":"written","exit_status":0,)"
      R"("device_state":"written","state_text":"The firmware was written.","bytes":20780,"transfer_seconds":4.103})");
  // Whole seconds stay numbers with a point; the bootloader has no version; a run that
  // did not report its end gets its reason.
  EXPECT_EQ(
      cli::EventLine({"/dev/ttyUSB0", 3, cli::IdentifiedEvent{false, std::nullopt}}),
      R"({"schema":1,"event":"identified","port":"/dev/ttyUSB0","time":3.0,"device":"bootloader","version":null})");
  EXPECT_EQ(
      cli::EventLine({"COM4", 300, cli::FinishedEvent{8, cli::DeviceState::kIncomplete, 3072, std::nullopt, "hung"}}),
      R"({"schema":1,"event":"finished","port":"COM4","time":300.0,"outcome":"no-result","exit_status":8,)"
      R"("device_state":"incomplete","state_text":"The transfer was cut off: the device is in its bootloader and its )"
      R"(firmware is incomplete. Run korvane-cli again before the device is used.","bytes":3072,"transfer_seconds":null,)"
      R"("reason":"hung"})");
}

struct RoundTrip {
  const char* name;
  Event event;
};

class EventLineRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(EventLineRoundTrip, ReadsBackAsItWasWritten) {
  const std::string line = cli::EventLine(GetParam().event);
  EXPECT_EQ(line.find('\n'), std::string::npos) << "a line break inside the line: " << line;
  EXPECT_EQ(cli::ReadEventLine(line), GetParam().event) << line;
}

INSTANTIATE_TEST_SUITE_P(
    EveryEvent, EventLineRoundTrip,
    testing::Values(
        RoundTrip{"Started", {"COM3", 0, cli::StartedEvent{"C:\\fw\\x_Quendralovix_FIRMWARE_V1P05.bin", 20780}}},
        RoundTrip{"Status", {"COM3", 0.5, cli::StatusEvent{kTextRunning, "Programming running..."}}},
        RoundTrip{
            "MessageWithLineBreaksQuotesAndUmlauts",
            {"COM3", 12.25, cli::MessageEvent{NoticeKind::kError, "Fehler", "\"Gerät\"\n\nnicht gefunden\t\x01 \\ /"}}},
        RoundTrip{"Identified", {"rfc2217://[::1]:4000", 2.618, cli::IdentifiedEvent{true, 1.02}}},
        RoundTrip{"FileAccepted", {"COM3", 3, cli::FileEvent{true, "x.bin", {}}}},
        RoundTrip{"FileRefused", {"COM3", 3, cli::FileEvent{false, "x.bin", "This software can not perform..."}}},
        RoundTrip{"Bootloader", {"COM3", 18.1, cli::BootloaderEvent{}}},
        RoundTrip{"Progress", {"COM3", 19.5, cli::ProgressEvent{10240, 20780}}},
        RoundTrip{"Finished", {"COM3", 26.188, cli::FinishedEvent{7, cli::DeviceState::kIncomplete, 3072, 1.5, {}}}},
        RoundTrip{"FinishedForARunThatDidNot",
                  {"COM3", 300, cli::FinishedEvent{8, cli::DeviceState::kMaybeBootloader, 0, std::nullopt, "hung"}}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(EventLine, BytesThatAreNoUtf8AreReplacedAndTheLineStaysReadable) {
  const std::string line = cli::EventLine({"COM3", 0, cli::StartedEvent{"/tmp/F\xFCr \xC3\xA4.bin", 1}});
  const std::optional<Event> event = cli::ReadEventLine(line);
  ASSERT_TRUE(event) << line;
  EXPECT_EQ(std::get<cli::StartedEvent>(event->body).file, "/tmp/F\xEF\xBF\xBDr \xC3\xA4.bin");
}

TEST(EventLine, OfALaterKorvaneCliIsReadAsAnEventPassedOver) {
  const std::optional<Event> event =
      cli::ReadEventLine(R"({"schema":1,"event":"verified","port":"COM3","time":40,"unit":7,"version":1.05})");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->body, cli::EventBody(cli::LaterEvent{"verified"}));
}

// An event of as many fields as may be, padded with fields of a later korvane-cli.
std::string EventOfFields(std::size_t count) {
  std::string line = R"({"schema":1,"event":"bootloader","port":"COM3","time":1)";
  for (std::size_t i = 4; i < count; ++i) line += ",\"later" + std::to_string(i) + "\":" + std::to_string(i);
  return line + "}";
}

TEST(EventLine, WhatIsNoEventOfThisSchemaIsNotRead) {
  const std::string longText(cli::kEventLineMax, 'x');
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"a diagnostic line", "korvane: cannot open the port"},
      {"a bare number", "42"},
      {"nested object", R"({"schema":1,"event":"bootloader","port":"COM3","time":1,"x":{"b":1}})"},
      {"array", R"({"schema":1,"event":"bootloader","port":"COM3","time":1,"x":[1]})"},
      {"text after the object", R"({"schema":1,"event":"bootloader","port":"COM3","time":1} x)"},
      {"two objects", R"({"schema":1,"event":"bootloader","port":"COM3","time":1}{"a":1})"},
      {"cut short", R"({"schema":1,"event":"bootloader","port":"COM3","ti)"},
      {"invalid UTF-8 inside a string", "{\"schema\":1,\"event\":\"bootloader\",\"port\":\"\xFF\",\"time\":1}"},
      {"another schema", R"({"schema":2,"event":"bootloader","port":"COM3","time":1})"},
      {"no name", R"({"schema":1,"event":"","port":"COM3","time":1})"},
      {"no port", R"({"schema":1,"event":"bootloader","time":1})"},
      {"a field of its event missing", R"({"schema":1,"event":"progress","port":"COM3","time":1,"bytes":5})"},
      {"text where a number belongs",
       R"({"schema":1,"event":"progress","port":"COM3","time":1,"bytes":"5","total":9})"},
      {"a decimal where a whole number belongs",
       R"({"schema":1,"event":"progress","port":"COM3","time":1,"bytes":5.0,"total":9})"},
      {"negative bytes", R"({"schema":1,"event":"progress","port":"COM3","time":1,"bytes":-1,"total":9})"},
      {"bytes no file has",
       R"({"schema":1,"event":"progress","port":"COM3","time":1,"bytes":18446744073709551615,"total":9})"},
      {"negative time", R"({"schema":1,"event":"bootloader","port":"COM3","time":-1})"},
      {"an exit status beyond an int",
       R"({"schema":1,"event":"finished","port":"COM3","time":1,"exit_status":4294967296,"device_state":"written",)"
       R"("bytes":0,"transfer_seconds":null})"},
      {"an exit status no process ends with",
       R"({"schema":1,"event":"finished","port":"COM3","time":1,"exit_status":256,"device_state":"written",)"
       R"("bytes":0,"transfer_seconds":null})"},
      {"an unknown device state",
       R"({"schema":1,"event":"finished","port":"COM3","time":1,"exit_status":0,"device_state":"happy",)"
       R"("bytes":0,"transfer_seconds":null})"},
      {"a status text the catalogue does not have",
       R"({"schema":1,"event":"status","port":"COM3","time":1,"entry":49,"text":"?"})"},
      {"too many fields", EventOfFields(cli::kEventFieldsMax + 1)},
      {"too long", R"({"schema":1,"event":"status","port":"COM3","time":1,"entry":37,"text":")" + longText + R"("})"},
  };
  for (const auto& [name, line] : refused)
    EXPECT_FALSE(cli::ReadEventLine(line)) << name << ": " << line.substr(0, 200);
  EXPECT_TRUE(cli::ReadEventLine(EventOfFields(cli::kEventFieldsMax))) << "an event of as many fields as may be";
}

// ---- a port's row

Event Read(const std::string& line) {
  std::optional<Event> event = cli::ReadEventLine(line);
  EXPECT_TRUE(event) << line;
  return event.value_or(Event{});
}

// The events of a run on an application firmware 1.02, up to half of a transfer of
// 20,780 bytes that has taken 1 s so far.
cli::PortRow HalfwayRow() {
  cli::PortRow row;
  row.port = "COM3";
  for (const char* line : {
           R"({"schema":1,"event":"started","port":"COM3","time":0,"file":"x.bin","image_bytes":20780})",
           R"({"schema":1,"event":"identified","port":"COM3","time":2.6,"device":"application","version":1.02})",
           R"({"schema":1,"event":"status","port":"COM3","time":2.7,"entry":45,"text":"Preparing programming..."})",
           R"({"schema":1,"event":"status","port":"COM3","time":18.1,"entry":37,"text":"Programming running..."})",
           R"({"schema":1,"event":"progress","port":"COM3","time":18.5,"bytes":0,"total":20780})",
           R"({"schema":1,"event":"progress","port":"COM3","time":19.5,"bytes":10240,"total":20780})",
       }) {
    cli::ApplyEvent(row, Read(line));
  }
  return row;
}

TEST(PortRow, FollowsTheRunThroughItsEvents) {
  cli::PortRow row = HalfwayRow();
  EXPECT_EQ(row.run.phase, cli::Phase::kUploading);
  EXPECT_EQ(cli::DeviceBefore(row.run), "application 1.02");
  EXPECT_EQ(row.run.bytes, 10240u);
  EXPECT_EQ(row.run.total, 20780u);
  EXPECT_EQ(cli::TransferRate(row.run), 10240.0);
  EXPECT_FALSE(row.run.exitStatus);

  cli::ApplyEvent(row, Read(R"({"schema":1,"event":"finished","port":"COM3","time":30,"outcome":"transfer-failed",)"
                            R"("exit_status":7,"device_state":"incomplete","bytes":12288,"transfer_seconds":null})"));
  EXPECT_EQ(row.run.exitStatus, cli::kExitTransferFailed);
  EXPECT_EQ(row.state, cli::DeviceState::kIncomplete);
  EXPECT_EQ(row.run.bytes, 12288u);
}

TEST(PortRow, LiveLineShowsDeviceBarBytesAndRateWithinTheTerminal) {
  const cli::PortRow row = HalfwayRow();
  EXPECT_EQ(cli::LiveLine(row, 6, 0),
            "COM3    application 1.02  [#########-----------]  49 %  10,240 / 20,780 bytes  10.2 KB/s");
  EXPECT_EQ(cli::LiveLine(row, 6, 41), "COM3    application 1.02  [#########----") << "wider than 40 columns";

  cli::PortRow checking;
  checking.port = "/dev/ttyUSB0";
  checking.status = "Searching Quendralovix...";
  EXPECT_EQ(cli::LiveLine(checking, 12, 0), "/dev/ttyUSB0                    Searching Quendralovix...");
}

TEST(PortRow, SummaryHasAColumnForEachFigureAndARowForEachPort) {
  cli::PortRow written = HalfwayRow();
  written.run.bytes = 20780;
  written.run.transferLast = 20.5;
  written.run.exitStatus = cli::kExitDone;
  written.seconds = 26.4;
  cli::PortRow silent;
  silent.port = "/dev/ttyUSB1";
  silent.run.exitStatus = cli::kExitDeviceNotFound;
  silent.seconds = 12.6;

  EXPECT_EQ(cli::SummaryTable({written, silent}),
            "Port          Before            Outcome                    Bytes  Time       Rate\n"
            "COM3          application 1.02  the firmware was written  20,780  0:26  10.4 KB/s\n"
            "/dev/ttyUSB1  -                 no Quendralovix answered       0  0:13          -\n");
}

struct StationStatus {
  const char* name;
  std::vector<int> ports;  // each port's exit status, in command-line order
  bool interrupted;
  int expected;
};

class StationExitStatus : public testing::TestWithParam<StationStatus> {};

TEST_P(StationExitStatus, FollowsTheDocumentedRule) {
  std::vector<cli::PortRow> rows;
  for (const int status : GetParam().ports) {
    rows.emplace_back();
    rows.back().run.exitStatus = status;
  }
  EXPECT_EQ(cli::StationExitStatus(rows, GetParam().interrupted), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rule, StationExitStatus,
                         testing::Values(StationStatus{"EveryDeviceWritten", {0, 0, 0}, false, 0},
                                         StationStatus{"FirstFailureInCommandLineOrder", {0, 6, 3}, false, 6},
                                         StationStatus{"ACrashIsNoResult", {0, 8, 0}, false, 8},
                                         StationStatus{"InterruptedBeforeAllWereWritten", {0, 7, 130}, true, 130},
                                         StationStatus{"InterruptedAfterAllWereWritten", {0, 0}, true, 0}),
                         [](const auto& tc) { return std::string(tc.param.name); });

// ---- the station with child processes played by fakes

// A run that prints its lines, then ends as told, or never ends until it is killed.
// Asked to stop (its input closed), it prints what it would print then and ends so; a
// kill that comes after that is noted in killedAfterAsking, which outlives it.
class FakeRun final : public cli::IChildProcess {
 public:
  FakeRun(std::vector<std::string> lines, std::optional<cli::ChildEnd> end, std::vector<std::string> linesOnStop = {},
          std::optional<cli::ChildEnd> endOnStop = std::nullopt, std::atomic<bool>* killedAfterAsking = nullptr)
      : output_(Joined(lines)),
        end_(std::move(end)),
        onStop_(Joined(linesOnStop)),
        endOnStop_(std::move(endOnStop)),
        killedAfterAsking_(killedAfterAsking) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !output_.empty() || end_ || killed_; });
    const std::size_t got = std::min(size, output_.size());
    output_.copy(buffer, got);
    output_.erase(0, got);
    return got;
  }
  void CloseInput() override {
    std::lock_guard lock(mutex_);
    if (inputClosed_) return;
    inputClosed_ = true;
    output_ += onStop_;
    if (!end_) end_ = endOnStop_;
    changed_.notify_all();
  }
  void Kill() override {
    std::lock_guard lock(mutex_);
    if (killedAfterAsking_ != nullptr && inputClosed_) *killedAfterAsking_ = true;
    killed_ = true;
    changed_.notify_all();
  }
  cli::ChildEnd Wait() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return end_ || killed_; });
    if (killed_ && !end_) return {false, 9, "signal 9 (Killed)"};
    return *end_;
  }

 private:
  static std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::optional<cli::ChildEnd> end_;
  std::string onStop_;
  std::optional<cli::ChildEnd> endOnStop_;
  bool inputClosed_ = false;
  bool killed_ = false;
  std::atomic<bool>* killedAfterAsking_;
};

// What a station printed, and its exit status.
struct StationRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::vector<std::string>> arguments;  // of each run started
};

std::string Contents(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
  std::fclose(file);
  return text;
}

StationRun RunStation(cli::StationSettings settings, std::vector<std::unique_ptr<cli::IChildProcess>> runs) {
  StationRun result;
  cli::StationOutput output;
  output.out = std::tmpfile();
  output.err = std::tmpfile();
  std::size_t next = 0;
  result.status = cli::RunStation(settings, output, [&](const std::vector<std::string>& arguments, std::string&) {
    result.arguments.push_back(arguments);
    return std::move(runs.at(next++));
  });
  result.out = Contents(output.out);
  result.err = Contents(output.err);
  return result;
}

std::string Finished(const std::string& port, int status, const std::string& outcome, const std::string& state) {
  return R"({"schema":1,"event":"finished","port":")" + port + R"(","time":3,"outcome":")" + outcome +
         R"(","exit_status":)" + std::to_string(status) + R"(,"device_state":")" + state +
         R"(","bytes":0,"transfer_seconds":null})";
}

TEST(Station, EachPortsRunEndsInItsOwnRowAndTheFirstFailureIsTheStatus) {
  std::vector<std::unique_ptr<cli::IChildProcess>> runs;
  runs.push_back(std::make_unique<FakeRun>(
      std::vector<std::string>{
          R"({"schema":1,"event":"identified","port":"COM3","time":1,"device":"bootloader","version":null})",
          Finished("COM3", 0, "written", "written")},
      cli::ChildEnd{true, 0, ""}));
  runs.push_back(
      std::make_unique<FakeRun>(std::vector<std::string>{"korvane: cannot open the port: COM4: no such device",
                                                         Finished("COM4", 3, "port", "unchanged")},
                                cli::ChildEnd{true, 3, ""}));
  // Crashes in the middle of the transfer.
  runs.push_back(std::make_unique<FakeRun>(
      std::vector<std::string>{
          R"({"schema":1,"event":"status","port":"COM5","time":9,"entry":37,"text":"Programming running..."})"},
      cli::ChildEnd{false, 11, "signal 11 (Segmentation fault)"}));

  cli::StationSettings settings;
  settings.ports = {"COM3", "COM4", "COM5"};
  settings.file = "x_Quendralovix_FIRMWARE_V1P05.bin";
  settings.log = "trace.log";
  const StationRun station = RunStation(settings, std::move(runs));

  EXPECT_EQ(station.status, cli::kExitPort) << station.out << station.err;
  ASSERT_EQ(station.arguments.size(), 3u);
  EXPECT_EQ(station.arguments[1], (std::vector<std::string>{"--port", "COM4", "--file", settings.file,
                                                            "--station-child", "--log", "trace-COM4.log"}));
  EXPECT_NE(station.out.find("\nCOM3  bootloader  the firmware was written "), std::string::npos) << station.out;
  EXPECT_NE(station.out.find("\nCOM4  -           the port cannot be used "), std::string::npos) << station.out;
  EXPECT_NE(station.out.find("\nCOM5  -           no result (crashed or hung) "), std::string::npos) << station.out;
  EXPECT_NE(station.err.find("COM4: korvane: cannot open the port"), std::string::npos) << station.err;
  EXPECT_NE(station.err.find("COM5: The run on this port ended without a result: signal 11 (Segmentation fault)"),
            std::string::npos)
      << station.err;
}

// A run's pipe also carries its error output, whatever that holds: a line without an end
// is cut and what follows it is still read, and a finished event whose exit status no
// process ends with is no report of an end.
TEST(Station, ReadsWhatItsRunsWriteWithinLimits) {
  const std::string endless(5 * cli::kEventLineMax, 'x');
  std::vector<std::unique_ptr<cli::IChildProcess>> runs;
  runs.push_back(std::make_unique<FakeRun>(std::vector<std::string>{endless, Finished("COM3", 0, "written", "written")},
                                           cli::ChildEnd{true, 0, ""}));
  runs.push_back(std::make_unique<FakeRun>(
      std::vector<std::string>{
          R"({"schema":1,"event":"finished","port":"COM4","time":3,"outcome":"written","exit_status":4294967296,)"
          R"("device_state":"written","bytes":0,"transfer_seconds":null})"},
      cli::ChildEnd{true, 0, ""}));

  cli::StationSettings settings;
  settings.ports = {"COM3", "COM4"};
  settings.file = "x_Quendralovix_FIRMWARE_V1P05.bin";
  const StationRun station = RunStation(settings, std::move(runs));

  EXPECT_EQ(station.status, cli::kExitNoResult) << "an exit status beyond an int was taken for one: " << station.out;
  EXPECT_NE(station.out.find("\nCOM3  -       the firmware was written "), std::string::npos) << station.out;
  EXPECT_NE(station.out.find("\nCOM4  -       no result (crashed or hung) "), std::string::npos) << station.out;
  EXPECT_NE(station.err.find("COM3: xxxxxxxx"), std::string::npos);
  EXPECT_LT(station.err.size(), 2 * cli::kEventLineMax) << "the line without an end was kept whole";
}

// A run that falls silent is asked to stop, and killed only if it has not ended after
// the grace; either way it ends as hung, whatever it says about its end when asked.
class SilentRun : public testing::TestWithParam<bool> {};

TEST_P(SilentRun, IsAskedToStopAndReportedAsHungInItsFinishedEvent) {
  const bool endsWhenAsked = GetParam();
  std::vector<std::unique_ptr<cli::IChildProcess>> runs;
  runs.push_back(std::make_unique<FakeRun>(std::vector<std::string>{Finished("COM3", 0, "written", "written")},
                                           cli::ChildEnd{true, 0, ""}));
  std::vector<std::string> onStop;
  std::optional<cli::ChildEnd> endOnStop;
  if (endsWhenAsked) {
    onStop = {Finished("COM4", 130, "interrupted", "maybe-bootloader")};
    endOnStop = cli::ChildEnd{true, 130, ""};
  }
  std::atomic<bool> killedAfterAsking{false};
  runs.push_back(std::make_unique<FakeRun>(
      std::vector<std::string>{
          R"({"schema":1,"event":"status","port":"COM4","time":2,"entry":45,"text":"Preparing programming..."})",
          R"({"schema":1,"event":"identified","port":"COM4","time":1,"device":"application","version":1.02})"},
      std::nullopt, onStop, endOnStop, &killedAfterAsking));

  cli::StationSettings settings;
  settings.ports = {"COM3", "COM4"};
  settings.file = "x_Quendralovix_FIRMWARE_V1P05.bin";
  settings.json = true;
  settings.silenceLimitMs = 300;
  settings.stopGraceMs = 200;
  const StationRun station = RunStation(settings, std::move(runs));

  EXPECT_EQ(station.status, cli::kExitNoResult) << station.out << station.err;
  EXPECT_EQ(killedAfterAsking, !endsWhenAsked) << "a run that ends when asked needs no kill; one that does not, one";
  EXPECT_EQ(station.out.find("interrupted"), std::string::npos) << "the hung run's own end was passed on";
  std::string lastLine;
  std::optional<Event> last;
  std::size_t start = 0;
  for (std::size_t end; (end = station.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lastLine = station.out.substr(start, end - start);
    last = cli::ReadEventLine(lastLine);
    ASSERT_TRUE(last) << "standard output holds a line that is no event: " << lastLine;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->port, "COM4");
  const auto* finished = std::get_if<cli::FinishedEvent>(&last->body);
  ASSERT_NE(finished, nullptr) << lastLine;
  EXPECT_NE(lastLine.find(R"("outcome":"no-result")"), std::string::npos) << lastLine;
  EXPECT_EQ(finished->exitStatus, cli::kExitNoResult);
  EXPECT_EQ(finished->state, cli::DeviceState::kMaybeBootloader)
      << "the run was switching the device to its bootloader";
  EXPECT_NE(finished->reason.find("nothing was heard from it for 300 ms"), std::string::npos) << finished->reason;
}

INSTANTIATE_TEST_SUITE_P(Station, SilentRun, testing::Bool(), [](const auto& tc) {
  return tc.param ? std::string("EndsWhenAsked") : std::string("KilledAfterTheGrace");
});

}  // namespace
