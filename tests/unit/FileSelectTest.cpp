#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "NamedPipe.h"
#include "Rig.h"
#include "TempDir.h"
#include "app/Catalogue.h"
#include "firmware/FileSelect.h"
#include "resource.h"

namespace {

using afx::MB_ICONERROR;

namespace fs = std::filesystem;

constexpr int kBoxNone = -1;
constexpr int kBoxOpenError = kTextOpenErrorHead;  // + file name + kTextOpenErrorTail

const std::string kMarker(kFirmwareMarker);
const std::string kImage = std::string(200, '\xA5') + kMarker + std::string(300, '\0');
const std::string kPrevName = "earlier_Quendralovix_.bin";
const std::string kPrevPath = "/earlier/earlier_Quendralovix_.bin";

std::string StatusLine(int entry) {
  return "text " + std::to_string(IDC_STATUS) + " " + Text(entry);
}
std::string ErrorBox(const std::string& text) {
  return "box " + Text(kTextError) + ": " + text;
}

// A temporary directory for the image files, the main window with a recording fake,
// and the identification's results set as a test needs them.
class FileSelectTest : public fakes::RigTest {
 protected:
  void SetUp() override {
    dir_ = fakes::MakeTempDir("korvane-filesel");
    g_nDeviceType = 1;
    g_nProgramMode = 2;
    g_dDeviceVersion = 1.0;
    g_strFirmwareFileName = kPrevName;
    g_strFirmwarePath = kPrevPath;
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << path;
    return path;
  }

  void Identified(int deviceType, int mode, double version) {
    g_nDeviceType = deviceType;
    g_nProgramMode = static_cast<std::uint8_t>(mode);
    g_dDeviceVersion = version;
  }

  // Chooses path in the dialog (which answers in UTF-8) and runs the selection.
  int Choose(const fs::path& path) {
    window->QueueFileDialogAnswer(Utf8(path));
    return SelectFirmwareFile(dlg);
  }

  static std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
  }

  std::vector<std::string> Events() const { return trace.Lines(); }

  fs::path dir_;
};

// What the user sees, in order: status lines, the file dialog, message boxes.
std::vector<std::string> ExpectedEvents(int boxEntry, const std::string& fileName) {
  std::vector<std::string> events = {StatusLine(kTextOpeningFile), "file dialog " + Text(kTextOpenTitle),
                                     StatusLine(kTextCheckingFile)};
  if (boxEntry == kBoxNone) {
    events.push_back(StatusLine(kTextFilesSelected));
  } else if (boxEntry == kTextNoDowngrade) {  // the downgrade changes the status line before its box
    events.push_back(StatusLine(kTextCanceled));
    events.push_back(ErrorBox(Text(kTextNoDowngrade)));
  } else {
    const std::string text =
        boxEntry == kBoxOpenError ? Text(kTextOpenErrorHead) + fileName + Text(kTextOpenErrorTail) : Text(boxEntry);
    events.push_back(ErrorBox(text));
    events.push_back(StatusLine(kTextCanceled));
  }
  return events;
}

enum class OnDisk { kFile, kNothing, kDirectory, kPipe };

struct FileCase {
  const char* what;
  const char* directory;  // below the temporary directory, may be empty
  const char* chosen;     // the name the dialog returns
  OnDisk onDisk;
  std::string content;
  int deviceType;
  int mode;
  double deviceVersion;
  int boxEntry;               // kBoxNone: accepted
  const char* storedAs = "";  // the file on disk when not the chosen name
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.what;
}

