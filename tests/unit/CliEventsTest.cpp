// korvane-cli's event lines and the station that reads them: each event as it is
// written and read back, the lines that are no event, a port's row built from its run's
// events, the live line, the summary, the exit status of several ports, and runs that
// crash or fall silent, with child processes played by fakes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TmpFile.h"
#include "cli/Events.h"
#include "cli/station/Station.h"
#include "cli/station/StationRows.h"
#include "cli/system/StopRequest.h"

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
  // A unit of a slot has its number after the port; a check's success is "checked".
  EXPECT_EQ(cli::EventLine({"COM3", 40.5, cli::VerifiedEvent{1.05}, 7}),
            R"({"schema":1,"event":"verified","port":"COM3","unit":7,"time":40.5,"version":1.05})");
  EXPECT_EQ(
      cli::EventLine(
          {"COM3", 2.7,
           cli::FinishedEvent{0, cli::DeviceState::kUnchanged, 0, std::nullopt, {}, cli::Success::kChecked}}),
      R"({"schema":1,"event":"finished","port":"COM3","time":2.7,"outcome":"checked","exit_status":0,)"
      R"("device_state":"unchanged","state_text":"The device was not changed.","bytes":0,"transfer_seconds":null})");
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
                  {"COM3", 300, cli::FinishedEvent{8, cli::DeviceState::kMaybeBootloader, 0, std::nullopt, "hung"}}},
        RoundTrip{"Verifying", {"COM3", 30.5, cli::VerifyingEvent{180}, 3}},
        RoundTrip{"Verified", {"COM3", 33.25, cli::VerifiedEvent{1.05}, 3}},
        RoundTrip{"FinishedVerified",
                  {"COM3", 34,
                   cli::FinishedEvent{0, cli::DeviceState::kWritten, 20780, 1.5, {}, cli::Success::kVerified}, 3}},
        RoundTrip{"FinishedChecked",
                  {"COM3", 3,
                   cli::FinishedEvent{0, cli::DeviceState::kUnchanged, 0, std::nullopt, {}, cli::Success::kChecked}}},
        RoundTrip{
            "FinishedAlreadyCurrent",
            {"COM3", 3,
             cli::FinishedEvent{0, cli::DeviceState::kUnchanged, 0, std::nullopt, {}, cli::Success::kAlreadyCurrent},
             12}},
        RoundTrip{"FinishedNotRunning",
                  {"COM3", 200, cli::FinishedEvent{9, cli::DeviceState::kWritten, 20780, 1.5, {}}, 2}},
        RoundTrip{"Waiting", {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", 7200, cli::WaitingEvent{}}},
        RoundTrip{"PortUnusable",
                  {"/dev/ttyUSB0", 1.5,
                   cli::PortUnusableEvent{"/dev/ttyUSB0: Permission denied; the port belongs to the group dialout"}}},
        RoundTrip{"JournalFailed",
                  {"COM3", 34, cli::JournalFailedEvent{"write line.csv: No space left on device"}, 4}}),
    [](const auto& tc) { return std::string(tc.param.name); });

TEST(EventLine, BytesThatAreNoUtf8AreReplacedAndTheLineStaysReadable) {
  const std::string line = cli::EventLine({"COM3", 0, cli::StartedEvent{"/tmp/F\xFCr \xC3\xA4.bin", 1}});
  const std::optional<Event> event = cli::ReadEventLine(line);
  ASSERT_TRUE(event) << line;
  EXPECT_EQ(std::get<cli::StartedEvent>(event->body).file, "/tmp/F\xEF\xBF\xBDr \xC3\xA4.bin");
}

TEST(EventLine, AnOutcomeOfStatusZeroBesideAnotherStatusIsThatStatusAlone) {
  const std::string line =
      R"({"schema":1,"event":"finished","port":"COM3","time":1,"outcome":"checked","exit_status":4,)"
      R"("device_state":"unchanged","bytes":0,"transfer_seconds":null})";
  const std::optional<Event> event = cli::ReadEventLine(line);
  ASSERT_TRUE(event);
  EXPECT_EQ(std::get<cli::FinishedEvent>(event->body).success, cli::FinishedEvent{}.success);
  EXPECT_EQ(cli::ReadEventLine(cli::EventLine(*event)), event) << "written again, it reads the same";
}

