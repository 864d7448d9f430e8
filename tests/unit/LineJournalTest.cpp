// The line's journal: the fields of a record in CSV and in JSON lines, the file's header
// written once, records from several writers at once that never tear or interleave, a
// journal that cannot be written said so, and the image's SHA-256.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "line/ImageDigest.h"
#include "line/Journal.h"
#include "platform/Host.h"
#include "run/ProgramState.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Checks the journal from its text up to the file on disk. One fixed record goes through
// JournalHeader and JournalLine and is compared as text; the same record, varied by slot and unit,
// is then appended through Journal to files in a temporary directory and read back as lines. The
// file tests use JournalLine as their reference, so they rest on the exact strings checked first.
// The last test hashes files with known digests.
line::JournalRecord SampleRecord() {
  line::JournalRecord record;
  record.time = sys_days{year{2026} / March / 1} + hours{14} + minutes{5} + seconds{9} + milliseconds{250};
  record.host = "bench-3";
  record.port = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0";
  record.devicePath = "/dev/ttyUSB0";
  record.usbSerialNumber = "A10K4VQX";
  record.slot = 2;
  record.unit = 17;
  record.stateBefore = "application";
  record.versionBefore = 1.02;
  record.imageName = "x_Quendralovix_FIRMWARE_V1P05.bin";
  record.imageSize = 503808;
  record.imageSha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  record.outcome = "verified";
  record.exitStatus = 0;
  record.versionAfter = 1.05;
  record.attemptSeconds = 61.237;
  record.transferSeconds = 24.5;
  record.programVersion = "1.0.0";
  return record;
}

// Binary mode keeps a carriage return in the line, so a CR LF line end would show in a comparison.
// getline drops the line feed, which is why callers add "\n" before they compare with JournalLine.
// A file that cannot be opened gives no lines.
std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whole strings are compared, so a field that is added, renamed or moved has to change in the
// header, the CSV line and the JSON line together. The 61.237 s of the attempt come out as 61.24,
// rounded to two decimals, while 24.5 gets no padding zero.
TEST(LineJournal, ARecordHasEveryFieldOnceInTheSameOrderInBothFormats) {
  const line::JournalRecord record = SampleRecord();
  EXPECT_EQ(line::JournalHeader(line::JournalFormat::kCsv),
            "time,host,port,device,usb_serial,slot,unit,state_before,version_before,image,image_size,image_sha256,"
            "outcome,exit_status,version_after,attempt_s,transfer_s,program_version\n");
  // Each JSON object carries its own keys, so this format has an empty header.
  EXPECT_EQ(line::JournalHeader(line::JournalFormat::kJsonLines), "");
  EXPECT_EQ(line::JournalLine(record, line::JournalFormat::kCsv),
            "2026-03-01T14:05:09.250Z,bench-3,/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0,/dev/ttyUSB0,"
            "A10K4VQX,2,17,application,1.02,x_Quendralovix_FIRMWARE_V1P05.bin,503808,"
            "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08,verified,0,1.05,61.24,24.5,1.0.0\n");
  EXPECT_EQ(line::JournalLine(record, line::JournalFormat::kJsonLines),
            R"({"time":"2026-03-01T14:05:09.250Z","host":"bench-3",)"
            R"("port":"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0","device":"/dev/ttyUSB0",)"
            R"("usb_serial":"A10K4VQX","slot":2,"unit":17,"state_before":"application","version_before":1.02,)"
            R"("image":"x_Quendralovix_FIRMWARE_V1P05.bin","image_size":503808,)"
            R"("image_sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",)"
            R"("outcome":"verified","exit_status":0,"version_after":1.05,"attempt_s":61.24,"transfer_s":24.5,)"
            R"("program_version":"1.0.0"})"
            "\n");
}