std::string ParamName(const char* what) {
  std::string name;
  for (const char* c = what; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

class FileSelectTable : public FileSelectTest, public testing::WithParamInterface<FileCase> {};

TEST_P(FileSelectTable, AcceptsOrRefusesWithTheRightMessages) {
  const FileCase& c = GetParam();
  const fs::path chosen = dir_ / FirmwareFilePath(c.directory) / FirmwareFilePath(c.chosen);
  const fs::path onDisk = *c.storedAs != '\0' ? dir_ / FirmwareFilePath(c.directory) / c.storedAs : chosen;
  if (c.onDisk == OnDisk::kFile) Write(onDisk, c.content);
  if (c.onDisk == OnDisk::kDirectory) fs::create_directories(onDisk);
  if (c.onDisk == OnDisk::kPipe) {
    if (!fakes::FileSystemHasNamedPipes()) GTEST_SKIP() << "this system's file systems have no named pipes";
    fakes::MakeNamedPipe(onDisk);
  }
  Identified(c.deviceType, c.mode, c.deviceVersion);

  const int result = Choose(chosen);

  const bool accepted = c.boxEntry == kBoxNone;
  EXPECT_EQ(result, accepted ? 1 : 0);
  EXPECT_EQ(Events(), ExpectedEvents(c.boxEntry, c.chosen));
  for (const auto& box : window->MessageBoxes()) EXPECT_EQ(box.type, MB_ICONERROR) << box.text;
  // The name is kept once it has passed the filter, even when a later check refuses it.
  EXPECT_EQ(g_strFirmwareFileName, c.boxEntry == kTextWrongType ? kPrevName : std::string(c.chosen));
  EXPECT_EQ(g_strFirmwarePath, accepted ? Utf8(onDisk) : kPrevPath);
}

const std::string kMarkerAtEnd = std::string(1000, 'x') + kMarker;

const FileCase kFileCases[] = {
    // Version against the device's.
    {"same version as the device", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kFile, kImage, 1, 2, 1.03,
     kBoxNone},
    {"newer than the device", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kFile, kImage, 1, 2, 1.02, kBoxNone},
    {"older than the device", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kFile, kImage, 1, 2, 1.04,
     kTextNoDowngrade},
    {"older image accepted when the device told no version", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kFile,
     kImage, 1, 1, 1.04, kBoxNone},
    // Extension, case-sensitive.
    {"upper case BIN", "", "X_QUENDRALOVIX_FIRMWARE_V1P03.BIN", OnDisk::kFile, kImage, 1, 2, 1.0, kTextWrongExtension},
    {"mixed case Bin", "", "x_Quendralovix_FIRMWARE_V1P03.Bin", OnDisk::kFile, kImage, 1, 2, 1.0, kTextWrongExtension},
    {"bin old", "", "a_Quendralovix_FIRMWARE_V1P03.bin.old", OnDisk::kFile, kImage, 1, 2, 1.0, kTextWrongExtension},
    {"name ending in a point gets bin appended", "", "x_Quendralovix_FIRMWARE_V1P03.bin.", OnDisk::kFile, kImage, 1, 2,
     1.0, kBoxNone, "x_Quendralovix_FIRMWARE_V1P03.bin..bin"},
    // Names without all three words are not looked into.
    {"no FIRMWARE_V in bootloader mode is accepted unopened", "", "fw_Quendralovix_new.bin", OnDisk::kNothing, "", 1, 1,
     1.0, kBoxNone},
    {"no FIRMWARE_V counts as version 0 against 1 0", "", "fw_Quendralovix_new.bin", OnDisk::kNothing, "", 1, 2, 1.0,
     33},
    {"no FIRMWARE_V against a device reporting 0 0", "", "fw_Quendralovix_new.bin", OnDisk::kNothing, "", 1, 2, 0.0,
     kBoxNone},
    // The filter decides first, whatever answered.
    {"no underscores for the application", "", "Quendralovix.bin", OnDisk::kFile, kImage, 1, 2, 1.0, kTextWrongType},
    {"no underscores for the bootloader", "", "Quendralovix.bin", OnDisk::kFile, kImage, 0, 1, 0.0, kTextWrongType},
    {"no underscores for an unknown device", "", "Quendralovix.bin", OnDisk::kFile, kImage, 2, 0, 0.0, kTextWrongType},
    // Another device type accepts a matching name without opening the file.
    {"bootloader accepts a file that is not there", "", "x_Quendralovix_FIRMWARE_V0P01.bin", OnDisk::kNothing, "", 0, 1,
     0.0, kBoxNone},
    {"unknown device accepts a file without the marker", "", "x_Quendralovix_FIRMWARE_V0P01.BIN", OnDisk::kFile,
     "no marker", 2, 2, 5.0, kBoxNone},
    // The words may come from the directory.
    {"a path in UTF-8 beyond ASCII", "Übergabe", "x_Quendralovix_FIRMWARE_V1P03_größer.bin", OnDisk::kFile, kImage, 1,
     2, 1.0, kBoxNone},
    {"version from the directory equal", "FIRMWARE_V2P00", "x_Quendralovix_.bin", OnDisk::kFile, kImage, 1, 2, 2.0,
     kBoxNone},
    {"version from the directory older", "FIRMWARE_V2P00", "x_Quendralovix_.bin", OnDisk::kFile, kImage, 1, 2, 2.01,
     33},
    {"directory words make the content count", "FIRMWARE_V2P00", "x_Quendralovix_.bin", OnDisk::kFile, "no marker", 1,
     2, 2.0, kTextNotCompatible},
    // Content marker.
    {"marker in the last 12 bytes", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kFile, kMarkerAtEnd, 1, 2, 1.0,
     kBoxNone},
    {"marker only at the very start", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kFile, kMarker + "rest", 1, 2,
     1.0, kBoxNone},
    {"marker in upper case", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kFile, "xxQUENDRALOVIXxx", 1, 2, 1.0,
     kTextNotCompatible},
    {"marker in lower case", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kFile, "xxquendralovixxx", 1, 2, 1.0,
     kTextNotCompatible},
    {"marker cut short at the end", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kFile, "xxQuendralovi", 1, 2, 1.0,
     26},
    {"empty file", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kFile, "", 1, 2, 1.0, kTextNotCompatible},
    // Files that cannot be read.
    {"file gone after it was chosen", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kNothing, "", 1, 2, 1.0,
     kBoxOpenError},
    {"appended name not there", "", "x_Quendralovix_FIRMWARE_V1P03.bin.", OnDisk::kFile, kImage, 1, 2, 1.0,
     kBoxOpenError},
    {"a directory is no image", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kDirectory, "", 1, 2, 1.0,
     kBoxOpenError},
    // Opening a pipe would wait for a writer for ever.
    {"a named pipe is no image", "", "x_Quendralovix_FIRMWARE_V1P03.bin", OnDisk::kPipe, "", 1, 2, 1.0, kBoxOpenError},
};

INSTANTIATE_TEST_SUITE_P(Files, FileSelectTable, testing::ValuesIn(kFileCases),
                         [](const testing::TestParamInfo<FileCase>& row) { return ParamName(row.param.what); });

// Image sizes against the 492 blocks of the device's flash: 1024-byte blocks while
// they fill up, the tail in 128-byte blocks.
constexpr std::uintmax_t kLargestImage = 492 * 1024;
constexpr std::uintmax_t kFourTiB = std::uintmax_t{1} << 42;

struct SizeCase {
  const char* what;
  std::uintmax_t size;
  int deviceType;
  int mode;
  bool accepted;
};

void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.what << " (" << c.size << " bytes)";
}

class ImageSize : public FileSelectTest, public testing::WithParamInterface<SizeCase> {};

// The files are sparse: the marker, then a hole. Refused images are never read (one of
// 4 TiB would take hours), accepted ones are read whole for their marker.
TEST_P(ImageSize, ThatTheFlashCannotHoldIsRefusedAtTheFileCheck) {
  const SizeCase& c = GetParam();
  const fs::path path = Write(dir_ / "x_Quendralovix_FIRMWARE_V1P05.bin", kMarker);
  std::error_code ec;
  fs::resize_file(path, c.size, ec);
  if (ec) GTEST_SKIP() << "this file system holds no sparse file of " << c.size << " bytes: " << ec.message();
  Identified(c.deviceType, c.mode, 1.0);

  EXPECT_EQ(Choose(path), c.accepted ? 1 : 0);
  EXPECT_EQ(Events(), ExpectedEvents(c.accepted ? kBoxNone : kTextNotCompatible, path.filename().string()));
  EXPECT_EQ(g_strFirmwarePath, c.accepted ? Utf8(path) : kPrevPath);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageSize,
    testing::Values(SizeCase{"the largest image, 492 full blocks", kLargestImage, 1, 2, true},
                    SizeCase{"one byte more needs a 493rd block", kLargestImage + 1, 1, 2, false},
                    SizeCase{"491 full blocks and one small one", 491 * 1024 + 128, 1, 2, true},
                    SizeCase{"491 full blocks and two small ones, less than the largest image", 491 * 1024 + 129, 1, 2,
                             false},
                    SizeCase{"4 TiB and 5 bytes, whose block count wraps in 32 bits", kFourTiB + 5, 1, 2, false},
                    SizeCase{"4 TiB and 5 bytes for a device in its bootloader", kFourTiB + 5, 0, 1, false}),
    [](const testing::TestParamInfo<SizeCase>& row) { return ParamName(row.param.what); });

TEST_F(FileSelectTest, CancelledDialogCancelsWithoutABox) {
  EXPECT_EQ(SelectFirmwareFile(dlg), 0);  // no answer queued: the user cancels

  EXPECT_EQ(Events(), (std::vector<std::string>{StatusLine(kTextOpeningFile), "file dialog " + Text(kTextOpenTitle),
                                                StatusLine(kTextCanceled)}));
  EXPECT_TRUE(window->MessageBoxes().empty());
  EXPECT_EQ(g_strFirmwareFileName, kPrevName);
  EXPECT_EQ(g_strFirmwarePath, kPrevPath);
}

TEST_F(FileSelectTest, DialogAsksForAnExistingFirmwareFile) {
  SelectFirmwareFile(dlg);

  const auto requests = window->FileDialogs();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "Open Firmware File: ");
  EXPECT_EQ(requests[0].filterDescription, "Quendralovix Firmware");
  EXPECT_EQ(requests[0].filterPatterns, std::vector<std::string>{"*_Quendralovix_*.bin"});
  EXPECT_TRUE(requests[0].initialFileName.empty());
  EXPECT_TRUE(requests[0].fileMustExist);
}