TEST(EventLine, OfALaterKorvaneCliIsReadAsAnEventPassedOver) {
  const std::optional<Event> event =
      cli::ReadEventLine(R"({"schema":1,"event":"calibrated","port":"COM3","time":40,"unit":7,"offset":1.05})");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->body, cli::EventBody(cli::LaterEvent{"calibrated"}));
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
      {"unit 0", R"({"schema":1,"event":"bootloader","port":"COM3","unit":0,"time":1})"},
      {"a unit in words", R"({"schema":1,"event":"bootloader","port":"COM3","unit":"2","time":1})"},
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

// ---- a slot of the line (--watch)

// A slot on /dev/ttyUSB0 after these events, one line each.
cli::PortRow SlotAfter(const std::vector<std::string>& lines) {
  cli::PortRow row;
  row.port = "/dev/ttyUSB0";
  row.watch = true;
  for (const std::string& line : lines) cli::ApplyEvent(row, Read(line));
  return row;
}

std::string SlotEvent(const std::string& rest, int unit = 0) {
  return R"({"schema":1,"port":"/dev/ttyUSB0",)" +
         std::string(unit > 0 ? R"("unit":)" + std::to_string(unit) + "," : "") + R"("time":1,)" + rest + "}";
}

TEST(SlotRow, ShowsWhatTheOperatorDoesNextAndCountsEachUnitByItsEnd) {
  const std::string waiting = SlotEvent(R"("event":"waiting")");
  const std::string denied = SlotEvent(
      R"("event":"port-unusable","reason":"/dev/ttyUSB0: Permission denied; the port belongs to the group dialout: )"
      R"(join it with \"sudo adduser $USER dialout\", then log in again")");
  const auto started = [](int unit) {
    return SlotEvent(R"("event":"started","file":"x.bin","image_bytes":20780)", unit);
  };
  const auto application = [](int unit, const char* version) {
    return SlotEvent(R"("event":"identified","device":"application","version":)" + std::string(version), unit);
  };
  const auto finished = [](int unit, int status, const char* outcome) {
    return SlotEvent(R"("event":"finished","outcome":")" + std::string(outcome) + R"(","exit_status":)" +
                         std::to_string(status) + R"(,"device_state":"written","bytes":0,"transfer_seconds":null)",
                     unit);
  };
  struct Step {
    std::vector<std::string> events;
    std::string line;  // the live line after them, without the port
  };
  const std::vector<Step> steps = {
      {{waiting}, "waiting for a device"},
      {{denied},
       "port unusable: /dev/ttyUSB0: Permission denied; the port belongs to the group dialout: join it with "
       "\"sudo adduser $USER dialout\", then log in again"},
      {{waiting}, "waiting for a device"},
      {{started(1), application(1, "1.02"), SlotEvent(R"("event":"verifying","wait_seconds":180)", 1)},
       "unit 1  application 1.02  verifying: waiting for the new firmware to answer"},
      {{SlotEvent(R"("event":"verified","version":1.05)", 1), finished(1, 0, "verified")},
       "unit 1  application 1.02  done: take it off (1.05)"},
      {{waiting, started(2), application(2, "1.05"), finished(2, 0, "already-current")},
       "unit 2  application 1.05  already current: take it off"},
      {{waiting, started(3), application(3, "1.06"), finished(3, 5, "file-refused")},
       "unit 3  application 1.06  failed: take it off (the file was refused)"},
  };
  std::vector<std::string> all;
  for (const Step& step : steps) {
    all.insert(all.end(), step.events.begin(), step.events.end());
    EXPECT_EQ(cli::LiveLine(SlotAfter(all), 12, 0), "/dev/ttyUSB0  " + step.line);
  }

  const cli::PortRow row = SlotAfter(all);
  EXPECT_EQ(cli::SummaryTable({row}),
            "Port          Units  Verified  Failed  Already current\n"
            "/dev/ttyUSB0      3         1       1                1\n");
  EXPECT_EQ(cli::CountersLine({row, row}), "Verified 2   Failed 2   Already current 2");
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
  // Runs of a single shot are never held.
  void Send(const std::string& /*line*/) override {}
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
  result.out = fakes::ContentsAndClose(output.out);
  result.err = fakes::ContentsAndClose(output.err);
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

