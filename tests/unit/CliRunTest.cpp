// korvane-cli's single run: the one record that RunTracker keeps of it, in virtual time,
// the --log trace fed whichever view shows the run, the event lines after a stop
// request, and the one wording of a transfer's progress.

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TmpFile.h"
#include "VirtualClock.h"
#include "app/Catalogue.h"
#include "cli/Events.h"
#include "cli/RunProgress.h"
#include "cli/run/EventView.h"
#include "cli/run/RunTracker.h"
#include "run/LineTrace.h"
#include "run/ProgramState.h"

namespace {

using cli::RunProgress;

// A view that only notes what it was handed.
class RecordingView final : public cli::ICliView {
 public:
  void Started(const RunProgress& run) override { Add("started", run); }
  // Text entries go into the record as their numbers, so an expectation on these strings does not
  // depend on the language in force.
  void Status(const RunProgress& run, TextEntry entry) override { Add("status " + std::to_string(entry), run); }
  void Message(const RunProgress& run, const Notice& notice) override {
    Add("message " + std::to_string(notice.caption), run);
  }
  void Identified(const RunProgress& run) override { Add("identified", run); }
  void Transfer(const RunProgress& run) override { Add("transfer", run); }
  void ProgressHidden(const RunProgress& run) override { Add("hidden", run); }
  void FileChecked(const RunProgress& run, bool accepted, const std::string& reason) override {
    Add(accepted ? "accepted" : "refused: " + reason, run);
  }
  void Verifying(const RunProgress& run, std::uint32_t waitSeconds) override {
    Add("verifying " + std::to_string(waitSeconds), run);
  }
  void Verified(const RunProgress& run, std::optional<double> answered, std::uint32_t /*waitSeconds*/) override {
    // An engaged value means the device answered with that version without the run being verified,
    // and an empty one means success. std::to_string prints a double with six decimals, so 1.02 is
    // noted as "1.020000", the form that the verification test compares with.
    Add(answered ? "not running " + std::to_string(*answered) : "verified", run);
  }
  void Verdict(const RunProgress& run, const std::string& image, const std::string& refusal) override {
    Add("verdict " + image + (refusal.empty() ? "" : ": " + refusal), run);
  }
  void JournalFailed(const RunProgress& run, const std::string& reason) override { Add("journal " + reason, run); }
  void Interrupted(const RunProgress& run, cli::DeviceState state) override {
    Add("interrupted " + std::to_string(static_cast<int>(state)), run);
  }
  void OwnError(const RunProgress& run, const std::string& text) override { Add("own error " + text, run); }
  void Refused(const RunProgress& run, const std::string& text, cli::ExitCode /*status*/) override {
    Add("refused " + text, run);
  }
  void Ended(const RunProgress& run, cli::DeviceState state) override {
    Add("ended " + std::to_string(static_cast<int>(state)), run);
  }

  // The record is held by value: the tracker goes on changing its own, and each call has to keep
  // the figures as they stood when it was made.
  struct Call {
    std::string what;
    RunProgress run;
  };
  std::vector<Call> calls;

 private:
  void Add(std::string what, const RunProgress& run) { calls.push_back({std::move(what), run}); }
};

// The trace that korvane-cli --log would install, as its notes.
class NoteTrace final : public ILineTrace {
 public:
  // The installed trace is one global pointer, so only one NoteTrace can be of use at a time. A
  // test declares it before its RunTracker, which makes it the later of the two to be destroyed.
  NoteTrace() { SetLineTrace(this); }
  ~NoteTrace() override { SetLineTrace(nullptr); }
  // A copy's destructor would also reset the global pointer and silence the original while it is
  // still in use.
  NoteTrace(const NoteTrace&) = delete;
  NoteTrace& operator=(const NoteTrace&) = delete;
  void Sent(std::span<const std::uint8_t> /*bytes*/) override {}
  void Received(std::span<const std::uint8_t> /*bytes*/) override {}
  // The event is a view of the caller's characters, so it is copied into a string of its own,
  // under the lock that Notes takes as well.
  void Note(std::string_view event) override {
    std::lock_guard lock(mutex_);
    notes_.emplace_back(event);
  }
  // Returns a copy made under the lock, so the caller can compare it while further notes arrive.
  std::vector<std::string> Notes() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

// The notice that makes a tracker take the device as identified: in the event test it yields a
// "message" line and then an "identified" one.
Notice Connected() {
  return {NoticeKind::kInformation, kTextConnectedCaption, {kTextDeviceName, " ", kTextFoundOnPort}};
}

class RunTrackerTest : public testing::Test {
 protected:
  // The tracker's record takes its mode and version from these globals, so they must be set before
  // a test shows the connected notice.
  void SetUp() override {
    g_nProgramMode = kModeApplication;
    g_dDeviceVersion = 1.02;
  }
  void TearDown() override { g_nProgramMode = kModeNone; }

