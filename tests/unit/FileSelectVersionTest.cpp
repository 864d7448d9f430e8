/*
 * Checks how a firmware version is read out of an image path and when two versions count as equal.
 * A table runs upper-case paths through FirmwareVersionFromPath, which yields 0.0 where no usable
 * number follows. One more path is read under a German LC_NUMERIC. The last test takes mixed-case
 * paths through FirmwareVersionOfImage, which tells a missing version apart from 0.0, and compares
 * versions with SameVersion.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <ostream>
#include <string>

#include "device/Identify.h"
#include "device/VersionNumber.h"
#include "firmware/FileSelect.h"

namespace {

struct VersionCase {
  const char* what;
  const char* upperPath;
  double expected;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.what;
}

// googletest accepts letters, digits and underscores in a parameter name, so "no digits give 0"
// becomes no_digits_give_0. Rows that differ just in punctuation would collide.
std::string ParamName(const char* what) {
  std::string name;
  for (const char* c = what; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

class FirmwareVersionTable : public testing::TestWithParam<VersionCase> {};

TEST_P(FirmwareVersionTable, ReadsTheFieldAfterFirmwareV) {
  const VersionCase& c = GetParam();
  EXPECT_EQ(FirmwareVersionFromPath(c.upperPath), c.expected) << "path " << c.upperPath;
}

// P becomes the point just in the second place of the field: V1P03 reads as 1.03, while in V10P3
// it stands third and ends the number at 10.
const VersionCase kVersionCases[] = {
    {"P stands for the point", "/FW/X_QUENDRALOVIX_FIRMWARE_V1P03.BIN", 1.03},
    {"a written point is read as it is", "/FW/X_QUENDRALOVIX_FIRMWARE_V1.03.BIN", 1.03},
    {"P only in the second place", "/FW/X_QUENDRALOVIX_FIRMWARE_V10P3.BIN", 10.0},
    {"no digits give 0", "/FW/X_QUENDRALOVIX_FIRMWARE_V.BIN", 0.0},
    {"the first FIRMWARE_V counts, here the directory's", "/FIRMWARE_V2P00/X_QUENDRALOVIX_FIRMWARE_V1P00.BIN", 2.0},
    {"a field cut short by the end of the path", "/FW/X_QUENDRALOVIX_FIRMWARE_V2P5", 2.5},
    {"nothing after the word gives 0", "/FW/X_QUENDRALOVIX_FIRMWARE_V", 0.0},
    {"no FIRMWARE_V counts as version 0", "/FW/FW_QUENDRALOVIX_NEW.BIN", 0.0},
    {"an exponent is part of the number", "/FW/X_QUENDRALOVIX_FIRMWARE_V1E02.BIN", 100.0},
    {"leading blank and sign are read", "/FW/X_QUENDRALOVIX_FIRMWARE_V -1..BIN", -1.0},
    {"infinity is no version", "/FW/X_QUENDRALOVIX_FIRMWARE_VINF.BIN", 0.0},
    {"not a number is no version", "/FW/X_QUENDRALOVIX_FIRMWARE_VNAN.BIN", 0.0},
    {"hexadecimal stops at the x", "/FW/X_QUENDRALOVIX_FIRMWARE_V0X1A.BIN", 0.0},
};

INSTANTIATE_TEST_SUITE_P(Fields, FirmwareVersionTable, testing::ValuesIn(kVersionCases),
                         [](const testing::TestParamInfo<VersionCase>& row) { return ParamName(row.param.what); });

// A German user reads "1,03"; the file's version still uses the point.
TEST(FirmwareVersion, PointIsTheDecimalSeparatorUnderAGermanLocale) {
  // Copied into a string because a later setlocale call may overwrite the buffer behind the
  // returned pointer.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // POSIX names, and the Windows C runtime's.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "de_DE.utf8") == nullptr &&
      std::setlocale(LC_NUMERIC, "German_Germany.1252") == nullptr) {
    GTEST_SKIP() << "no German locale installed";
  }
  const double version = FirmwareVersionFromPath("/FW/X_QUENDRALOVIX_FIRMWARE_V1P03.BIN");
  // Restored before the check, so that a failing expectation cannot leave the German locale to
  // later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(version, 1.03);
}

// The verification compares the image's version with the device's answer.
TEST(FirmwareVersion, TheImagesVersionMatchesTheSameVersionFromTheDevice) {
  EXPECT_EQ(FirmwareVersionOfImage("/fw/x_Quendralovix_FIRMWARE_V1P05.bin"), 1.05);
  EXPECT_EQ(FirmwareVersionOfImage("/fw/FIRMWARE_V2P00/x_Quendralovix_.bin"), 2.0) << "the folder counts, as there";
  EXPECT_EQ(FirmwareVersionOfImage("/fw/fw_Quendralovix_new.bin"), std::nullopt) << "a name without a version";

  struct Case {
    const char* name;
    double image;
    double device;
    bool same;
  };
  // The tolerance has to lie between two of these rows: 1.0 + 0.1 + 0.1 + 0.1 misses 1.3 by about
  // 2e-16 and still counts as the same, while 10.0 and 10.0001 must differ.
  const Case cases[] = {
      {"1.05 from the name and \"1.05\" from the device", *FirmwareVersionOfImage("x_FIRMWARE_V1P05.bin"),
       VersionFromReply("Quendralovix Korvane firmware 1.05,build 7"), true},
      {"more digits for the same version", 1.05, ReadDecimal("1.0500"), true},
      {"a sum that floating point does not make exact", 1.3, 1.0 + 0.1 + 0.1 + 0.1, true},
      {"the next hundredth", 1.05, 1.06, false},
      {"the next thousandth", 1.05, 1.051, false},
      {"a ten-thousandth apart", 10.0, 10.0001, false},
      {"no version against 0.01", 0.0, 0.01, false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameVersion(c.image, c.device), c.same) << c.name;
}

}  // namespace