// ---- a station of slots (--watch), with each slot played by a fake

// What a scripted slot was told by the station. It outlives the slot, which the station
// destroys before it returns.
struct SlotHeard {
  std::mutex mutex;
  std::vector<std::string> sent;
  std::optional<long long> inputClosedAtMs;

  std::vector<std::string> Sent() {
    std::lock_guard lock(mutex);
    return sent;
  }
  std::optional<long long> InputClosedAtMs() {
    std::lock_guard lock(mutex);
    return inputClosedAtMs;
  }
};

// A slot that says each line of its script at its moment (milliseconds after its
// start), then waits for the station's word: a hold or the end of its input ends it;
// or, with endsAfterScript, it ends by itself with status.
class ScriptedSlot final : public cli::IChildProcess {
 public:
  struct Line {
    int atMs;
    std::string text;
  };
  ScriptedSlot(std::vector<Line> script, std::shared_ptr<SlotHeard> heard,
               std::optional<int> endsAfterScript = std::nullopt)
      : script_(std::move(script)),
        heard_(std::move(heard)),
        endsAfterScript_(endsAfterScript),
        start_(std::chrono::steady_clock::now()) {}

  std::size_t Read(char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!pending_.empty()) {
        const std::size_t got = std::min(size, pending_.size());
        pending_.copy(buffer, got);
        pending_.erase(0, got);
        return got;
      }
      if (killed_ || ending_) return 0;
      if (next_ == script_.size()) {
        if (endsAfterScript_) return 0;
        changed_.wait(lock);
        continue;
      }
      const auto due = start_ + std::chrono::milliseconds(script_[next_].atMs);
      if (std::chrono::steady_clock::now() >= due) {
        pending_ = script_[next_++].text + "\n";
      } else {
        changed_.wait_until(lock, due);
      }
    }
  }
  void Send(const std::string& line) override {
    {
      std::lock_guard lock(heard_->mutex);
      heard_->sent.push_back(line);
    }
    if (line == cli::kHoldLine) End();
  }
  void CloseInput() override {
    {
      std::lock_guard lock(heard_->mutex);
      if (!heard_->inputClosedAtMs) heard_->inputClosedAtMs = MsSinceStart();
    }
    End();
  }
  void Kill() override {
    std::lock_guard lock(mutex_);
    killed_ = true;
    changed_.notify_all();
  }
  cli::ChildEnd Wait() override {
    std::lock_guard lock(mutex_);
    if (killed_) return {false, 9, "signal 9 (Killed)"};
    return {true, endsAfterScript_.value_or(0), ""};
  }

 private:
  void End() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    changed_.notify_all();
  }
  long long MsSinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> script_;
  std::shared_ptr<SlotHeard> heard_;
  std::size_t next_ = 0;
  std::optional<int> endsAfterScript_;
  std::chrono::steady_clock::time_point start_;
  std::string pending_;
  bool ending_ = false;
  bool killed_ = false;
};

std::string UnitLine(const std::string& port, int unit, const std::string& rest) {
  return R"({"schema":1,"port":")" + port + R"(","unit":)" + std::to_string(unit) + R"(,"time":1,)" + rest + "}";
}
std::string UnitStarted(const std::string& port, int unit) {
  return UnitLine(port, unit, R"("event":"started","file":"x.bin","image_bytes":20780)");
}
std::string UnitFinished(const std::string& port, int unit, int status, const std::string& outcome) {
  return UnitLine(port, unit,
                  R"("event":"finished","outcome":")" + outcome + R"(","exit_status":)" + std::to_string(status) +
                      R"(,"device_state":"written","bytes":20780,"transfer_seconds":1.0)");
}
std::string SlotWaiting(const std::string& port) {
  return R"({"schema":1,"event":"waiting","port":")" + port + R"(","time":0})";
}