TEST(LineJournal, TextFromOutsideStaysOneCellAndNoFormula) {
  line::JournalRecord record = SampleRecord();
  // A spreadsheet would take a cell that starts with "=" as a formula, so an apostrophe is
  // expected in front. The quotes inside are doubled and the whole cell is quoted.
  record.port = "=HYPERLINK(\"http://x\")";
  // In CSV the line break stays inside a quoted cell, so one record can span two physical lines of
  // the file.
  record.host = "line\nbreak";
  record.imageName = "a,b \"c\"_Quendralovix_.bin";
  // A version that is not known has to differ from 0: it is an empty cell in CSV and null in JSON.
  record.versionBefore.reset();
  record.versionAfter.reset();
  const std::string csv = line::JournalLine(record, line::JournalFormat::kCsv);
  EXPECT_NE(csv.find(",\"line\nbreak\",\"'=HYPERLINK(\"\"http://x\"\")\","), std::string::npos) << csv;
  EXPECT_NE(csv.find(R"(,application,,"a,b ""c""_Quendralovix_.bin",)"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",verified,0,,61.24,"), std::string::npos) << "no version after: an empty cell: " << csv;

  // The byte FF cannot occur in UTF-8. It is replaced by EF BF BD, the encoding of U+FFFD, so the
  // line stays valid JSON.
  record.host = "bench\xFF";
  const std::string json = line::JournalLine(record, line::JournalFormat::kJsonLines);
  EXPECT_NE(json.find("\"host\":\"bench\xEF\xBF\xBD\""), std::string::npos) << "a byte that is no UTF-8: " << json;
  EXPECT_NE(json.find("\"version_before\":null"), std::string::npos) << json;
  // find gives the first line break; when that is also the last character, the record is exactly
  // one line.
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "a line break inside the record";
}

// Only the last extension counts, in either case: "line.csv.jsonl" is JSON lines, and so is "csv",
// which has no extension at all.
TEST(LineJournal, TheFileNameChoosesTheFormatAndTheTimeIsUtc) {
  EXPECT_EQ(line::JournalFormatOf("/var/log/line.csv"), line::JournalFormat::kCsv);
  EXPECT_EQ(line::JournalFormatOf("LINE.CSV"), line::JournalFormat::kCsv);
  EXPECT_EQ(line::JournalFormatOf("line.csv.jsonl"), line::JournalFormat::kJsonLines);
  EXPECT_EQ(line::JournalFormatOf("csv"), line::JournalFormat::kJsonLines);
  EXPECT_EQ(line::UtcTimeText(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  // 2000 is a leap year although it ends in 00, and 999 ms must not be rounded up into the first
  // of March.
  EXPECT_EQ(line::UtcTimeText(sys_days{year{2000} / February / 29} + hours{23} + minutes{59} + seconds{59} +
                              milliseconds{999}),
            "2000-02-29T23:59:59.999Z");
  EXPECT_FALSE(platform::HostName().empty()) << "the system told no host name";
  // The name can be asked for by device type or by sight, and both have to agree, or the same
  // state would have two spellings.
  EXPECT_EQ(line::DeviceStateName(kTypeBootloader), line::DeviceStateName(line::Sight::kBootloader));
  EXPECT_EQ(line::DeviceStateName(kTypeNone), "");
}

class LineJournalFile : public ::testing::Test {
 protected:
  fakes::ScopedTempDir dir_{"korvane-journal"};
};

// Two appends through one journal tell a header written once from one written with each record:
// the CSV file has 3 lines, the JSON lines file 2.
TEST_F(LineJournalFile, ACsvJournalGetsItsHeaderOnceAndJsonLinesNone) {
  const line::JournalRecord record = SampleRecord();
  for (const char* name : {"line.csv", "line.jsonl"}) {
    const fs::path path = dir_.Path() / name;
    line::Journal journal(path.string());
    std::string error;
    ASSERT_TRUE(journal.Append(record, error)) << error;
    ASSERT_TRUE(journal.Append(record, error)) << error;
    const std::vector<std::string> lines = Lines(path);
    const bool csv = journal.Format() == line::JournalFormat::kCsv;
    ASSERT_EQ(lines.size(), csv ? 3u : 2u) << name;
    if (csv) {
      EXPECT_EQ(lines[0] + "\n", line::JournalHeader(line::JournalFormat::kCsv));
    }
    EXPECT_EQ(lines.back() + "\n", line::JournalLine(record, journal.Format())) << name;
  }
  // A file that exists but is empty is new to the journal.
  const fs::path empty = dir_.Path() / "empty.csv";
  // The temporary stream creates the file and closes it at the end of the statement, leaving a
  // length of zero. The header must therefore depend on the content, not on whether the file
  // exists.
  std::ofstream{empty};
  std::string error;
  ASSERT_TRUE(line::Journal(empty.string()).Append(record, error)) << error;
  EXPECT_EQ(Lines(empty).size(), 2u);
}

// Each record opens the file anew, as another process's would: two writers are two
// processes as far as the file's lock and its appends are concerned.
TEST_F(LineJournalFile, RecordsFromTwoWritersAtOnceNeverTearOrInterleaveAndTheHeaderIsWrittenOnce) {
  const fs::path path = dir_.Path() / "shared.csv";
  constexpr int kRecordsEach = 100;
  // The same slot and unit give the same record each time, so the writers and the expected set
  // below can build it independently. Slot 1 fills the name with 'b' and slot 2 with 'c', so a mix
  // of two records matches neither.
  const auto recordOf = [](int slot, int unit) {
    line::JournalRecord record = SampleRecord();
    record.slot = slot;
    record.unit = unit;
    // Long enough that a record torn or interleaved would show.
    record.imageName.assign(3000, static_cast<char>('a' + slot));
    record.imageName.append("_Quendralovix_FIRMWARE_V1P05.bin");
    return record;
  };
  // Each writer has its own element, and the vector is not resized while they run, so the threads
  // share no string.
  std::vector<std::string> errors(2);
  std::vector<std::thread> writers;
  for (int slot = 1; slot <= 2; ++slot) {
    // slot is captured by value because the loop goes on changing it. The other captures are
    // references, which hold because the writers are joined before this scope ends.
    writers.emplace_back([&, slot] {
      line::Journal journal(path.string());
      for (int unit = 1; unit <= kRecordsEach; ++unit) {
        if (!journal.Append(recordOf(slot, unit), errors[slot - 1])) return;
      }
    });
  }
  // The errors and the file may be read only after both writers have ended.
  for (auto& writer : writers) writer.join();
  ASSERT_EQ(errors, (std::vector<std::string>{"", ""}));

  std::set<std::string> expected;
  for (int slot = 1; slot <= 2; ++slot) {
    for (int unit = 1; unit <= kRecordsEach; ++unit) {
      expected.insert(line::JournalLine(recordOf(slot, unit), line::JournalFormat::kCsv));
    }
  }
  const std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 1u + 2 * kRecordsEach);
  EXPECT_EQ(lines[0] + "\n", line::JournalHeader(line::JournalFormat::kCsv)) << "the header is not first";
  // The line count alone would accept one record written twice in place of another. The set drops
  // the duplicate, so it would then hold 199 records instead of 200.
  std::set<std::string> found;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(expected.count(lines[i] + "\n"), 1u) << "line " << i << " is no whole record: " << lines[i].substr(0, 80);
    found.insert(lines[i] + "\n");
  }
  EXPECT_EQ(found, expected) << "a record is missing or twice";
}

