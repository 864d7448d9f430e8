// korvane-cli's event lines and the station that reads them: the JSON of one line, a
// port's row built from its run's events, the live line, the summary, the exit status
// of several ports, and runs that crash or fall silent, with child processes played by
// fakes.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/Json.h"
#include "cli/run/EventView.h"
#include "cli/station/Station.h"
#include "cli/station/StationRows.h"

namespace {

using cli::JsonObject;
using cli::JsonValue;

// ---- one line of JSON

TEST(EventJson, EveryKindOfValueComesBackAsItWasWritten) {
  JsonObject object;
  object.Set("text", std::string("quote \" backslash \\ tab \t line\nend \x01 Gerät"));
  object.Set("whole", std::int64_t{-503808});
  object.Set("number", 1.02);
  object.Set("whole seconds", 2.0);
  object.Set("yes", true);
  object.Set("nothing", nullptr);
  object.Set("name", "a pointer stays a string");

  const std::string line = object.Encode();
  EXPECT_EQ(line.find('\n'), std::string::npos) << "a line break inside the line: " << line;
  const std::optional<JsonObject> back = JsonObject::Parse(line);
  ASSERT_TRUE(back) << line;
  EXPECT_EQ(back->Fields(), object.Fields()) << line;
  EXPECT_EQ(back->Text("name"), "a pointer stays a string");
  EXPECT_EQ(back->Number("number"), 1.02);
  EXPECT_NE(line.find("\"number\":1.02"), std::string::npos) << line;
}

TEST(EventJson, BytesThatAreNoUtf8BecomeTheReplacementCharacter) {
  JsonObject object;
  object.Set("path", std::string("/tmp/F\xFC"
                                 "r \xC3\xA4 \xE2\x82"));  // Latin-1 ü, a good ä, a cut sequence
  const std::optional<JsonObject> back = JsonObject::Parse(object.Encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Text("path"), "/tmp/F\xEF\xBF\xBDr \xC3\xA4 \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(EventJson, EscapesOfOtherWritersAreRead) {
  const std::optional<JsonObject> object =
      JsonObject::Parse(R"( { "a" : "\u00e4\/\ud83d\ude00" , "b":-1.5e2,"c":0 } )");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->Text("a"), "\xC3\xA4/\xF0\x9F\x98\x80");
  EXPECT_EQ(object->Number("b"), -150.0);
  EXPECT_EQ(object->Integer("c"), 0);
}

TEST(EventJson, WhatIsNoFlatObjectIsRefused) {
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"a diagnostic line", "korvane: cannot open the port"},
      {"nested object", R"({"a":{"b":1}})"},
      {"array", R"({"a":[1]})"},
      {"text after the object", R"({"a":1} x)"},
      {"two objects", R"({"a":1}{"b":2})"},
      {"cut short", R"({"a":"b)"},
      {"unknown escape", R"({"a":"\q"})"},
      {"lone low surrogate", R"({"a":"\udc00"})"},
      {"high surrogate without its pair", R"({"a":"\ud83dx"})"},
      {"raw control character", "{\"a\":\"x\ty\"}"},
      {"leading zero", R"({"a":01})"},
      {"missing colon", R"({"a" 1})"},
      {"trailing comma", R"({"a":1,})"},
      {"bare word", R"({"a":yes})"},
      {"invalid UTF-8 inside a string", "{\"a\":\"\xFF\"}"},
  };
  for (const auto& [name, line] : refused) EXPECT_FALSE(JsonObject::Parse(line)) << name << ": " << line;
}

// ---- a port's row

JsonObject Event(const std::string& line) {
  std::optional<JsonObject> event = JsonObject::Parse(line);
  EXPECT_TRUE(event) << line;
  return event.value_or(JsonObject{});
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
    EXPECT_TRUE(cli::ApplyEvent(row, Event(line))) << line;
  }
  return row;
}