  // Time moves only by Advance, in milliseconds, while the record's times are in seconds:
  // Advance(9000) reads as 9.0.
  fakes::VirtualClock clock_;
  RecordingView view_;
};

TEST_F(RunTrackerTest, NotesEveryStatusAndMessageInTheTraceWhicheverViewShowsTheRun) {
  NoteTrace trace;
  cli::RunTracker run(view_, "x.bin", 2148);
  run.ShowStatus(kTextChecking);
  run.ShowNotice(ErrorNotice({kTextNotFound}));
  // The expected texts come from catalogue language 0, and an error notice is noted with its
  // caption in front of its text.
  EXPECT_EQ(trace.Notes(),
            (std::vector<std::string>{"status: " + std::string(CatalogueText(0, kTextChecking)),
                                      "message: Error: " + std::string(CatalogueText(0, kTextNotFound))}));
}

TEST_F(RunTrackerTest, KeepsOneRecordOfTheRunThroughItsTransfer) {
  // Two blocks of 1024 bytes and a tail of 100.
  cli::RunTracker run(view_, "x.bin", 2148);
  run.ShowNotice(Connected());
  run.ShowStatus(kTextPreparing);
  run.ShowProgress(0);  // the preparation's empty bar is no transfer
  clock_.Advance(9000);
  run.ShowStatus(kTextRunning);
  // Three is the number of blocks, 1024 + 1024 + 100 bytes. Coming after the running status, this
  // bar does start the transfer, with 0 bytes at 9.0 seconds.
  run.ShowProgress(3);
  clock_.Advance(500);
  run.SetProgress(1);
  run.SetProgress(1);  // no news
  clock_.Advance(500);
  run.SetProgress(2);
  // These 250 ms fall after the last counted block, so they must not lengthen the transfer: it
  // lasts from 9.0 to 10.0 seconds, not to 10.25.
  clock_.Advance(250);
  run.ShowStatus(kTextDone);
  run.ShowNotice({NoticeKind::kInformation, kTextCompleted, {kTextSuccess}});
  run.Finished(cli::kExitDone);

  std::vector<std::pair<std::uint64_t, double>> transfers;  // bytes at seconds
  for (const auto& call : view_.calls) {
    if (call.what == "transfer") transfers.emplace_back(*call.run.bytes, call.run.elapsed);
  }
  // Three entries for four progress calls after the running status: the repeated SetProgress(1)
  // reaches the view as no transfer at all.
  EXPECT_EQ(transfers, (std::vector<std::pair<std::uint64_t, double>>{{0, 9.0}, {1024, 9.5}, {2048, 10.0}}));

  ASSERT_FALSE(view_.calls.empty());
  // A reference into the vector, good only while no further call is recorded; the run must be
  // finished before it is taken.
  const RunProgress& last = view_.calls.back().run;
  EXPECT_EQ(view_.calls.back().what, "ended " + std::to_string(static_cast<int>(cli::DeviceState::kWritten)));
  EXPECT_EQ(last.mode, kModeApplication);
  EXPECT_EQ(last.version, 1.02);
  EXPECT_EQ(last.bytes, 2148u) << "once the run is done the device has the whole image";
  EXPECT_EQ(cli::TransferSeconds(last), 1.0) << "the transfer's time is that of its last block";
  EXPECT_EQ(last.exitStatus, cli::kExitDone);
}

TEST_F(RunTrackerTest, AStopRequestLeavesTheDeviceInTheStateOfThatMoment) {
  cli::RunTracker run(view_, "x.bin", 2148);
  run.ShowNotice(Connected());
  run.ShowStatus(kTextRunning);
  run.ShowProgress(3);
  run.SetProgress(1);
  run.Interrupted();
  // Closing the port makes the upload fail, and the run says so before its end.
  run.ShowStatus(kTextDone);
  run.ShowNotice(ErrorNotice({kTextProgrammingFailed}));
  run.Finished(cli::kExitInterrupted);

  const std::string incomplete = std::to_string(static_cast<int>(cli::DeviceState::kIncomplete));
  // Fourth from the end, because the status, the error notice and the end each add one call after
  // the interruption. Both states must agree, although the done status was shown in between.
  EXPECT_EQ(view_.calls[view_.calls.size() - 4].what, "interrupted " + incomplete);
  EXPECT_EQ(view_.calls.back().what, "ended " + incomplete);
  EXPECT_EQ(view_.calls.back().run.exitStatus, cli::kExitInterrupted);
}

// --verify: the run is written, then verified or not, and its record says which.
TEST_F(RunTrackerTest, AVerificationDecidesWhatAWrittenRunEndsWith) {
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "running" : "not running");
    // The view is shared by both passes, so the calls of the first are dropped before the second
    // tracker starts.
    view_.calls.clear();
    cli::RunTracker run(view_, "x_Quendralovix_FIRMWARE_V1P05.bin", 2148);
    run.ShowNotice(Connected());
    run.ShowStatus(kTextRunning);
    run.ShowStatus(kTextDone);
    run.ShowNotice({NoticeKind::kInformation, kTextCompleted, {kTextSuccess}});
    run.Verifying(180);
    EXPECT_EQ(run.StateNow(), cli::DeviceState::kWritten) << "a stop now leaves it written";
    run.Verified(running, running ? 1.05 : 1.02, 180);
    // Verified has settled the exit status by now, and the test hands that same status back to
    // Finished. It must hold a value here, since it is dereferenced unchecked.
    run.Finished(*run.ShownExitStatus());