// The image is read in pieces; a marker split by a piece boundary, wherever it is cut,
// and one past the second boundary are found all the same.
TEST_F(FileSelectTest, MarkerAcrossAReadPieceBoundaryIsFound) {
  Identified(1, 1, 1.0);
  std::vector<std::size_t> markerOffsets;
  for (std::size_t inFirstPiece = 1; inFirstPiece < kMarker.size(); ++inFirstPiece) {
    markerOffsets.push_back(kFirmwareReadPieceBytes - inFirstPiece);
  }
  markerOffsets.push_back(2 * kFirmwareReadPieceBytes - 5);

  for (const std::size_t offset : markerOffsets) {
    const std::string name = "x_Quendralovix_FIRMWARE_V1P00_" + std::to_string(offset) + ".bin";
    const fs::path path = Write(dir_ / name, std::string(offset, 'x') + kMarker + std::string(100, 'y'));
    EXPECT_EQ(Choose(path), 1) << "marker at byte " << offset << " not found";
    EXPECT_TRUE(window->MessageBoxes().empty())
        << "marker at byte " << offset << ": " << window->MessageBoxes()[0].text;
    EXPECT_EQ(g_strFirmwarePath, Utf8(path));
  }
}

// An image larger than a piece without the marker is read to its end and refused.
TEST_F(FileSelectTest, LargeImageWithoutMarkerIsRefused) {
  Identified(1, 1, 1.0);
  const fs::path path =
      Write(dir_ / "x_Quendralovix_FIRMWARE_V1P00.bin", std::string(3 * kFirmwareReadPieceBytes + 7, 'Q'));

  EXPECT_EQ(Choose(path), 0);
  EXPECT_EQ(Events(), ExpectedEvents(kTextNotCompatible, path.filename().string()));
}

}  // namespace
