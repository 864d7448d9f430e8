// The Win32 serial backend's parts that need no port: what a failed open's error code
// means, the device manager's names, the port names it offers and opens, and the text
// conversions at the system's boundary.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/WideText.h"
#include "platform/win32/Win32Serial.h"

namespace {

using platform::OpenError;

// Codes 1 and 2 both count as an absent port, 5 and 32 as one in use. The last three rows pin the
// fallback: code 3 also says "not found" by name, yet it must come out as kOther.
TEST(Win32OpenError, TheSystemsErrorCodeSaysWhetherThePortIsAbsentInUseOrUnusable) {
  struct Case {
    const char* name;
    std::uint32_t code;
    OpenError meaning;
  };
  const Case cases[] = {
      {"ERROR_FILE_NOT_FOUND: no such port", 2, OpenError::kNoDevice},
      {"ERROR_INVALID_FUNCTION: a name without a serial driver", 1, OpenError::kNoDevice},
      {"ERROR_ACCESS_DENIED: another program has the port", 5, OpenError::kInUse},
      {"ERROR_SHARING_VIOLATION: the same, from some drivers", 32, OpenError::kInUse},
      {"ERROR_PATH_NOT_FOUND", 3, OpenError::kOther},
      {"ERROR_GEN_FAILURE: a device that went away", 31, OpenError::kOther},
      {"ERROR_SEM_TIMEOUT", 121, OpenError::kOther},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::OpenErrorOfSystemError(c.code), c.meaning) << c.name;
}

// The suffix goes only when its number equals the port number passed in. "(COM15)" asked for port
// 1 stays whole, so comparing just the leading digits would fail here, and "(COM1)" asked for port
// 12 stays as well. A name without a suffix, or an empty one, comes back unchanged.
TEST(Win32PortNames, TheDeviceManagersNameLosesOnlyItsOwnPortSuffix) {
  struct Case {
    const char* friendlyName;
    int number;
    const char* product;
  };
  const Case cases[] = {
      {"USB Serial Device (COM5)", 5, "USB Serial Device"},
      {"Prolific USB-to-Serial Comm Port (COM12)", 12, "Prolific USB-to-Serial Comm Port"},
      {"Communications Port (COM1)", 12, "Communications Port (COM1)"},
      {"USB Serial Device (COM15)", 1, "USB Serial Device (COM15)"},
      {"Standard Serial over Bluetooth link", 7, "Standard Serial over Bluetooth link"},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::ProductNameOfFriendlyName(c.friendlyName, c.number), c.product)
        << c.friendlyName << " on COM" << c.number;
  }
}

TEST(Win32PortNames, TheUsbSerialNumberIsTheLastPartOfTheUsbDevicesId) {
  struct Case {
    const char* name;
    // Ordered from the port's own id up through its parents; the search depends on this order.
    std::vector<std::string> idsUpwards;
    const char* serial;
  };
  // The FTDI row passes over the FTDIBUS id, takes A50285BI from the first USB id and must not go
  // on to the hub's "4&1". A last part containing '&' does not count as a serial number: the
  // composite device's interface is skipped in favour of its parent's HIDPC7, and the lone
  // "5&1A2B3C4D&0&2" gives an empty string.
  const Case cases[] = {
      {"an FTDI adapter: the port on the adapter's bus, the USB device above it",
       {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "USB\\VID_0403&PID_6001\\A50285BI", "USB\\ROOT_HUB30\\4&1"},
       "A50285BI"},
      {"a device whose USB connection is its port", {"USB\\VID_1FC9&PID_0083\\QX0001234"}, "QX0001234"},
      {"one interface of a composite device",
       {"USB\\VID_2341&PID_8036&MI_00\\6&2C3A1F7&0&0000", "USB\\VID_2341&PID_8036\\HIDPC7"},
       "HIDPC7"},
      {"a device without a serial number of its own", {"USB\\VID_067B&PID_2303\\5&1A2B3C4D&0&2"}, ""},
      {"a port on the mainboard", {"ACPI\\PNP0501\\0", "ACPI\\PNP0A08\\0"}, ""},
      {"nothing known", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::UsbSerialNumberOfDeviceIds(c.idsUpwards), c.serial) << c.name;
}

// Zero and negative numbers give an empty path, while the length of the port list sets no upper
// limit.
TEST(Win32PortNames, EveryComNumberIsThePortTheSystemNamesSo) {
  platform::Win32SerialBackend backend;
  EXPECT_EQ(backend.PathOfComNumber(1), "COM1");
  EXPECT_EQ(backend.PathOfComNumber(12), "COM12");
  EXPECT_EQ(backend.PathOfComNumber(41), "COM41") << "a typed number above the list's forty is tried too";
  EXPECT_EQ(backend.PathOfComNumber(0), "");
  EXPECT_EQ(backend.PathOfComNumber(-3), "");
}

TEST(Win32PortNames, NothingButAComPortNameIsOpened) {
  // Under Wine a Unix path reaches the Unix file itself; these are harmless ones.
  platform::Win32SerialBackend backend;
  // COM, COMx, COM0 and COM-1 have the right prefix but no positive number after it, so checking
  // the prefix alone would not be enough.
  for (const char* path : {"/dev/null", "NUL", "\\\\.\\NUL", "C:\\windows\\win.ini", "COM", "COMx", "COM0", "COM-1"}) {
    const platform::OpenResult result = backend.Open(path);
    EXPECT_EQ(result.error, OpenError::kNoDevice) << path;
    EXPECT_FALSE(result.port) << path << " was opened as a port";
  }
}

TEST(Win32Text, Utf8AndUtf16RoundTripAndBadBytesBecomeReplacementCharacters) {
  using platform::win32::Utf8ToWide;
  using platform::win32::WideToUtf8;
  const std::string german = "W\xC3\xA4hle Port...";
  EXPECT_EQ(Utf8ToWide(german), L"W\u00E4hle Port...");
  EXPECT_EQ(WideToUtf8(Utf8ToWide(german)), german);
  // With 16-bit wchar_t this character is the surrogate pair D83D DC0C's neighbour D83D DD0C; the
  // two units must be joined into one four-byte sequence, not converted separately.
  EXPECT_EQ(WideToUtf8(L"\U0001F50C COM3"), "\xF0\x9F\x94\x8C COM3") << "a character beyond 16 bits";
  // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            L"a\uFFFDb");
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(L""), "");
}

TEST(Win32Text, TheSystemsReasonEndsWithItsCode) {
  const std::string denied = platform::win32::SystemErrorText(5);
  // The message wording depends on the system's language, so only its presence before the suffix
  // is checked.
  EXPECT_GT(denied.size(), std::string(" (error 5)").size()) << denied;
  EXPECT_TRUE(denied.ends_with(" (error 5)")) << denied;
  EXPECT_EQ(denied.find('\n'), std::string::npos) << "the system's line break is kept: " << denied;
}

}  // namespace
