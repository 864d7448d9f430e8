// The resources: dialog layouts, the system-menu string, the icon and the version
// record, and the desktop entry that must agree with it.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "Resources.h"
#include "platform/WinTypes.h"
#include "resource.h"

namespace {

using afx::IDOK;

TEST(Resources, MainWindowLayoutInDialogUnits) {
  const auto* d = res::FindDialog(IDD_KORVANE_DIALOG);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->width, 301);
  EXPECT_EQ(d->height, 160);
  EXPECT_EQ(d->caption, "Quendralovix Korvane");
  // Template order is the tab order.
  std::vector<int> ids;
  for (const auto& c : d->controls) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<int>{IDOK, IDC_COMPORT, IDC_GROUP_PORT, IDC_START, IDC_PROGRESS, IDC_STATUS,
                                   IDC_GROUP_PROGRAMMING, IDC_STATUS_LABEL}));
  const auto& start = d->controls[3];
  EXPECT_EQ(start.text, "START");
  EXPECT_NE(start.style & platform::kDisabled, 0u);
  EXPECT_EQ(d->controls[4].style & platform::kVisible, 0u);  // progress bar hidden
  // Without it Windows takes no more characters than the narrow field shows, and no
  // remote port name (rfc2217://192.168.1.20:4000) could be typed in full.
  EXPECT_NE(d->controls[1].style & platform::kAutoHScroll, 0u) << "the port field does not scroll";
}

TEST(Resources, AboutBoxAndItsMenuEntry) {
  const auto* d = res::FindDialog(IDD_ABOUTBOX);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->caption, "Quendralovix Korvane Info");
  EXPECT_EQ(d->controls[1].text, "Quendralovix Korvane, Version 1.00");
  EXPECT_EQ(d->controls[0].iconId, IDR_MAINFRAME);
  EXPECT_EQ(res::LoadString(IDS_ABOUTBOX),
            "&Info \xC3\xBC"
            "ber Korvane...");
  EXPECT_EQ(res::LoadString(4711), "");
  EXPECT_EQ(res::FindDialog(4711), nullptr);
}

TEST(Resources, IconIs32By32WithAtMost16Colours) {
  const char* const* xpm = res::IconXpm(IDR_MAINFRAME);
  ASSERT_NE(xpm, nullptr);
  int width = 0, height = 0, colours = 0, perPixel = 0;
  ASSERT_EQ(std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &perPixel), 4);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  EXPECT_LE(colours, 16);
  EXPECT_EQ(perPixel, 1);
  std::set<char> keys;
  for (int i = 1; i <= colours; ++i) keys.insert(xpm[i][0]);
  for (int row = 0; row < height; ++row) {
    const std::string pixels = xpm[1 + colours + row];
    ASSERT_EQ(pixels.size(), 32u) << "row " << row;
    for (char p : pixels) EXPECT_TRUE(keys.count(p)) << "row " << row << " uses an undefined colour " << p;
  }
}

TEST(Resources, DesktopEntryCarriesTheVersionRecordsNames) {
  std::ifstream file(KORVANE_DESKTOP_ENTRY);
  ASSERT_TRUE(file) << KORVANE_DESKTOP_ENTRY;
  std::map<std::string, std::string> keys;
  for (std::string line; std::getline(file, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  const auto& v = res::Version();
  EXPECT_EQ(keys["Name"], v.productName);
  EXPECT_EQ(keys["GenericName"], v.fileDescription);
  EXPECT_EQ(keys["X-Quendralovix-Version"], v.displayVersion);
  // The executable is named after the record's original file name.
  EXPECT_EQ(keys["Exec"] + ".exe", v.originalFilename);
  EXPECT_EQ(v.fileVersion, "1.0.0.0");
}

}  // namespace