    const RunProgress& last = view_.calls.back().run;
    EXPECT_EQ(view_.calls[view_.calls.size() - 2].what, running ? "verified" : "not running 1.020000");
    EXPECT_EQ(last.exitStatus, running ? cli::kExitDone : cli::kExitNotRunning);
    EXPECT_EQ(last.success, running ? cli::Success::kVerified : cli::Success::kWritten);
    // The version that answered is kept only when the run was verified; the 1.02 of the other pass
    // shows up in the view's call alone.
    EXPECT_EQ(last.versionAfter, running ? std::optional<double>(1.05) : std::nullopt);
    EXPECT_EQ(cli::OutcomeName(*last.exitStatus, last.success), running ? "verified" : "not-running");
  }
}

// --check: the verdict comes before the end, with the refusal's words when there is one.
TEST_F(RunTrackerTest, ACheckEndsWithItsVerdict) {
  cli::RunTracker run(view_, "x.bin", 2148, cli::Success::kChecked);
  run.ShowNotice(Connected());
  // The error notice's text is what the verdict later gives as its refusal. The second tracker
  // below is shown no notice, so its verdict is the bare image name.
  run.ShowNotice(ErrorNotice({kTextNoDowngrade}));
  run.Finished(cli::kExitFileRefused);
  ASSERT_GE(view_.calls.size(), 2u);
  EXPECT_EQ(view_.calls[view_.calls.size() - 2].what, "verdict x.bin: " + Text(kTextNoDowngrade));

  view_.calls.clear();
  cli::RunTracker accepted(view_, "x.bin", 2148, cli::Success::kChecked);
  accepted.Finished(cli::kExitDone);
  EXPECT_EQ(view_.calls.front().what, "verdict x.bin");
  EXPECT_EQ(cli::OutcomeName(cli::kExitDone, view_.calls.back().run.success), "checked");
}

TEST_F(RunTrackerTest, EventLinesAfterAStopRequestAreKorvaneCliSOwnAndEndWithFinished) {
  std::FILE* out = std::tmpfile();
  cli::EventLines lines(out);
  cli::EventView events(lines, "COM3", "x.bin");
  cli::RunTracker run(events, "x.bin", 2148);
  run.Started();
  run.ShowNotice(Connected());
  run.ShowStatus(kTextRunning);
  run.ShowProgress(3);
  run.Interrupted();
  run.ShowNotice(ErrorNotice({kTextProgrammingFailed}));
  run.OwnError("The log is incomplete: run.log: No space left on device");
  run.Finished(cli::kExitInterrupted);
  // Nothing may follow the finished line, so this error must leave no event behind.
  run.OwnError("too late");

  std::vector<std::string> names;
  std::optional<cli::Event> last;
  std::istringstream text(fakes::ContentsAndClose(out));
  for (std::string line; std::getline(text, line);) {
    last = cli::ReadEventLine(line);
    ASSERT_TRUE(last) << line;
    names.emplace_back(cli::EventName(last->body));
  }
  // The calls up to ShowProgress give the first six names. After the stop request an error notice
  // and an own error are both sent, yet only one message line stands before the finished one.
  EXPECT_EQ(names, (std::vector<std::string>{"started", "message", "identified", "status", "bootloader", "progress",
                                             "message", "finished"}));
  ASSERT_TRUE(last);
  const auto& finished = std::get<cli::FinishedEvent>(last->body);
  EXPECT_EQ(finished.exitStatus, cli::kExitInterrupted);
  EXPECT_EQ(finished.state, cli::DeviceState::kIncomplete);
}