cli::StationSettings WatchSettings(std::vector<std::string> ports) {
  cli::StationSettings settings;
  settings.ports = std::move(ports);
  settings.file = "x_Quendralovix_FIRMWARE_V1P05.bin";
  settings.watch = true;
  settings.verify = true;
  settings.verifyWaitS = 180;
  return settings;
}

// A slot that waits for a device says nothing for as long as it waits, and is left
// alone; once a unit has started, the hang limit holds again.
TEST(SlotStation, AWaitingSlotIsNotTakenForHungButAUnitThatFallsSilentIs) {
  constexpr int kLimitMs = 300;
  const auto fake = std::make_shared<SlotHeard>();
  std::vector<std::unique_ptr<cli::IChildProcess>> runs;
  runs.push_back(std::make_unique<ScriptedSlot>(
      std::vector<ScriptedSlot::Line>{
          {0, SlotWaiting("COM3")},
          {4 * kLimitMs, UnitStarted("COM3", 1)},
          {4 * kLimitMs, UnitLine("COM3", 1, R"("event":"status","entry":45,"text":"Preparing programming...")")}},
      fake));

  cli::StationSettings settings = WatchSettings({"COM3"});
  settings.silenceLimitMs = kLimitMs;
  settings.stopGraceMs = 200;
  const StationRun station = RunStation(settings, std::move(runs));

  EXPECT_EQ(station.status, cli::kExitNoResult) << station.out << station.err;
  ASSERT_TRUE(fake->InputClosedAtMs());
  EXPECT_GE(*fake->InputClosedAtMs(), 4 * kLimitMs + kLimitMs) << "asked to stop while it waited for a device";
  EXPECT_NE(station.err.find("COM3: The run on this port was stopped: nothing was heard from it for 300 ms."),
            std::string::npos)
      << station.err;
  EXPECT_NE(station.out.find("\nCOM3      1         0       1                0\n"), std::string::npos) << station.out;
}

// The status is that of the first unit to fail, whichever slot it was on; a record that
// could not be written holds every slot (none starts another unit) and makes it 10.
TEST(SlotStation, TheFirstUnitToFailGivesTheStatusAndAJournalThatFailsHoldsEverySlot) {
  for (const bool journalFails : {false, true}) {
    SCOPED_TRACE(journalFails ? "the journal fails" : "the journal is written");
    std::vector<ScriptedSlot::Line> first = {
        {0, SlotWaiting("COM3")}, {10, UnitStarted("COM3", 1)}, {400, UnitFinished("COM3", 1, 7, "transfer-failed")}};
    if (journalFails)
      first.push_back({410, UnitLine("COM3", 1, R"("event":"journal-failed","reason":"write j.csv: No space left")")});
    const auto held = std::make_shared<SlotHeard>();
    std::vector<std::unique_ptr<cli::IChildProcess>> runs;
    runs.push_back(std::make_unique<ScriptedSlot>(first, std::make_shared<SlotHeard>(),
                                                  journalFails ? cli::kExitJournal : cli::kExitTransferFailed));
    runs.push_back(
        std::make_unique<ScriptedSlot>(std::vector<ScriptedSlot::Line>{{0, SlotWaiting("COM4")},
                                                                       {10, UnitStarted("COM4", 1)},
                                                                       {100, UnitFinished("COM4", 1, 9, "not-running")},
                                                                       {110, SlotWaiting("COM4")}},
                                       held, journalFails ? std::nullopt : std::optional<int>(cli::kExitNotRunning)));

    const StationRun station = RunStation(WatchSettings({"COM3", "COM4"}), std::move(runs));

    EXPECT_EQ(station.status, journalFails ? cli::kExitJournal : cli::kExitNotRunning) << station.out << station.err;
    EXPECT_EQ(held->Sent(), journalFails ? std::vector<std::string>{"hold"} : std::vector<std::string>{});
    if (journalFails) {
      EXPECT_NE(station.err.find("COM3: The journal cannot be written: write j.csv: No space left"), std::string::npos)
          << station.err;
      EXPECT_NE(station.err.find("No slot starts another unit."), std::string::npos) << station.err;
    }
    EXPECT_NE(station.out.find("\nCOM4      1         0       1                0\n"), std::string::npos) << station.out;
  }
}

}  // namespace