TEST(PortRow, FollowsTheRunThroughItsEvents) {
  cli::PortRow row = HalfwayRow();
  EXPECT_EQ(row.phase, cli::Phase::kUploading);
  EXPECT_EQ(cli::DeviceBefore(row), "application 1.02");
  EXPECT_EQ(row.bytes, 10240u);
  EXPECT_EQ(row.total, 20780u);
  EXPECT_EQ(cli::TransferRate(row), 10240.0);
  EXPECT_FALSE(row.exitStatus);

  EXPECT_FALSE(cli::ApplyEvent(row, Event(R"({"schema":2,"event":"status","port":"COM3"})")))
      << "an event of another schema was taken";
  EXPECT_TRUE(cli::ApplyEvent(
      row, Event(R"({"schema":1,"event":"finished","port":"COM3","time":30,"outcome":"transfer-failed",)"
                 R"("exit_status":7,"device_state":"incomplete","bytes":12288})")));
  EXPECT_EQ(row.exitStatus, cli::kExitTransferFailed);
  EXPECT_EQ(row.state, cli::DeviceState::kIncomplete);
  EXPECT_EQ(row.bytes, 12288u);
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
  written.bytes = 20780;
  written.transferLast = 20.5;
  written.exitStatus = cli::kExitDone;
  written.seconds = 26.4;
  cli::PortRow silent;
  silent.port = "/dev/ttyUSB1";
  silent.exitStatus = cli::kExitDeviceNotFound;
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
    rows.back().exitStatus = status;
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
class FakeRun final : public cli::IChildProcess {
 public:
  FakeRun(std::vector<std::string> lines, std::optional<cli::ChildEnd> end) : end_(std::move(end)) {
    for (std::string& line : lines) output_ += line + "\n";
  }

  std::size_t Read(char* buffer, std::size_t size) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !output_.empty() || end_ || killed_; });
    const std::size_t got = std::min(size, output_.size());
    output_.copy(buffer, got);
    output_.erase(0, got);
    return got;
  }
  void CloseInput() override {}
  void Kill() override {
    std::lock_guard lock(mutex_);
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
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::optional<cli::ChildEnd> end_;
  bool killed_ = false;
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
         R"(","exit_status":)" + std::to_string(status) + R"(,"device_state":")" + state + R"(","bytes":0})";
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

TEST(Station, ARunThatFallsSilentIsStoppedAndReportedInItsFinishedEvent) {
  std::vector<std::unique_ptr<cli::IChildProcess>> runs;
  runs.push_back(std::make_unique<FakeRun>(std::vector<std::string>{Finished("COM3", 0, "written", "written")},
                                           cli::ChildEnd{true, 0, ""}));
  runs.push_back(std::make_unique<FakeRun>(
      std::vector<std::string>{
          R"({"schema":1,"event":"status","port":"COM4","time":2,"entry":45,"text":"Preparing programming..."})",
          R"({"schema":1,"event":"identified","port":"COM4","time":1,"device":"application","version":1.02})"},
      std::nullopt));

  cli::StationSettings settings;
  settings.ports = {"COM3", "COM4"};
  settings.file = "x_Quendralovix_FIRMWARE_V1P05.bin";
  settings.json = true;
  settings.silenceLimitMs = 300;
  const StationRun station = RunStation(settings, std::move(runs));

  EXPECT_EQ(station.status, cli::kExitNoResult) << station.out << station.err;
  std::vector<JsonObject> events;
  std::size_t start = 0;
  for (std::size_t end; (end = station.out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::optional<JsonObject> event = JsonObject::Parse(station.out.substr(start, end - start));
    ASSERT_TRUE(event) << "standard output holds a line that is no event: " << station.out.substr(start, end - start);
    events.push_back(*event);
  }
  ASSERT_FALSE(events.empty());
  const JsonObject& last = events.back();
  EXPECT_EQ(last.Text("event"), "finished");
  EXPECT_EQ(last.Text("port"), "COM4");
  EXPECT_EQ(last.Text("outcome"), "no-result");
  EXPECT_EQ(last.Integer("exit_status"), cli::kExitNoResult);
  EXPECT_EQ(last.Text("device_state"), "maybe-bootloader") << "the run was switching the device to its bootloader";
  EXPECT_NE(last.Text("reason").find("nothing was heard from it for 300 ms"), std::string::npos) << last.Text("reason");
}

}  // namespace