// ---- the wording of a transfer's progress

RunProgress HalfwayTransfer() {
  // The figures give 10240 / 20780 = 49.3 %, shown as 49, and 9 full cells of 20. 10240 bytes in
  // 1.0 second are 10.2 KB/s with 1000 bytes to the KB, and the 10540 bytes left need about 1.03
  // seconds, hence 0:01.
  RunProgress run;
  run.phase = cli::Phase::kUploading;
  run.total = 20780;
  run.bytes = 10240;
  run.transferStart = 18.5;
  run.transferLast = 19.5;
  return run;
}

TEST(ProgressText, WordsTheTransferInEachOfItsForms) {
  const RunProgress run = HalfwayTransfer();
  EXPECT_EQ(cli::ProgressText(run, cli::ProgressForm::kLine), " 49 %  Transferred 10,240 / 20,780 bytes");
  EXPECT_EQ(cli::ProgressText(run, cli::ProgressForm::kBar),
            "[#########-----------]  49 %  Transferred 10,240 / 20,780 bytes  10.2 KB/s  0:01 left");
  EXPECT_EQ(cli::ProgressText(run, cli::ProgressForm::kColumn),
            "[#########-----------]  49 %  10,240 / 20,780 bytes  10.2 KB/s");
  EXPECT_EQ(cli::ProgressText(run, cli::ProgressForm::kFigures), "10,240 / 20,780 bytes  10.2 KB/s");

  // The language is a global, so it is put back below for the tests that follow. The digit
  // grouping keeps its commas in this language too.
  g_nLanguage = 1;
  EXPECT_EQ(cli::ProgressText(run, cli::ProgressForm::kLine), " 49 %  Übertragen 10,240 / 20,780 Bytes");
  g_nLanguage = 0;
}

TEST(ProgressText, PercentAndBarStayWithinTheImage) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    std::uint64_t total;
    const char* column;
  };
  // 29 of 100 catches floating-point work, where 0.29 * 100 falls just under 29 and would be cut
  // to 28. The largest 64-bit count would overflow if multiplied by 100 before being limited, and
  // a total of 0 must not be divided by. The byte figures themselves stay unlimited.
  const std::vector<Case> cases = {
      {"whole percents counted exactly", 29, 100, "[#####---------------]  29 %  29 / 100 bytes"},
      {"more acknowledged than the image has", 250, 100, "[####################] 100 %  250 / 100 bytes"},
      {"bytes beyond any image", std::numeric_limits<std::uint64_t>::max(), 100,
       "[####################] 100 %  18,446,744,073,709,551,615 / 100 bytes"},
      {"an image of unknown size", 1024, 0, "[####################] 100 %  1,024 / 0 bytes"},
  };
  for (const Case& c : cases) {
    // No transfer times are set, so there is no rate to work out and the column ends after the
    // byte counts.
    RunProgress run;
    run.bytes = c.bytes;
    run.total = c.total;
    EXPECT_EQ(cli::ProgressText(run, cli::ProgressForm::kColumn), c.column) << c.name;
  }
}

TEST(TenthLines, GiveALineForEveryTenthOfTheImageAndTheLast) {
  // One object serves the whole loop, because it has to remember which tenth it last gave a line
  // for.
  cli::TenthLines lines;
  RunProgress run;
  run.total = 1000;
  std::vector<std::uint64_t> printed;
  // Steps of 50 are half a tenth, so every second one, such as 50 or 150, must give no line.
  for (std::uint64_t bytes = 0; bytes <= 1000; bytes += 50) {
    run.bytes = bytes;
    if (lines.Due(run)) printed.push_back(bytes);
  }
  EXPECT_EQ(printed, (std::vector<std::uint64_t>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));
  // The bytes are still 1000, whose line was already given in the loop; the second argument makes
  // a line due all the same.
  EXPECT_TRUE(lines.Due(run, true)) << "the last line of a transfer";
}

}  // namespace
