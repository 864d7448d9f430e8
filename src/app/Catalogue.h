#pragma once
// The text catalogue: every text that differs between languages, three rows of 49
// entries. Row 0 English, row 1 German, row 2 (French locales) English again.

#include <string>
#include <string_view>

inline constexpr int kCatalogueRows = 3;
inline constexpr int kCatalogueEntries = 49;

// The entries the program shows, by what they say (row 0).
enum TextEntry : int {
  kTextStateLabel = 0,
  kTextPowerOn = 1,
  kTextSelectPortGroup = 3,
  kTextProgrammingGroup = 4,
  kTextExit = 5,
  kTextAbort = 6,
  kTextSelectPort = 7,
  kTextBadPort = 8,
  kTextConnected = 9,
  kTextFoundOnPort = 10,
  kTextConnectedCaption = 11,
  kTextConnectionError = 12,
  kTextPortInUse = 13,
  kTextError = 14,
  kTextPortInitError = 15,
  kTextChecking = 16,
  kTextOpeningFile = 18,
  kTextOpenErrorHead = 19,
  kTextCheckingFile = 20,
  kTextOpenErrorTail = 21,
  kTextCanceled = 22,
  kTextWrongType = 24,
  kTextWrongExtension = 25,
  kTextNotCompatible = 26,
  kTextBootloaderFailed = 29,
  kTextSuccess = 30,
  kTextCannotReconnect = 31,
  kTextProgrammingFailed = 32,
  kTextNoDowngrade = 33,
  kTextSearching = 34,
  kTextFound = 36,
  kTextRunning = 37,
  kTextDeviceName = 38,  // + g_nDeviceType: 38 bootloader, 39 application
  kTextAborting = 41,
  kTextNotFound = 42,
  kTextFilesSelected = 44,
  kTextPreparing = 45,
  kTextDone = 46,
  kTextOpenTitle = 47,
  kTextCompleted = 48,
};

// The text of an entry in a row, UTF-8, with '\n' line breaks; empty outside the table.
std::string_view CatalogueText(int row, int entry);

// The text of an entry in the row of the user's language (g_nLanguage).
std::string Text(int entry);