TEST_F(LineJournalFile, AJournalThatCannotBeWrittenSaysWhy) {
  // The directory "gone" is not created, so this journal fails when the file is opened. /dev/full
  // can be opened but refuses the write, so the error has to be noticed there too.
  std::vector<std::string> unwritable = {(dir_.Path() / "gone" / "line.csv").string()};
#ifndef _WIN32
  unwritable.push_back("/dev/full");  // a full disk
#endif
  for (const std::string& path : unwritable) {
    std::string error;
    EXPECT_FALSE(line::Journal(path).Append(SampleRecord(), error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << "the reason does not name the journal: " << error;
  }
}

TEST_F(LineJournalFile, TheImagesSha256) {
  struct Case {
    const char* name;
    std::string content;
    const char* digest;
  };
  // SHA-256 works on blocks of 64 bytes. Nothing and "abc" each fit into one block with their
  // padding; a million bytes are exactly 15,625 blocks, so the padding needs one more.
  const Case cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"a million a, in many pieces", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    const fs::path file = dir_.Path() / "image.bin";
    // Opening truncates what the previous case left, and the temporary stream is closed at the end
    // of the statement, so the content is on file before it is hashed.
    std::ofstream(file, std::ios::binary) << c.content;
    std::string error;
    EXPECT_EQ(line::Sha256OfFile(file.string(), error), c.digest) << c.name << ": " << error;
  }
  std::string error;
  // A file that cannot be read gives no digest instead of the digest of empty content.
  EXPECT_EQ(line::Sha256OfFile((dir_.Path() / "missing.bin").string(), error), std::nullopt);
  EXPECT_FALSE(error.empty());
}

}  // namespace
