#pragma once
// --journal: the record of every unit korvane-cli programs or looks at, made from its
// run's record, with what the records of one command share (the host, the image and its
// SHA-256, the program's version) found once.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/CliOptions.h"
#include "cli/RunProgress.h"
#include "line/Journal.h"

namespace cli {

class UnitJournal {
 public:
  // imageFile as the user gave it; imageSha256 its digest (empty when it could not be
  // read: the file check refuses such a file).
  UnitJournal(const std::string& path, const std::string& imageFile, std::string imageSha256);

  // Before the first unit: the journal can be appended to (a new CSV journal gets its
  // header now). False, with the reason, when it cannot: no unit may be programmed then.
  bool Prepare(std::string& error);

  // Appends the record of the run of unit (from 1) in slot (from 1) on port, as the
  // user gave it, which has ended with run.exitStatus (what its status 0 stands for in
  // run.success); the device behind the port is looked up now. False, with the reason,
  // when the record could not be written.
  bool Record(const std::string& port, int slot, int unit, const RunProgress& run, std::string& error);

  const std::string& Path() const { return journal_.Path(); }
  const std::string& ImageSha256() const { return imageSha256_; }

 private:
  line::Journal journal_;
  std::string host_;
  std::string imageName_;
  std::uint64_t imageSize_ = 0;
  std::string imageSha256_;
};

// The image's SHA-256 for the journal and the line's heading; empty when the file cannot
// be read.
std::string ImageSha256(const std::string& imageFile);

// The journal of options (none without --journal), prepared for its first record. False,
// with the refusal to show, when it cannot be appended to: no unit may be programmed then.
bool OpenJournalOf(const Options& options, std::optional<UnitJournal>& journal, std::string& refusal);

}  // namespace cli
