#pragma once
// korvane-cli --watch: one slot of the production line in this process. line::LineSlot
// goes round its loop, and this gives it its steps: the line's looks at the port, the
// single run as its attempt (once per unit), the verification, and for every unit the
// events of a run and its record in the journal.

#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "cli/run/EventView.h"
#include "cli/run/RunTracker.h"
#include "cli/run/UnitJournal.h"
#include "line/PortWatch.h"
#include "line/Slot.h"

namespace cli {

struct SlotPlan {
  std::string port;    // as the user gave it
  std::string chosen;  // ChosenPort's COM name for it; the port is numbered
  std::string file;    // the image as the user gave it
  std::uint64_t imageSize = 0;
  double imageVersion = 0;  // the version the image's name carries
  std::uint32_t verifyWaitS = 0;
  bool force = false;
  int slot = 1;                    // the port's place on the command line
  UnitJournal* journal = nullptr;  // --journal
};

class SlotRunner final : public line::ISlotSteps {
 public:
  // Every event goes to out: "waiting" and "port-unusable" for the slot, and for each
  // unit the events of a run with its number, from "started" to "finished".
  SlotRunner(const SlotPlan& plan, IEventSink& out);

  // Goes round the slot's loop until Hold or Stop, or until a unit's record could not
  // be written (then "journal-failed" has been told). The slot's exit status: 0 when
  // no unit failed, else the status of the first that failed; kExitJournal when a
  // record could not be written.
  int Run();
  // No further unit is started; the attempt under way goes on to its end.
  void Hold();
  // A stop request: an attempt under way is stopped as a single run's is (the port
  // closed, the worker given its grace, the device's state told and recorded), and no
  // further unit is started. Returns once the worker has had its grace.
  void Stop();

  line::Sighting Look() override;
  int Program(int unit) override;
  line::Verification Verify(int unit) override;
  bool Report(const line::SlotEvent& event) override;

 private:
  void Emit(EventBody body);
  // A unit arrives: its run's record and events begin, with the device as found.
  void BeginUnit(int unit, const line::Sighting& found);
  // The unit's end: its record in the journal, its "finished". False when the record
  // could not be written.
  bool EndUnit(int exitStatus);

  SlotPlan plan_;
  IEventSink& out_;
  line::PortWatch watch_;
  std::uint64_t startMs_;
  std::stop_source hold_;  // the slot's own stop: no further unit
  std::stop_source stop_;  // the stop request: the attempt under way too

  std::mutex mutex_;
  bool stopped_ = false;  // under mutex_, as run_ and view_ while another thread may look
  std::unique_ptr<EventView> view_;
  std::unique_ptr<RunTracker> run_;
  int unit_ = 0;
  int firstFailure_ = 0;
  bool journalFailed_ = false;
};

}  // namespace cli
