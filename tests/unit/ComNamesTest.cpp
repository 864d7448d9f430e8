// COM names read back: a port's own name exactly, and the text the user chose as the
// connection check reads it, which never yields another port than the one written.

#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "platform/ComNames.h"

namespace {

TEST(ComNames, APortNameGivesItsNumberOnlyWhenItIsNothingElse) {
  struct Case {
    const char* name;
    std::optional<int> number;
  };
  const Case cases[] = {
      {"COM3", 3},
      {"\\\\.\\COM12", 12},
      {"COM2147483647", INT_MAX},
      {"COM2147483648", 0},  // a COM name, but no number of a port
      {"COM0", 0},
      {"COM", std::nullopt},
      {"COM3 ", std::nullopt},
      {"COM3x", std::nullopt},
      {"COM-3", std::nullopt},
      {"\\\\.\\LPT1", std::nullopt},
      {"/dev/ttyUSB0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ComNumberOfName(c.name), c.number) << "name \"" << c.name << '"';
}

TEST(ComNames, TheChosenTextGivesTheNumberWrittenOrNone) {
  struct Case {
    const char* text;
    int number;
  };
  const Case cases[] = {
      {"COM3", 3},
      {"COM1 (/dev/ttyUSB0, FT232R USB UART)", 1},
      {"COM40 (/dev/tty", 40},  // a list item cut to the field's 14 characters
      {"COM5 (USB Serial Device)", 5},
      {"COM 7", 7},
      {"COM3  ", 3},
      {"COM007", 7},
      {"COM2147483647", INT_MAX},
      {"COM2147483648", 0},
      {"COM99999999999", 0},
      {"COM3x", 0},
      {"COM3.5", 0},
      {"COM3(x)", 0},
      {"COM3 x", 0},
      {"COM", 0},
      {"COM0", 0},
      {"COMx", 0},
      {"COM-3", 0},
      {"COM+3", 0},
      {"\\\\.\\COM12", 0},  // "COM" not at the start
      {"xCOM3", 0},
      {"/dev/ttyUSB0", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ParseComNumber(c.text), c.number) << "text \"" << c.text << '"';
}

}  // namespace
